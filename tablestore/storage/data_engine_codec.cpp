#include "tablestore/storage/data_engine_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/blowfish.h"

namespace tablestore {

namespace {

// A compression failure, raised as its engine error once the zlib stream is released.
struct TCodecFailure {};

// The deflate and inflate streams of this thread, made once and reset for each use: a frame of a
// few bytes would otherwise pay for setting up and tearing down a whole zlib state every time.
class TThreadDeflater {
 public:
  ~TThreadDeflater() {
    if (level_ != 0) deflateEnd(&stream_);
  }
  // The stream, reset, at Level.
  z_stream& At(int32_t Level) {
    if (level_ != Level) {
      if (level_ != 0) deflateEnd(&stream_);
      level_ = 0;
      stream_ = z_stream{};
      if (deflateInit(&stream_, Level) != Z_OK) throw TCodecFailure{};
      level_ = Level;
    } else if (deflateReset(&stream_) != Z_OK) {
      throw TCodecFailure{};
    }
    return stream_;
  }

 private:
  z_stream stream_{};
  int32_t level_ = 0;
};

class TThreadInflater {
 public:
  ~TThreadInflater() {
    if (made_) inflateEnd(&stream_);
  }
  // The stream, reset.
  z_stream& Get() {
    if (!made_) {
      stream_ = z_stream{};
      if (inflateInit(&stream_) != Z_OK) throw TCodecFailure{};
      made_ = true;
    } else if (inflateReset(&stream_) != Z_OK) {
      throw TCodecFailure{};
    }
    return stream_;
  }

 private:
  z_stream stream_{};
  bool made_ = false;
};

std::vector<uint8_t> ZlibCompress(const uint8_t* In, int32_t Count, int32_t Level) {
  if (Level < 1 || Level > 9 || Count < 0) throw TCodecFailure{};
  thread_local TThreadDeflater deflater;
  z_stream& stream = deflater.At(Level);
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(Count)));
  stream.next_in = const_cast<Bytef*>(In);
  stream.avail_in = static_cast<uInt>(Count);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // The bound leaves room for the whole stream: one call ends it.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw TCodecFailure{};
  out.resize(stream.total_out);
  return out;
}

// Inflates the whole input; the output grows by doubling and never beyond MaxBytes.
std::vector<uint8_t> ZlibDecompress(const uint8_t* In, int32_t Count, int32_t MaxBytes) {
  // One byte of room past the most allowed lets the stream's end be seen when it fills the most.
  const int64_t room = int64_t(MaxBytes) + 1;
  const int64_t first = std::max<int64_t>(256, (int64_t(Count) + 255) / 256 * 256);
  std::vector<uint8_t> out(static_cast<size_t>(std::min(room, first)));
  thread_local TThreadInflater inflater;
  z_stream& stream = inflater.Get();
  stream.next_in = const_cast<Bytef*>(In);
  stream.avail_in = static_cast<uInt>(Count);
  bool ended = false;
  for (;;) {
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended = true;
      break;
    }
    // A damaged stream, or one that stops before its end for lack of input.
    if ((status != Z_OK && status != Z_BUF_ERROR) || stream.avail_out != 0) break;
    if (static_cast<int64_t>(out.size()) >= room) break;
    out.resize(static_cast<size_t>(std::min(room, 2 * static_cast<int64_t>(out.size()))));
  }
  const uLong produced = stream.total_out;
  if (!ended || produced > static_cast<uLong>(MaxBytes)) throw TCodecFailure{};
  out.resize(produced);
  return out;
}

TBlowfishContext& BuiltInContext(std::vector<uint8_t>& Context) {
  static_assert(std::is_trivially_copyable_v<TBlowfishContext>);
  // A context made by an encryption hook is no Blowfish context: refuse it rather than run
  // past its end.
  if (Context.size() < sizeof(TBlowfishContext))
    throw EInvalidOperation("The encryption context does not belong to the built-in cipher");
  return *reinterpret_cast<TBlowfishContext*>(Context.data());
}

