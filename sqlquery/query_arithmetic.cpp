#include "sqlquery/query_arithmetic.h"

#include <cmath>
#include <limits>

#include "platform/rtl/checked_int.h"
#include "platform/rtl/exceptions.h"

namespace sqlquery {
namespace {

[[noreturn]] void InvalidOperation() {
  throw EInvalidOp("Invalid floating point operation");
}
[[noreturn]] void ZeroDivide() {
  throw EZeroDivide("Floating point division by zero");
}

// Whether an integral double lies in the 32-bit range.
bool FitsInt32(double integral) {
  return integral >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         integral <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

}  // namespace

double CheckedFloat(double result) {
  if (std::isnan(result)) InvalidOperation();
  if (std::isinf(result)) throw EOverflow("Floating point overflow");
  return result;
}

double CheckedDivide(double dividend, double divisor) {
  if (divisor == 0) {
    if (dividend == 0 || std::isnan(dividend)) InvalidOperation();
    ZeroDivide();
  }
  return CheckedFloat(dividend / divisor);
}

double CheckedLn(double x) {
  if (std::isnan(x) || x < 0) InvalidOperation();
  if (x == 0) ZeroDivide();
  return CheckedFloat(std::log(x));
}

double CheckedSqrt(double x) {
  if (std::isnan(x) || x < 0) InvalidOperation();
  return CheckedFloat(std::sqrt(x));
}

double CheckedPower(double base, double exponent) {
  return CheckedFloat(std::exp(CheckedLn(base) * exponent));
}

int32_t TruncToInt32(double value) {
  const double integral = std::trunc(value);
  if (std::isnan(value) || !FitsInt32(integral)) InvalidOperation();
  return static_cast<int32_t>(integral);
}

int32_t RoundToInt32(double value) {
  // nearbyint rounds halves to even under the default rounding mode.
  const double integral = std::nearbyint(value);
  if (std::isnan(value) || !FitsInt32(integral)) InvalidOperation();
  return static_cast<int32_t>(integral);
}

int32_t IntegerDiv(int32_t dividend, int32_t divisor) {
  return CheckedDiv(dividend, divisor);
}

int32_t IntegerMod(int32_t dividend, int32_t divisor) {
  if (divisor == -1 && dividend == std::numeric_limits<int32_t>::min()) {
    throw EIntOverflow("Integer overflow");
  }
  return CheckedMod(dividend, divisor);
}

}  // namespace sqlquery
