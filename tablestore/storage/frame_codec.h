// Frames of the table store's remote protocol, as the database server and the remote client both
// build and read them.
//
// A frame is a 27-byte header and a payload of parameters, padded with zeros to a multiple of 8:
//   0  16 bytes  engine-signature digest (the current or the default signature's)
//   16 int32     total length: header, payload and padding
//   20 uint8     compression level of the payload (0 none, 1 to 9 zlib)
//   21 uint16    request code in a request, status in a reply
//   23 int32     payload length (the compressed length when compressed)
// Each parameter is an int32 length followed by that many bytes. On an enciphered connection the
// bytes from offset 20 to the end are enciphered in whole 8-byte blocks on a chain of their own;
// the digest and the total always travel plain so that a receiver can frame the message first.
//
// Frames come from the network: TFrameReader checks every length before it trusts it and never
// reads past the bytes it holds. Both classes keep their buffer between frames (growing it in
// steps of 32768 bytes as bytes arrive) until Release, but for a frame held under an allowance,
// which gets a buffer of its size, freed with it; one object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"

namespace tablestore {

class TDataEngine;

constexpr int32_t kFrameHeaderSize = 27;
// The digest and the total length, never enciphered.
constexpr int32_t kFramePlainBytes = 20;
constexpr int32_t kFrameAlignment = 8;
// The largest frame either side sends or accepts, before and after decompression.
constexpr int32_t kMaxFrameSize = 256 * 1024 * 1024;
// The largest frame a server accepts from a connection that has not logged in.
constexpr int32_t kMaxLoginFrameSize = 64 * 1024;
// Frame buffers grow in steps of this many bytes.
constexpr int32_t kFrameBufferStep = 32768;
// Frames are sent and received in pieces of at most this many bytes.
constexpr int32_t kFrameTransferChunk = 65536;
constexpr uint8_t kMaxFrameCompression = 9;
// An inflation produces at most this many bytes between two looks at its stop check.
constexpr int32_t kInflateStep = 65536;

struct TFrameHeader {
  TMD5Digest Digest{};
  int32_t TotalLength = 0;
  uint8_t Compression = 0;
  // The request code of a request, the status of a reply.
  uint16_t Code = 0;
  int32_t PayloadLength = 0;
};

// The 27 header bytes at Out / from In.
void EncodeFrameHeader(const TFrameHeader& Header, uint8_t* Out);
TFrameHeader DecodeFrameHeader(const uint8_t* In);

// The total length that the first 20 bytes of a frame announce when they make an acceptable
// start: a digest of the current or the default signature and a total of at least the header, at
// most MaxTotal and a multiple of 8. -1 otherwise.
int32_t CheckFrameStart(const TDataEngine& Engine, const uint8_t* First20, int32_t MaxTotal);

// A reader or writer keeps a buffer of at most this many bytes between frames; a larger one,
// grown for one big frame, is freed once that frame is done with.
constexpr int32_t kKeptFrameBuffer = 1024 * 1024;

// A growable byte buffer whose new room is zero-filled and which grows only in whole steps of
// kFrameBufferStep.
class TFrameBuffer {
 public:
  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  int32_t Capacity() const { return static_cast<int32_t>(bytes_.size()); }
  // Makes the capacity at least Size (rounded up to the step); never shrinks.
  void Grow(int32_t Size);
  // Gives the buffer room for Size bytes (rounded up to the step) in one piece, so that growing
  // up to them never moves it; the room is not touched, nor counted in Capacity, until it grows.
  void Reserve(int32_t Size);
  void Release();
  void Swap(TFrameBuffer& Other) { bytes_.swap(Other.bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Builds one frame after another: Begin, WriteParam for each parameter, Encode.
//
// A frame that would outgrow MaxTotal raises Exception naming the limit, leaving the writer ready
// for Begin (a server then answers the request with an error instead of the oversized reply).
class TFrameWriter {
 public:
  explicit TFrameWriter(int32_t MaxTotal = kMaxFrameSize) : maxTotal_(MaxTotal) {}

  // Starts an empty payload.
  void Begin();
  void WriteParam(const void* Bytes, int32_t Count);
  // A string parameter: the characters without a length byte.
  void WriteString(std::string_view Text) {
    WriteParam(Text.data(), static_cast<int32_t>(Text.size()));
  }
  // A fixed-width little-endian number.
  template <typename T>
  void WriteValue(T Value) {
    uint8_t bytes[sizeof(T)];
    WriteLE<T>(bytes, Value);
    WriteParam(bytes, sizeof(T));
  }

  // Finishes the frame: the payload compressed at Compression (0 none), the header with the
  // engine's current digest and Code, zeros up to a multiple of 8, and with a Cipher the bytes
  // from offset 20 enciphered. An enciphered frame always has at least 4 bytes of padding, so that
  // the plain last 4 bytes never hold payload. Compression failures raise the engine's 15001.
  void Encode(TDataEngine& Engine, uint16_t Code, uint8_t Compression,
              std::vector<uint8_t>* Cipher);

  const uint8_t* Frame() const { return buffer_.Data(); }
  // The encoded frame's total length.
  int32_t Total() const { return total_; }
  // The bytes of the parameters written since Begin.
  int32_t PayloadLength() const { return writePosition_ - kFrameHeaderSize; }
  // Frees the buffer; the next Begin starts afresh.
  void Release();
  // Frees the buffer when it grew past kKeptFrameBuffer for one big frame: a connection that
  // sent one large reply would otherwise hold its bytes for as long as it stays.
  void ReleaseIfLarge();
  // The bytes the buffer holds now.
  int32_t Capacity() const { return buffer_.Capacity(); }
  // Exchanges the whole state with another writer (a reply kept aside around a callback).
  void Swap(TFrameWriter& Other);

 private:
  // Raises when Size bytes exceed the most a frame may hold.
  void CheckSize(int64_t Size) const;

  int32_t maxTotal_;
  TFrameBuffer buffer_;
  int32_t writePosition_ = kFrameHeaderSize;
  int32_t total_ = 0;
};

// Memory that the frames of many readers (the connections of a server) hold at once under one
// limit: the bytes of frames being received and the inflated payloads of compressed ones. A reader
// takes a frame's bytes before it keeps them and gives them back when it lets go of the frame.
// Implementations are thread-safe.
class IFrameAllowance {
 public:
  virtual ~IFrameAllowance() = default;
  // The most that TryReserve could take now (others may take or give meanwhile).
  virtual int64_t Room() const = 0;
  // Takes Bytes when they fit beside what is held; false (nothing taken) otherwise.
  virtual bool TryReserve(int64_t Bytes) = 0;
  virtual void Give(int64_t Bytes) = 0;
};

// The bytes that the frames of many readers hold at once, under one limit.
class TInflateBudget final : public IFrameAllowance {
 public:
  explicit TInflateBudget(int64_t Limit) : limit_(Limit) {}
  TInflateBudget(const TInflateBudget&) = delete;
  TInflateBudget& operator=(const TInflateBudget&) = delete;

  int64_t Limit() const { return limit_; }
  int64_t Room() const override;
  bool TryReserve(int64_t Bytes) override;
  void Give(int64_t Bytes) override;
  int64_t Held() const;
  // The most that was held at once.
  int64_t PeakHeld() const;

 private:
  const int64_t limit_;
  mutable std::mutex lock_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
};

// What a compressed frame may inflate to, besides the reader's MaxTotal, and when its inflation
// gives up.
struct TInflateLimits {
  // The most the plain payload of a frame with this request code may hold; nil: no limit of its
  // own.
  int32_t (*PayloadLimit)(uint16_t Code) = nullptr;
  // What the inflated payload is taken from, shared with other readers; nil: none.
  IFrameAllowance* Budget = nullptr;
  // Asked between the steps of an inflation (each at most kInflateStep bytes of output): true
  // ends it with EAbort, nothing of it kept. Empty: never.
  std::function<bool()> StopAsked;
};

// Receives and decodes one frame after another, and reads the parameters of the last one.
//
// Receiving: Reset, then repeatedly ReceiveSpace and Received as bytes arrive. Decode checks the
// frame and makes its plain payload readable. Every failure raises the engine's 15002 ("Error
// uncompressing data"): a bad header or payload length, an unknown compression level, a payload
// that does not decompress or decompresses to more than the limit, and every parameter that is
// missing, negative in length, longer than what is left of the payload, longer than its
// destination or not of its fixed width.
class TFrameReader {
 public:
  TFrameReader() = default;
  // Gives back what the budget granted.
  ~TFrameReader();
  // A copy holds its frame outside any budget; a move takes the reservation along.
  TFrameReader(const TFrameReader& Other);
  TFrameReader& operator=(const TFrameReader& Other);
  TFrameReader(TFrameReader&& Other) noexcept;
  TFrameReader& operator=(TFrameReader&& Other) noexcept;

  // Forgets the frame held; the buffer is kept (unless it held bytes taken from an allowance).
  void Reset();
  // Once the start of a frame of Total bytes is received and checked, before the rest arrives:
  // takes Total bytes from Allowance for the frame and gives the buffer room for exactly that
  // frame, so that what arrives is held under the allowance and the buffer never grows past it.
  // False, nothing taken, when the allowance has no room. The bytes go back when the reader lets
  // go of the frame, or when Decode replaces them by their inflated payload.
  bool HoldFrame(int32_t Total, IFrameAllowance& Allowance);
  // Room for the next arriving bytes at ReceivedCount: between 1 and Count bytes (the room
  // left in the buffer, grown by one step when it is full). Count is at least 1.
  uint8_t* ReceiveSpace(int32_t Count, int32_t& Room);
  void Received(int32_t Count) { received_ += Count; }
  int32_t ReceivedCount() const { return received_; }
  // The bytes received so far.
  const uint8_t* Data() const { return buffer_.Data(); }

  // Decodes the whole frame held (ReceivedCount bytes, as long as its total says): deciphers bytes
  // 20 to the end with Cipher when given, checks the header (payload length within the frame,
  // compression level at most 9) and decompresses a compressed payload to at most MaxTotal - 27
  // bytes and the Limits. Afterwards Header() has the plain payload length and the read position
  // is 27.
  //
  // A compressed payload is first inflated in bounded steps to learn its size and nothing kept,
  // the steps stopping as soon as the size passes the limits or the room the budget has now;
  // only a size within them, whose bytes the budget grants, is inflated again into a buffer of
  // that size, which replaces the received one. So a frame that inflates to far more than it
  // carries costs no memory before it is refused (15002), and an accepted one holds one copy of
  // its plain payload. The reservation is given back, and that buffer freed, when the reader
  // lets go of the frame (Reset, Release or its end). The limits' stop check ends an inflation
  // between two steps with EAbort.
  void Decode(TDataEngine& Engine, std::vector<uint8_t>* Cipher, int32_t MaxTotal,
              const TInflateLimits& Limits = {});
  // The decoded header: PayloadLength is the plain payload's and TotalLength 27 + that.
  const TFrameHeader& Header() const { return header_; }

  // Copies the next parameter into Dest (at most Capacity bytes) and returns its length.
  int32_t ReadParam(void* Dest, int32_t Capacity);
  // The next parameter as text of at most MaxLength characters.
  std::string ReadString(int32_t MaxLength = 255);
  // The next parameter as bytes, at most MaxLength of them.
  std::vector<uint8_t> ReadBytes(int32_t MaxLength);
  // The same bytes where the frame holds them, not copied: valid until the frame is let go.
  std::span<const uint8_t> ReadBytesInPlace(int32_t MaxLength);
  // The next parameter as a number of exactly its width.
  template <typename T>
  T ReadValue() {
    uint8_t bytes[sizeof(T)];
    ReadExact(bytes, sizeof(T));
    return ReadLE<T>(bytes);
  }
  // True when no parameter is left.
  bool AtEnd() const { return readPosition_ >= dataEnd_; }
  // The payload bytes not read yet.
  int32_t Remaining() const { return dataEnd_ > readPosition_ ? dataEnd_ - readPosition_ : 0; }
  // Exchanges the whole state with another reader (a reply kept aside to be read later).
  void Swap(TFrameReader& Other);

  void Release();

 private:
  // The next parameter's length, checked against what is left.
  int32_t NextLength();
  void ReadExact(void* Dest, int32_t Count);
  [[noreturn]] void Fail() const;
  // Inflates the compressed payload of Count bytes to at most MaxPlain (see Decode); its plain
  // length, or -1 when it inflates to more.
  int32_t Inflate(TDataEngine& Engine, int32_t Count, int32_t MaxPlain,
                  const TInflateLimits& Limits);
  // Takes Frame (header and Plain bytes of payload), inflated under Budget's reservation, as the
  // frame held, and lets go of the received bytes; Plain.
  int32_t Inflated(TFrameBuffer& Frame, int32_t Plain, IFrameAllowance* Budget);
  // Gives what the frame took from its allowance back; the buffer stays.
  void GiveReservation();
  // Gives the budget's reservation back and frees the buffer that held the inflated payload.
  void GiveBack();

  TFrameBuffer buffer_;
  // What the budget granted for the bytes in buffer_: the frame received, or its plain payload.
  IFrameAllowance* budget_ = nullptr;
  int64_t reserved_ = 0;
  int32_t received_ = 0;
  TFrameHeader header_;
  int32_t readPosition_ = kFrameHeaderSize;
  int32_t dataEnd_ = kFrameHeaderSize;
};

}  // namespace tablestore