// Runs the block operation over each whole 8-byte block, then resets the chain, also when a
// block raises (the block's exception is the one that passes on).
template <typename TBlockOperation>
void ForEachBlock(TEngineCodec& Codec, std::vector<uint8_t>& Context, void* Buffer, int32_t Count,
                  TBlockOperation&& Operation) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  try {
    for (int32_t at = 0; Count - at >= 8; at += 8) Operation(bytes + at);
  } catch (...) {
    try {
      Codec.CryptoReset(Context);
    } catch (...) {
    }
    throw;
  }
  Codec.CryptoReset(Context);
}

}  // namespace

TEngineCodec::TEngineCodec(TEngineErrors& Errors) : errors_(Errors) {}

void TEngineCodec::RaiseCodecError(uint16_t Code) {
  errors_.RaiseError(Code, {});
}

std::vector<uint8_t> TEngineCodec::Decompress(const void* Buffer, int32_t Count, int32_t MaxBytes) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  std::vector<uint8_t> out;
  try {
    if (Count < 0 || MaxBytes < 0 || (Count > 0 && in == nullptr)) throw TCodecFailure{};
    if (decompress_)
      decompress_(in, Count, out);
    else
      out = ZlibDecompress(in, Count, MaxBytes);
  } catch (...) {
    RaiseCodecError(STORE_UNCOMPRESS);
  }
  if (out.size() > static_cast<size_t>(MaxBytes)) RaiseCodecError(STORE_UNCOMPRESS);
  return out;
}

std::vector<uint8_t> TEngineCodec::Compress(const void* Buffer, int32_t Count, int32_t Level) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  std::vector<uint8_t> out;
  try {
    if (Count < 0 || (Count > 0 && in == nullptr)) throw TCodecFailure{};
    if (compress_)
      compress_(in, Count, Level, out);
    else
      out = ZlibCompress(in, Count, Level);
  } catch (...) {
    RaiseCodecError(STORE_COMPRESS);
  }
  if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    RaiseCodecError(STORE_COMPRESS);
  return out;
}

std::vector<uint8_t> TEngineCodec::Decompress(const void* Buffer, int32_t Count) {
  return Decompress(Buffer, Count, std::numeric_limits<int32_t>::max());
}

std::vector<uint8_t> TEngineCodec::CryptoInit(const void* Key, int32_t KeyLength) {
  std::vector<uint8_t> context;
  if (cryptoInit_) {
    cryptoInit_(static_cast<const uint8_t*>(Key), KeyLength, context);
    return context;
  }
  context.assign(sizeof(TBlowfishContext), 0);
  BlowfishInit(BuiltInContext(context), Key, KeyLength, nullptr);
  return context;
}

void TEngineCodec::EncryptBlock(std::vector<uint8_t>& Context, uint8_t* Block) {
  if (encryptBlock_)
    encryptBlock_(Context, Block);
  else
    BlowfishEncryptBlockCBC(BuiltInContext(Context), Block);
}

void TEngineCodec::DecryptBlock(std::vector<uint8_t>& Context, uint8_t* Block) {
  if (decryptBlock_)
    decryptBlock_(Context, Block);
  else
    BlowfishDecryptBlockCBC(BuiltInContext(Context), Block);
}

void TEngineCodec::CryptoReset(std::vector<uint8_t>& Context) {
  if (cryptoReset_)
    cryptoReset_(Context);
  else
    BlowfishResetChain(BuiltInContext(Context));
}

void TEngineCodec::EncryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count) {
  ForEachBlock(*this, Context, Buffer, Count,
               [&](uint8_t* Block) { EncryptBlock(Context, Block); });
}

void TEngineCodec::DecryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count) {
  ForEachBlock(*this, Context, Buffer, Count,
               [&](uint8_t* Block) { DecryptBlock(Context, Block); });
}

}  // namespace tablestore
