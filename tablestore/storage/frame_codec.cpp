/*
 * Builds frames from length-prefixed parameters and takes them apart again. The writer collects
 * parameters behind room left for the header; Encode then compresses, pads, fills in the header
 * and enciphers, in that order. The reader collects raw bytes through ReceiveSpace, and Decode
 * undoes those steps and sets the end of the readable data, so it has to succeed before parameters
 * are read. The memory of a received or inflated frame can be charged to a shared allowance; the
 * reader remembers what it took and gives it back when the bytes go.
 */
#include "tablestore/storage/frame_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/frame_refusal.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The header is written field by field at these offsets, because the code at 21 and the payload
// length at 23 are not aligned. Decode needs the total before it can decipher, so the digest and
// the total have to stay within the part that is sent plain.
constexpr int32_t kDigestOffset = 0;
constexpr int32_t kTotalOffset = 16;
constexpr int32_t kCompressionOffset = 20;
constexpr int32_t kCodeOffset = 21;
constexpr int32_t kPayloadOffset = 23;
constexpr int32_t kLengthBytes = 4;

int32_t RoundUpToStep(int64_t Value, int32_t Step) {
  // With a step of 8, 27 becomes (27 + 7) / 8 * 8 = 32, and 32 stays 32. The sum is made in 64
  // bits so that it cannot overflow before the division.
  return static_cast<int32_t>((Value + Step - 1) / Step * Step);
}

// Inflation of a frame's payload in two passes, so that a frame never holds more than its plain
// payload: the size first, inflated piece by piece into a scratch buffer of kInflateStep bytes and
// nothing kept, then the payload into a buffer of exactly that size, kInflateStep bytes at a time.
// Each step is preceded by a look at the stop check.

// An inflate stream for one pass; freed with the object.
class TInflateStream {
 public:
  TInflateStream(const uint8_t* In, int32_t Count) : ready_(inflateInit(&stream_) == Z_OK) {
    stream_.next_in = const_cast<Bytef*>(In);
    stream_.avail_in = static_cast<uInt>(Count);
  }
  // inflateEnd may only follow an inflateInit that succeeded.
  ~TInflateStream() {
    if (ready_) inflateEnd(&stream_);
  }
  // zlib's state belongs to one stream; a copy would free it a second time.
  TInflateStream(const TInflateStream&) = delete;
  TInflateStream& operator=(const TInflateStream&) = delete;

  bool Ready() const { return ready_; }
  z_stream& Stream() { return stream_; }

 private:
  // Has to stay declared before ready_: members are initialised in this order, and inflateInit
  // reads the allocator fields, which must be zero by then.
  z_stream stream_{};
  bool ready_;
};

// Raises EAbort when the stop check asks to stop.
void CheckStop(const std::function<bool()>& StopAsked) {
  // An empty function means that there is no stop check, and the work runs to its end.
  if (StopAsked && StopAsked()) throw EAbort();
}

// What InflatedSize returns for a stream that is damaged or cut short, and for one that inflates
// to more than its bound (found as soon as the count passes it).
constexpr int64_t kInflateDamaged = -1;
constexpr int64_t kInflatesPastBound = -2;

// The plain size of the zlib stream, or one of the two failures above.
int64_t InflatedSize(const uint8_t* In, int32_t Count, int32_t MaxBytes,
                     const std::function<bool()>& StopAsked) {
  TInflateStream inflater(In, Count);
  if (!inflater.Ready()) return kInflateDamaged;
  z_stream& stream = inflater.Stream();
  std::vector<uint8_t> scratch(kInflateStep);
  for (;;) {
    CheckStop(StopAsked);
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Tested before the status, so a stream that ends within this step but past the bound is
    // reported as too large. With a bound of 100, a total of 101 is enough.
    if (stream.total_out > static_cast<uLong>(MaxBytes)) return kInflatesPastBound;
    if (status == Z_STREAM_END) return static_cast<int64_t>(stream.total_out);
    // A damaged stream, or one that stops before its end for lack of input.
    if ((status != Z_OK && status != Z_BUF_ERROR) || stream.avail_out != 0) return kInflateDamaged;
  }
}

