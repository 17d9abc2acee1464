// Floating-point and integer arithmetic of the query engine with the faults checked.
//
// Where hardware would trap or produce NaN and infinities, these raise the runtime's arithmetic
// errors: EZeroDivide for a division by zero, EInvalidOp for an operation without a result
// (0/0, the logarithm or square root of a negative number, a value that does not fit an
// integer), EOverflow for a result beyond the range of a double.
#pragma once

#include <cstdint>

namespace sqlquery {

// The result itself when it is a finite number.
double CheckedFloat(double Result);
double CheckedDivide(double Dividend, double Divisor);
// Natural logarithm of a positive number (0 raises EZeroDivide, a negative EInvalidOp).
double CheckedLn(double X);
double CheckedSqrt(double X);
// base raised to exponent as e^(ln(base) x exponent): defined for a positive base only.
double CheckedPower(double Base, double Exponent);

// The value with a negative zero made positive. Stored keys and result values go through it, so
// that values that compare equal are also equal bytes (DISTINCT and grouping compare bytes).
inline double CanonicalZero(double Value) {
  return Value == 0 ? 0.0 : Value;
}

// The value truncated toward zero, and rounded to the nearest integer with halves to even; a
// result outside the 32-bit range (or a NaN) raises EInvalidOp.
int32_t TruncToInt32(double Value);
int32_t RoundToInt32(double Value);

// Integer quotient (toward zero) and remainder (sign of the dividend): a zero divisor raises
// EDivByZero, the lowest value divided by -1 EIntOverflow.
int32_t IntegerDiv(int32_t Dividend, int32_t Divisor);
int32_t IntegerMod(int32_t Dividend, int32_t Divisor);

}  // namespace sqlquery
