// Copies of a few bytes made once per field value or per row, where the usual sizes are
// known small constants: each of those is copied by a fixed-size copy the compiler makes inline,
// without a call into the C library; any other size takes the ordinary copy.
#pragma once

#include <cstddef>
#include <cstring>

inline void CopySmall(void* To, const void* From, size_t Size) {
  switch (Size) {
    case 0:
      break;
    case 1:
      std::memcpy(To, From, 1);
      break;
    case 2:
      std::memcpy(To, From, 2);
      break;
    case 4:
      std::memcpy(To, From, 4);
      break;
    case 8:
      std::memcpy(To, From, 8);
      break;
    case 12:
      std::memcpy(To, From, 12);
      break;
    case 16:
      std::memcpy(To, From, 16);
      break;
    default:
      std::memcpy(To, From, Size);
      break;
  }
}