// True when the zlib stream inflates to exactly Size bytes, written to Out.
bool InflateInto(const uint8_t* In, int32_t Count, uint8_t* Out, int32_t Size,
                 const std::function<bool()>& StopAsked) {
  TInflateStream inflater(In, Count);
  if (!inflater.Ready()) return false;
  z_stream& stream = inflater.Stream();
  // Gives zlib a valid output pointer when the buffer is full; avail_out is 0 then, so no byte is
  // written to it.
  uint8_t spare = 0;
  for (;;) {
    CheckStop(StopAsked);
    // total_out counts across calls and so doubles as the write position in Out.
    const auto done = static_cast<int32_t>(stream.total_out);
    const int32_t room = std::min(Size - done, kInflateStep);
    // Without room left, one more call tells whether the stream ends there.
    stream.next_out = room > 0 ? Out + done : &spare;
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) return stream.total_out == static_cast<uLong>(Size);
    // Damaged, more bytes than Size, or cut short: no step can go on.
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    // Z_BUF_ERROR means that the call made no progress. With no room left, the stream holds more
    // than Size bytes; with no input left, it was cut short. Without this test the loop would
    // repeat the same call for ever.
    if (status == Z_BUF_ERROR && (room == 0 || stream.avail_in == 0)) return false;
  }
}

}  // namespace

// Carries the same error code as a broken frame, but its own type lets a caller tell a refused
// frame from a damaged one.
EFrameRefused::EFrameRefused()
    : EStoreEngineError(STORE_UNCOMPRESS, MakeErrorContext(STORE_UNCOMPRESS, {})) {}

void EncodeFrameHeader(const TFrameHeader& Header, uint8_t* Out) {
  std::memcpy(Out + kDigestOffset, Header.Digest.data(), Header.Digest.size());
  WriteLE<int32_t>(Out + kTotalOffset, Header.TotalLength);
  Out[kCompressionOffset] = Header.Compression;
  WriteLE<uint16_t>(Out + kCodeOffset, Header.Code);
  WriteLE<int32_t>(Out + kPayloadOffset, Header.PayloadLength);
}

TFrameHeader DecodeFrameHeader(const uint8_t* In) {
  TFrameHeader header;
  std::memcpy(header.Digest.data(), In + kDigestOffset, header.Digest.size());
  header.TotalLength = ReadLE<int32_t>(In + kTotalOffset);
  header.Compression = In[kCompressionOffset];
  header.Code = ReadLE<uint16_t>(In + kCodeOffset);
  header.PayloadLength = ReadLE<int32_t>(In + kPayloadOffset);
  return header;
}

int32_t CheckFrameStart(const TDataEngine& Engine, const uint8_t* First20, int32_t MaxTotal) {
  TMD5Digest digest;
  std::memcpy(digest.data(), First20 + kDigestOffset, digest.size());
  // Works on the first 20 bytes alone, so a frame can be turned down before the rest has arrived.
  // A foreign signature and an impossible length both give -1.
  if (!Engine.IsAcceptedSignature(digest)) return -1;
  const int32_t total = ReadLE<int32_t>(First20 + kTotalOffset);
  if (total < kFrameHeaderSize || total > MaxTotal || total % kFrameAlignment != 0) return -1;
  return total;
}

// ---- TFrameBuffer -------------------------------------------------------------------------------

void TFrameBuffer::Grow(int32_t Size) {
  if (Size <= Capacity()) return;
  // Resizing may move the bytes, so pointers taken from the buffer earlier must be fetched again.
  bytes_.resize(static_cast<size_t>(RoundUpToStep(Size, kFrameBufferStep)), 0);
}

void TFrameBuffer::Reserve(int32_t Size) {
  // Sets memory aside without changing the buffer's size; later growth up to this amount does not
  // move the bytes.
  bytes_.reserve(static_cast<size_t>(RoundUpToStep(Size, kFrameBufferStep)));
}

void TFrameBuffer::Release() {
  // Clearing a vector would keep its memory; swapping it with an empty one frees it.
  std::vector<uint8_t>().swap(bytes_);
}

// ---- TFrameWriter -------------------------------------------------------------------------------

