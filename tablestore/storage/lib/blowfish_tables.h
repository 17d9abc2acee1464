// The published initial values of the Blowfish P-array and S-boxes (the hexadecimal digits of
// pi), from which every key schedule starts.
#pragma once

#include <cstdint>

namespace tablestore {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

}  // namespace tablestore
