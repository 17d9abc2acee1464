// MD5 digests (RFC 1321): the engine signature digest in every file header and frame, password
// digests (the cipher keys) and the per-record hash.
//
// A context lives for one digest: MD5Init, any number of MD5Update, one MD5Final (which zeroes
// it). The functions keep no global state; each thread uses its own context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tablestore {

using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  uint32_t State[4];
  // Message length in bits, low word first.
  uint32_t Count[2];
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, size_t Length);
void MD5Final(TMD5Context& Context, TMD5Digest& Digest);

// Digest of the text's bytes (no terminator).
void MD5OfString(const std::string& Text, TMD5Digest& Digest);
void MD5OfBuffer(const void* Data, size_t Length, TMD5Digest& Digest);
bool MD5Equal(const TMD5Digest& A, const TMD5Digest& B);

}  // namespace tablestore