void TFrameWriter::Begin() {
  writePosition_ = kFrameHeaderSize;
  total_ = 0;
}

void TFrameWriter::CheckSize(int64_t Size) const {
  if (Size > maxTotal_) {
    throw Exception("The frame exceeds the largest frame of " + std::to_string(maxTotal_) +
                    " bytes");
  }
}

void TFrameWriter::WriteParam(const void* Bytes, int32_t Count) {
  // A negative count is written as an empty parameter.
  if (Count < 0) Count = 0;
  // Room for the parameter and the padding that may follow it.
  const int64_t end = int64_t(writePosition_) + kLengthBytes + Count;
  try {
    // Rounding up adds less than one alignment step, and Encode may add a whole one for an
    // enciphered frame, so two steps cover both.
    CheckSize(end + 2 * kFrameAlignment);
  } catch (...) {
    // Drops the parameters written so far, so that a frame lacking one of them cannot be encoded
    // by mistake.
    Begin();
    throw;
  }
  buffer_.Grow(static_cast<int32_t>(end));
  WriteLE<int32_t>(buffer_.Data() + writePosition_, Count);
  if (Count > 0) std::memcpy(buffer_.Data() + writePosition_ + kLengthBytes, Bytes, Count);
  // A parameter of 3 bytes moves the position by 4 + 3 = 7; an empty one by 4.
  writePosition_ = static_cast<int32_t>(end);
}

void TFrameWriter::Encode(TDataEngine& Engine, uint16_t Code, uint8_t Compression,
                          std::vector<uint8_t>* Cipher) {
  TFrameHeader header;
  header.Digest = Engine.SignatureDigest();
  header.Code = Code;
  header.Compression = Compression;
  // The header's room, also for a frame without parameters whose buffer was never grown.
  buffer_.Grow(kFrameHeaderSize);
  int32_t payload = writePosition_ - kFrameHeaderSize;
  if (Compression > 0) {
    std::vector<uint8_t> packed;
    try {
      packed = Engine.Compress(buffer_.Data() + kFrameHeaderSize, payload, Compression);
      // Packed data can be larger than its input, so the limit is checked again and the buffer may
      // have to grow.
      CheckSize(int64_t(kFrameHeaderSize) + packed.size() + 2 * kFrameAlignment);
    } catch (...) {
      Begin();
      throw;
    }
    payload = static_cast<int32_t>(packed.size());
    buffer_.Grow(kFrameHeaderSize + payload);
    if (payload > 0) std::memcpy(buffer_.Data() + kFrameHeaderSize, packed.data(), payload);
  }
  int32_t total = RoundUpToStep(int64_t(kFrameHeaderSize) + payload, kFrameAlignment);
  // The enciphered range stops 4 bytes short of the end: those bytes must be padding.
  if (Cipher != nullptr && total - kFrameHeaderSize - payload < kLengthBytes) {
    total += kFrameAlignment;
  }
  buffer_.Grow(total);
  // The buffer is reused and may still hold the end of the uncompressed parameters or of an
  // earlier frame; zeroing keeps those bytes out of the padding.
  std::memset(buffer_.Data() + kFrameHeaderSize + payload, 0,
              static_cast<size_t>(total - kFrameHeaderSize - payload));
  header.TotalLength = total;
  header.PayloadLength = payload;
  // Must come before the enciphering, which starts at kFramePlainBytes and so also covers any
  // header field behind that point.
  EncodeFrameHeader(header, buffer_.Data());
  if (Cipher != nullptr) {
    Engine.EncryptBuffer(*Cipher, buffer_.Data() + kFramePlainBytes, total - kFramePlainBytes);
  }
  total_ = total;
  // The buffer now holds the encoded frame. Begin has to be called before the next one, or new
  // parameters would be appended to this payload.
  writePosition_ = kFrameHeaderSize + payload;
}

void TFrameWriter::Release() {
  buffer_.Release();
  Begin();
}

void TFrameWriter::ReleaseIfLarge() {
  if (buffer_.Capacity() > kKeptFrameBuffer) Release();
}

