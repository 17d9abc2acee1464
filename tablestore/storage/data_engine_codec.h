// The engine's compression (of copies, BLOB data and network frames) and its buffer encryption
// (of records, index pages, BLOB blocks and frames): built in with zlib and Blowfish-CBC, or
// through the hooks that the data-access components set.
//
// The engine object owns one TEngineCodec and reaches it through its facade
// (TDataEngine::Compress, EncryptBuffer, ...).
//
// Ownership: the codec owns its six hooks; the objects they are bound to belong to the
// components. A cipher context belongs to its caller (one table or one connection at a time).
// Threads: the codec keeps no shared state, so it has no lock: its hooks are set only while the
// engine is inactive and are read without one, and every operation works on its caller's
// buffers and context alone.
// Failures: a compression or decompression failure, also one raised by a hook, raises 15001 or
// 15002 through the engine's error context; a hook's encryption failure passes on as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "tablestore/storage/engine_hooks.h"

namespace tablestore {

class TEngineErrors;

class TEngineCodec {
 public:
  // Raises its failures through the engine's error context.
  explicit TEngineCodec(TEngineErrors& Errors);
  TEngineCodec(const TEngineCodec&) = delete;
  TEngineCodec& operator=(const TEngineCodec&) = delete;

  // The whole input compressed at Level (1 to 9) by the compression hook, or in zlib format;
  // any failure, also of the hook, raises 15001.
  std::vector<uint8_t> Compress(const void* Buffer, int32_t Count, int32_t Level);
  // The whole input decompressed by the decompression hook, or from zlib format; any failure,
  // also of the hook, raises 15002.
  std::vector<uint8_t> Decompress(const void* Buffer, int32_t Count);
  // The same for input from a file or the network whose size is known: more than MaxBytes
  // raises 15002, and zlib never makes more room than that.
  std::vector<uint8_t> Decompress(const void* Buffer, int32_t Count, int32_t MaxBytes);
  // A cipher context for the key (a 16-byte password digest): the hook's, or the built-in
  // 4184-byte Blowfish context.
  std::vector<uint8_t> CryptoInit(const void* Key, int32_t KeyLength);
  // One 8-byte block in place, by the hook or Blowfish-CBC.
  void EncryptBlock(std::vector<uint8_t>& Context, uint8_t* Block);
  void DecryptBlock(std::vector<uint8_t>& Context, uint8_t* Block);
  // Puts the chain back to its start.
  void CryptoReset(std::vector<uint8_t>& Context);
  // The whole 8-byte blocks of the buffer in place, the trailing Count mod 8 bytes left as they
  // are; the chain is reset afterwards, also when a block raises, so every buffer is its own
  // chain.
  void EncryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count);
  void DecryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count);

  // The hooks (an empty function switches a hook off and brings the built-in behaviour back).
  void SetCryptoInitHandler(TCryptoInitHandler Handler) { cryptoInit_ = std::move(Handler); }
  void SetEncryptBlockHandler(TCryptBlockHandler Handler) { encryptBlock_ = std::move(Handler); }
  void SetDecryptBlockHandler(TCryptBlockHandler Handler) { decryptBlock_ = std::move(Handler); }
  void SetCryptoResetHandler(TCryptoResetHandler Handler) { cryptoReset_ = std::move(Handler); }
  void SetCompressHandler(TCompressHandler Handler) { compress_ = std::move(Handler); }
  void SetDecompressHandler(TDecompressHandler Handler) { decompress_ = std::move(Handler); }
  const TCryptoInitHandler& CryptoInitHandler() const { return cryptoInit_; }
  const TCryptBlockHandler& EncryptBlockHandler() const { return encryptBlock_; }
  const TCryptBlockHandler& DecryptBlockHandler() const { return decryptBlock_; }
  const TCryptoResetHandler& CryptoResetHandler() const { return cryptoReset_; }
  const TCompressHandler& CompressHandler() const { return compress_; }
  const TDecompressHandler& DecompressHandler() const { return decompress_; }

 private:
  [[noreturn]] void RaiseCodecError(uint16_t Code);

  TEngineErrors& errors_;
  TCryptoInitHandler cryptoInit_;
  TCryptBlockHandler encryptBlock_;
  TCryptBlockHandler decryptBlock_;
  TCryptoResetHandler cryptoReset_;
  TCompressHandler compress_;
  TDecompressHandler decompress_;
};

}  // namespace tablestore
