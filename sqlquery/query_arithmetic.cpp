/*
 * Computes floating-point and integer operations and raises an exception in place of a NaN, an
 * infinity or an undefined conversion. Operands with an error of their own are tested first, then
 * the floating-point result passes through CheckedFloat. CheckedPower is built on CheckedLn and so
 * inherits its errors.
 */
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
bool FitsInt32(double Integral) {
  // Both limits are exact as doubles, so 2147483647.0 passes and 2147483648.0 does not; a NaN
  // fails both comparisons.
  return Integral >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         Integral <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

}  // namespace

double CheckedFloat(double Result) {
  if (std::isnan(Result)) InvalidOperation();
  if (std::isinf(Result)) throw EOverflow("Floating point overflow");
  return Result;
}

double CheckedDivide(double Dividend, double Divisor) {
  if (Divisor == 0) {
    if (Dividend == 0 || std::isnan(Dividend)) InvalidOperation();
    ZeroDivide();
  }
  return CheckedFloat(Dividend / Divisor);
}

double CheckedLn(double X) {
  if (std::isnan(X) || X < 0) InvalidOperation();
  if (X == 0) ZeroDivide();
  return CheckedFloat(std::log(X));
}

double CheckedSqrt(double X) {
  if (std::isnan(X) || X < 0) InvalidOperation();
  return CheckedFloat(std::sqrt(X));
}

double CheckedPower(double Base, double Exponent) {
  // A base of -2 with exponent 2 raises EInvalidOp, since CheckedLn refuses the base first.
  return CheckedFloat(std::exp(CheckedLn(Base) * Exponent));
}

int32_t TruncToInt32(double Value) {
  // Truncating before the range test lets 2147483647.9 through as 2147483647.
  const double integral = std::trunc(Value);
  if (std::isnan(Value) || !FitsInt32(integral)) InvalidOperation();
  return static_cast<int32_t>(integral);
}

int32_t RoundToInt32(double Value) {
  // nearbyint rounds halves to even under the default rounding mode.
  const double integral = std::nearbyint(Value);
  // 2.5 gives 2 and 3.5 gives 4, while 2147483647.5 rounds to 2147483648 and is refused.
  if (std::isnan(Value) || !FitsInt32(integral)) InvalidOperation();
  return static_cast<int32_t>(integral);
}

int32_t IntegerDiv(int32_t Dividend, int32_t Divisor) {
  return CheckedDiv(Dividend, Divisor);
}

int32_t IntegerMod(int32_t Dividend, int32_t Divisor) {
  // The quotient 2147483648 would not fit, which leaves even the remainder undefined in C++.
  if (Divisor == -1 && Dividend == std::numeric_limits<int32_t>::min()) {
    throw EIntOverflow("Integer overflow");
  }
  return CheckedMod(Dividend, Divisor);
}

}  // namespace sqlquery