void TFrameWriter::Swap(TFrameWriter& Other) {
  std::swap(maxTotal_, Other.maxTotal_);
  buffer_.Swap(Other.buffer_);
  std::swap(writePosition_, Other.writePosition_);
  std::swap(total_, Other.total_);
}

// ---- TInflateBudget -----------------------------------------------------------------------------

int64_t TInflateBudget::Room() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Only a snapshot: another thread may take the room right after, so TryReserve decides again.
  return limit_ - held_;
}

bool TInflateBudget::TryReserve(int64_t Bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // Written as a subtraction so that a huge request cannot overflow the sum. With a limit of 100
  // and 70 held, 30 is granted, while 31 is refused and nothing is taken.
  if (Bytes < 0 || Bytes > limit_ - held_) return false;
  held_ += Bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void TInflateBudget::Give(int64_t Bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // Giving back more than is held stops at zero instead of creating extra room.
  held_ -= std::min(Bytes, held_);
}

int64_t TInflateBudget::Held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}

int64_t TInflateBudget::PeakHeld() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_;
}

// ---- TFrameReader -------------------------------------------------------------------------------

TFrameReader::~TFrameReader() {
  GiveBack();
}

// The reservation is left out on purpose of ownership: it stays with Other, and a copy that
// carried it would give the same bytes back twice.
TFrameReader::TFrameReader(const TFrameReader& Other)
    : buffer_(Other.buffer_),
      received_(Other.received_),
      header_(Other.header_),
      readPosition_(Other.readPosition_),
      dataEnd_(Other.dataEnd_) {}

TFrameReader& TFrameReader::operator=(const TFrameReader& Other) {
  if (this != &Other) {
    // The copy is made first, so if it fails this reader is unchanged. The old buffer and its
    // reservation go with the temporary.
    TFrameReader copy(Other);
    Swap(copy);
  }
  return *this;
}

TFrameReader::TFrameReader(TFrameReader&& Other) noexcept {
  Swap(Other);
}

TFrameReader& TFrameReader::operator=(TFrameReader&& Other) noexcept {
  if (this != &Other) {
    TFrameReader taken(std::move(Other));
    Swap(taken);
  }
  return *this;
}

void TFrameReader::GiveReservation() {
  if (budget_ != nullptr) budget_->Give(reserved_);
  budget_ = nullptr;
  reserved_ = 0;
}

void TFrameReader::GiveBack() {
  // A buffer charged to an allowance is freed together with its reservation; one that was not
  // charged is kept for reuse.
  if (budget_ == nullptr) return;
  GiveReservation();
  buffer_.Release();
}

void TFrameReader::Reset() {
  GiveBack();
  if (buffer_.Capacity() > kKeptFrameBuffer) buffer_.Release();
  received_ = 0;
  header_ = TFrameHeader();
  readPosition_ = kFrameHeaderSize;
  dataEnd_ = kFrameHeaderSize;
}

bool TFrameReader::HoldFrame(int32_t Total, IFrameAllowance& Allowance) {
  // The bytes received so far stay: they are the frame's start.
  GiveReservation();
  if (!Allowance.TryReserve(Total)) return false;
  // Recorded before the memory is requested, so the destructor still gives the reservation back if
  // that request fails.
  budget_ = &Allowance;
  reserved_ = Total;
  buffer_.Reserve(Total);
  return true;
}

uint8_t* TFrameReader::ReceiveSpace(int32_t Count, int32_t& Room) {
  // Asking for one byte more rounds up to a whole buffer step, so the buffer grows as bytes
  // arrive. Room can be less than Count, and the caller then has to ask again for the rest.
  if (received_ >= buffer_.Capacity()) buffer_.Grow(received_ + 1);
  Room = std::min(Count, buffer_.Capacity() - received_);
  return buffer_.Data() + received_;
}

void TFrameReader::Fail() const {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(STORE_UNCOMPRESS);
  // Reached without an engine, or if RaiseError returns. The callers rely on Fail not returning:
  // they go on to use the values they have just checked.
  throw EStoreEngineError(STORE_UNCOMPRESS, MakeErrorContext(STORE_UNCOMPRESS, {}));
}

