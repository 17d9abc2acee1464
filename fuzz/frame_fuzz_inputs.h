// What the frame decoder's fuzz target does with one input, shared by the libFuzzer target and by
// the test that replays its corpus in every build.
//
// An input is a frame as it might arrive from the network, after one byte of options: bit 0
// deciphers it as an enciphered connection would, bit 1 applies the limit of a connection that
// has not logged in. The frame is untrusted: it may be refused with the engine's error, never
// with a crash, a leak or undefined behaviour. RunFrameDecode returns false when a property that
// must hold for every accepted frame is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/md5.h"

namespace frame_fuzz {

using namespace tablestore;

inline void EnsureEngine() {
  if (DataEngine() == nullptr) CreateDataEngine();
}

inline void Feed(TFrameReader& Reader, const uint8_t* Data, size_t Size) {
  Reader.Reset();
  size_t at = 0;
  while (at < Size) {
    int32_t room = 0;
    uint8_t* space = Reader.ReceiveSpace(
        static_cast<int32_t>(std::min<size_t>(Size - at, kFrameTransferChunk)), room);
    std::memcpy(space, Data + at, static_cast<size_t>(room));
    Reader.Received(room);
    at += static_cast<size_t>(room);
  }
}

// Every parameter of the decoded frame, until the payload ends or a parameter is bad.
inline std::vector<std::vector<uint8_t>> ReadParams(TFrameReader& Reader, int32_t Limit) {
  std::vector<std::vector<uint8_t>> params;
  while (!Reader.AtEnd()) {
    try {
      params.push_back(Reader.ReadBytes(Limit));
    } catch (const Exception&) {
      break;
    }
  }
  return params;
}

inline bool RunFrameDecode(const uint8_t* Data, size_t Size) {
  EnsureEngine();
  TDataEngine& engine = *DataEngine();
  if (Size < 1 + kFramePlainBytes || Size > (1u << 20)) return true;
  const bool enciphered = (Data[0] & 1) != 0;
  const int32_t limit = (Data[0] & 2) != 0 ? kMaxLoginFrameSize : kMaxFrameSize;
  const uint8_t* frame = Data + 1;
  const size_t available = Size - 1;
  const int32_t total = CheckFrameStart(engine, frame, limit);
  if (total < 0 || static_cast<size_t>(total) > available) return true;

  TMD5Digest key;
  MD5OfString("quortemanix", key);
  std::vector<uint8_t> cipher = engine.CryptoInit(key.data(), 16);
  TFrameReader reader;
  Feed(reader, frame, static_cast<size_t>(total));
  try {
    reader.Decode(engine, enciphered ? &cipher : nullptr, limit);
  } catch (const Exception&) {
    return true;
  }
  const TFrameHeader header = reader.Header();
  if (header.PayloadLength < 0 || header.PayloadLength > limit - kFrameHeaderSize) return false;
  if (header.TotalLength != kFrameHeaderSize + header.PayloadLength) return false;
  const std::vector<std::vector<uint8_t>> params = ReadParams(reader, limit);

  // The parameters read travel again, enciphered and compressed, and come back equal.
  TFrameWriter writer;
  writer.Begin();
  for (const auto& param : params) writer.WriteParam(param.data(), int32_t(param.size()));
  writer.Encode(engine, header.Code, 6, &cipher);
  if (writer.Total() % kFrameAlignment != 0) return false;
  TFrameReader again;
  Feed(again, writer.Frame(), static_cast<size_t>(writer.Total()));
  again.Decode(engine, &cipher, kMaxFrameSize);
  return again.Header().Code == header.Code && ReadParams(again, kMaxFrameSize) == params;
}

}  // namespace frame_fuzz
