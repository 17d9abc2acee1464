/*
 * Rounds by adding half a unit away from zero and cutting off the rest.
 */
#include "general/number_utils.h"

#include <cmath>

#include "general/general_state.h"

namespace general {

int32_t RoundToInt(double Value) {
  double shifted = std::trunc(Value < 0 ? Value - 0.5 : Value + 0.5);
  // The negated comparison also catches NaN, for which "<" is false.
  if (!(std::fabs(shifted) < 2147483647.0)) {
    ErrorFlag = true;
    return 0;
  }
  return static_cast<int32_t>(shifted);
}

Currency RoundToPlaces(int Places, double Value) {
  double scale = std::pow(10.0, Places);
  // One place, -0.25: 2.5 + 0.5 gives 3, then 0.3, and the sign returns below.
  double magnitude = std::trunc(std::fabs(Value) * scale + 0.5) / scale;
  return Currency::FromDouble(Value < 0 ? -magnitude : magnitude);
}

}  // namespace general