void TFrameReader::Decode(TDataEngine& Engine, std::vector<uint8_t>* Cipher, int32_t MaxTotal,
                          const TInflateLimits& Limits) {
  // Leaves nothing readable until the end of Decode, so after a failure every attempt to read a
  // parameter fails too.
  readPosition_ = kFrameHeaderSize;
  dataEnd_ = kFrameHeaderSize;
  if (received_ < kFrameHeaderSize) Fail();
  const int32_t total = ReadLE<int32_t>(buffer_.Data() + kTotalOffset);
  if (total < kFrameHeaderSize || total > received_ || total > MaxTotal ||
      total % kFrameAlignment != 0) {
    Fail();
  }
  if (Cipher != nullptr) {
    // Deciphers in place, so Decode must run only once on the received bytes; a second run would
    // garble them.
    Engine.DecryptBuffer(*Cipher, buffer_.Data() + kFramePlainBytes, total - kFramePlainBytes);
  }
  header_ = DecodeFrameHeader(buffer_.Data());
  const int32_t payload = header_.PayloadLength;
  if (payload < 0 || payload > total - kFrameHeaderSize ||
      header_.Compression > kMaxFrameCompression) {
    Fail();
  }
  const int32_t frameLimit = MaxTotal - kFrameHeaderSize;
  const int32_t kindLimit = Limits.PayloadLimit != nullptr
                                ? std::min(frameLimit, Limits.PayloadLimit(header_.Code))
                                : frameLimit;
  int32_t plain = payload;
  if (header_.Compression > 0) {
    // Past what any frame may hold the payload is broken; past what its kind may carry or the
    // room the budget has now, refused.
    int64_t bound = kindLimit;
    if (Limits.Budget != nullptr) {
      // With a frame limit of 1000, a limit of 300 for the kind and room for 200 in the budget,
      // the bound is 200.
      bound = std::min(bound, std::max<int64_t>(Limits.Budget->Room(), 0));
    }
    plain = Inflate(Engine, payload, static_cast<int32_t>(bound), Limits);
    if (plain < 0) {
      // If neither the kind nor the budget lowered the bound, no frame could hold this payload, so
      // it counts as broken. Otherwise a narrower limit stopped it, and it is refused.
      if (bound >= frameLimit) Fail();
      throw EFrameRefused();
    }
  } else if (payload > kindLimit) {
    throw EFrameRefused();
  }
  header_.PayloadLength = plain;
  // From here on the header describes the plain frame without padding; its compression field keeps
  // the received value.
  header_.TotalLength = kFrameHeaderSize + plain;
  dataEnd_ = kFrameHeaderSize + plain;
}

int32_t TFrameReader::Inflate(TDataEngine& Engine, int32_t Count, int32_t MaxPlain,
                              const TInflateLimits& Limits) {
  const uint8_t* packed = buffer_.Data() + kFrameHeaderSize;
  IFrameAllowance* budget = Limits.Budget;
  if (Engine.DecompressHandler()) {
    // The engine's decompression hook works on whole buffers: its result is kept once checked.
    std::vector<uint8_t> unpacked = Engine.Decompress(packed, Count, MaxPlain);
    const auto plain = static_cast<int32_t>(unpacked.size());
    if (budget != nullptr && !budget->TryReserve(plain)) throw EFrameRefused();
    TFrameBuffer frame;
    frame.Grow(kFrameHeaderSize + plain);
    std::memcpy(frame.Data(), buffer_.Data(), kFrameHeaderSize);
    if (plain > 0) std::memcpy(frame.Data() + kFrameHeaderSize, unpacked.data(), plain);
    return Inflated(frame, plain, budget);
  }
  const int64_t plain = InflatedSize(packed, Count, MaxPlain, Limits.StopAsked);
  if (plain == kInflateDamaged) Fail();
  // The caller knows which limit set the bound, so it chooses between broken and refused.
  if (plain == kInflatesPastBound) return -1;
  // Can fail although the bound respected the budget's room, because other readers may have taken
  // some during the first pass.
  if (budget != nullptr && !budget->TryReserve(plain)) throw EFrameRefused();
  TFrameBuffer frame;
  bool inflated = false;
  try {
    frame.Grow(static_cast<int32_t>(kFrameHeaderSize + plain));
    std::memcpy(frame.Data(), buffer_.Data(), kFrameHeaderSize);
    inflated = InflateInto(packed, Count, frame.Data() + kFrameHeaderSize,
                           static_cast<int32_t>(plain), Limits.StopAsked);
  } catch (...) {
    // Until Inflated records it, the reservation belongs to no object, so a failure here has to
    // give it back by hand.
    if (budget != nullptr) budget->Give(plain);
    throw;
  }
  if (!inflated) {
    if (budget != nullptr) budget->Give(plain);
    Fail();
  }
  return Inflated(frame, static_cast<int32_t>(plain), budget);
}

