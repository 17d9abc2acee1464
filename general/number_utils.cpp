#include "general/number_utils.h"

#include <cmath>

#include "general/general_state.h"

namespace general {

int32_t RoundToInt(double value) {
  double shifted = std::trunc(value < 0 ? value - 0.5 : value + 0.5);
  if (!(std::fabs(shifted) < 2147483647.0)) {
    ErrorFlag = true;
    return 0;
  }
  return static_cast<int32_t>(shifted);
}

Currency RoundToPlaces(int places, double value) {
  double scale = std::pow(10.0, places);
  double magnitude = std::trunc(std::fabs(value) * scale + 0.5) / scale;
  return Currency::FromDouble(value < 0 ? -magnitude : magnitude);
}

}  // namespace general
