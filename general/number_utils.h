// Rounding routines of the common library whose results appear in amounts and listings.
#pragma once

#include <cstdint>

#include "platform/rtl/currency.h"

namespace general {

// Rounds half away from zero. When the magnitude reaches 2147483647 (or the value is not a
// number) the result is 0 and ErrorFlag is set.
int32_t RoundToInt(double Value);

// Rounds the value to the given number of decimal places, halves away from zero for negative
// values as for positive ones, as a money value (four decimal places).
Currency RoundToPlaces(int Places, double Value);

}  // namespace general