int32_t TFrameReader::Inflated(TFrameBuffer& Frame, int32_t Plain, IFrameAllowance* Budget) {
  // The order matters: the received bytes are freed before their reservation is returned, so the
  // allowance does not count them as gone too early. GiveReservation also clears budget_ and
  // reserved_, so the new values can only be set after it.
  buffer_.Swap(Frame);
  // The received bytes go, and so does what was taken for them.
  Frame.Release();
  GiveReservation();
  budget_ = Budget;
  reserved_ = Budget != nullptr ? Plain : 0;
  received_ = kFrameHeaderSize + Plain;
  return Plain;
}

int32_t TFrameReader::NextLength() {
  if (dataEnd_ - readPosition_ < kLengthBytes) Fail();
  const int32_t count = ReadLE<int32_t>(buffer_.Data() + readPosition_);
  // Only looks at the length and does not move the position. With 10 bytes left, a count up to 6
  // is accepted; subtracting avoids the overflow that adding a huge count would cause.
  if (count < 0 || count > dataEnd_ - readPosition_ - kLengthBytes) Fail();
  return count;
}

int32_t TFrameReader::ReadParam(void* Dest, int32_t Capacity) {
  const int32_t count = NextLength();
  if (count > Capacity) Fail();
  if (count > 0) std::memcpy(Dest, buffer_.Data() + readPosition_ + kLengthBytes, count);
  readPosition_ += kLengthBytes + count;
  return count;
}

void TFrameReader::ReadExact(void* Dest, int32_t Count) {
  const int32_t count = NextLength();
  // ReadParam alone would accept a shorter parameter and leave the rest of Dest unset.
  if (count != Count) Fail();
  ReadParam(Dest, Count);
}

std::string TFrameReader::ReadString(int32_t MaxLength) {
  const int32_t count = NextLength();
  // Checked before the string is allocated, so the length in the frame cannot ask for more than
  // the caller allows.
  if (count > MaxLength) Fail();
  std::string text(static_cast<size_t>(count), '\0');
  ReadParam(text.data(), count);
  return text;
}

std::vector<uint8_t> TFrameReader::ReadBytes(int32_t MaxLength) {
  const int32_t count = NextLength();
  if (count > MaxLength) Fail();
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  ReadParam(bytes.data(), count);
  return bytes;
}

std::span<const uint8_t> TFrameReader::ReadBytesInPlace(int32_t MaxLength) {
  const int32_t count = NextLength();
  if (count > MaxLength) Fail();
  // The span points into the reader's buffer, so it must not be used after the reader is reset,
  // released, decoded into again or destroyed.
  const std::span<const uint8_t> bytes(buffer_.Data() + readPosition_ + kLengthBytes,
                                       static_cast<size_t>(count));
  readPosition_ += kLengthBytes + count;
  return bytes;
}

void TFrameReader::Swap(TFrameReader& Other) {
  buffer_.Swap(Other.buffer_);
  // The reservation has to travel with the buffer it was taken for.
  std::swap(budget_, Other.budget_);
  std::swap(reserved_, Other.reserved_);
  std::swap(received_, Other.received_);
  std::swap(header_, Other.header_);
  std::swap(readPosition_, Other.readPosition_);
  std::swap(dataEnd_, Other.dataEnd_);
}

void TFrameReader::Release() {
  Reset();
  // Reset keeps a small uncharged buffer for reuse, so it is freed here explicitly.
  buffer_.Release();
}

}  // namespace tablestore
