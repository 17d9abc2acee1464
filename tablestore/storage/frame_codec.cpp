#include "tablestore/storage/frame_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

constexpr int32_t kDigestOffset = 0;
constexpr int32_t kTotalOffset = 16;
constexpr int32_t kCompressionOffset = 20;
constexpr int32_t kCodeOffset = 21;
constexpr int32_t kPayloadOffset = 23;
constexpr int32_t kLengthBytes = 4;

int32_t RoundUpToStep(int64_t Value, int32_t Step) {
  return static_cast<int32_t>((Value + Step - 1) / Step * Step);
}

}  // namespace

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
  if (!Engine.IsAcceptedSignature(digest)) return -1;
  const int32_t total = ReadLE<int32_t>(First20 + kTotalOffset);
  if (total < kFrameHeaderSize || total > MaxTotal || total % kFrameAlignment != 0) return -1;
  return total;
}

// ---- TFrameBuffer -------------------------------------------------------------------------------

void TFrameBuffer::Grow(int32_t Size) {
  if (Size <= Capacity()) return;
  bytes_.resize(static_cast<size_t>(RoundUpToStep(Size, kFrameBufferStep)), 0);
}

void TFrameBuffer::Release() {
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
  if (Count < 0) Count = 0;
  // Room for the parameter and the padding that may follow it.
  const int64_t end = int64_t(writePosition_) + kLengthBytes + Count;
  try {
    CheckSize(end + 2 * kFrameAlignment);
  } catch (...) {
    Begin();
    throw;
  }
  buffer_.Grow(static_cast<int32_t>(end));
  WriteLE<int32_t>(buffer_.Data() + writePosition_, Count);
  if (Count > 0) std::memcpy(buffer_.Data() + writePosition_ + kLengthBytes, Bytes, Count);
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
  std::memset(buffer_.Data() + kFrameHeaderSize + payload, 0,
              static_cast<size_t>(total - kFrameHeaderSize - payload));
  header.TotalLength = total;
  header.PayloadLength = payload;
  EncodeFrameHeader(header, buffer_.Data());
  if (Cipher != nullptr) {
    Engine.EncryptBuffer(*Cipher, buffer_.Data() + kFramePlainBytes, total - kFramePlainBytes);
  }
  total_ = total;
  writePosition_ = kFrameHeaderSize + payload;
}

void TFrameWriter::Release() {
  buffer_.Release();
  Begin();
}

void TFrameWriter::Swap(TFrameWriter& Other) {
  std::swap(maxTotal_, Other.maxTotal_);
  buffer_.Swap(Other.buffer_);
  std::swap(writePosition_, Other.writePosition_);
  std::swap(total_, Other.total_);
}

// ---- TFrameReader -------------------------------------------------------------------------------

void TFrameReader::Reset() {
  received_ = 0;
  header_ = TFrameHeader();
  readPosition_ = kFrameHeaderSize;
  dataEnd_ = kFrameHeaderSize;
}

uint8_t* TFrameReader::ReceiveSpace(int32_t Count, int32_t& Room) {
  if (received_ >= buffer_.Capacity()) buffer_.Grow(received_ + 1);
  Room = std::min(Count, buffer_.Capacity() - received_);
  return buffer_.Data() + received_;
}

void TFrameReader::Fail() const {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(STORE_UNCOMPRESS);
  throw EStoreEngineError(STORE_UNCOMPRESS, MakeErrorContext(STORE_UNCOMPRESS, {}));
}

void TFrameReader::Decode(TDataEngine& Engine, std::vector<uint8_t>* Cipher, int32_t MaxTotal) {
  readPosition_ = kFrameHeaderSize;
  dataEnd_ = kFrameHeaderSize;
  if (received_ < kFrameHeaderSize) Fail();
  const int32_t total = ReadLE<int32_t>(buffer_.Data() + kTotalOffset);
  if (total < kFrameHeaderSize || total > received_ || total > MaxTotal ||
      total % kFrameAlignment != 0) {
    Fail();
  }
  if (Cipher != nullptr) {
    Engine.DecryptBuffer(*Cipher, buffer_.Data() + kFramePlainBytes, total - kFramePlainBytes);
  }
  header_ = DecodeFrameHeader(buffer_.Data());
  const int32_t payload = header_.PayloadLength;
  if (payload < 0 || payload > total - kFrameHeaderSize ||
      header_.Compression > kMaxFrameCompression) {
    Fail();
  }
  int32_t plain = payload;
  if (header_.Compression > 0) {
    const std::vector<uint8_t> unpacked =
        Engine.Decompress(buffer_.Data() + kFrameHeaderSize, payload, MaxTotal - kFrameHeaderSize);
    plain = static_cast<int32_t>(unpacked.size());
    buffer_.Grow(kFrameHeaderSize + plain);
    if (plain > 0) std::memcpy(buffer_.Data() + kFrameHeaderSize, unpacked.data(), plain);
    received_ = kFrameHeaderSize + plain;
  }
  header_.PayloadLength = plain;
  header_.TotalLength = kFrameHeaderSize + plain;
  dataEnd_ = kFrameHeaderSize + plain;
}

int32_t TFrameReader::NextLength() {
  if (dataEnd_ - readPosition_ < kLengthBytes) Fail();
  const int32_t count = ReadLE<int32_t>(buffer_.Data() + readPosition_);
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
  if (count != Count) Fail();
  ReadParam(Dest, Count);
}

std::string TFrameReader::ReadString(int32_t MaxLength) {
  const int32_t count = NextLength();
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

void TFrameReader::Swap(TFrameReader& Other) {
  buffer_.Swap(Other.buffer_);
  std::swap(received_, Other.received_);
  std::swap(header_, Other.header_);
  std::swap(readPosition_, Other.readPosition_);
  std::swap(dataEnd_, Other.dataEnd_);
}

void TFrameReader::Release() {
  buffer_.Release();
  Reset();
}

}  // namespace tablestore
