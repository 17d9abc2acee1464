// Integer arithmetic in its two forms.
//
// The wrapping form computes modulo 2^N, as two's-complement hardware does (an auto-increment
// value passing the top of its range, a hash, a counter). The checked form raises EIntOverflow
// instead of returning a wrapped result (sums and products that must never wrap silently).
// Division and remainder by zero raise EDivByZero in both forms. All functions work on any
// built-in integer type; both operands have the same type.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace checked_int_detail {

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <Integer T>
using Unsigned = std::make_unsigned_t<T>;

[[noreturn]] inline void RaiseOverflow() {
  throw EIntOverflow("Integer overflow");
}
[[noreturn]] inline void RaiseDivByZero() {
  throw EDivByZero("Division by zero");
}

}  // namespace checked_int_detail

template <checked_int_detail::Integer T>
constexpr T WrappingAdd(T A, T B) {
  using U = checked_int_detail::Unsigned<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(A) + static_cast<U>(B)));
}

template <checked_int_detail::Integer T>
constexpr T WrappingSub(T A, T B) {
  using U = checked_int_detail::Unsigned<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(A) - static_cast<U>(B)));
}

template <checked_int_detail::Integer T>
constexpr T WrappingMul(T A, T B) {
  using U = checked_int_detail::Unsigned<T>;
  // Unsigned types narrower than int are promoted to int and could overflow there; multiplying
  // in unsigned long long keeps the product exact modulo 2^64.
  return static_cast<T>(static_cast<U>(static_cast<unsigned long long>(static_cast<U>(A)) *
                                       static_cast<unsigned long long>(static_cast<U>(B))));
}

template <checked_int_detail::Integer T>
constexpr T WrappingNeg(T A) {
  return WrappingSub(T{0}, A);
}

// A / B truncated toward zero; the one quotient that does not fit (the lowest value divided by
// -1) wraps to the lowest value.
template <checked_int_detail::Integer T>
constexpr T WrappingDiv(T A, T B) {
  if (B == 0) checked_int_detail::RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (A == std::numeric_limits<T>::min() && B == -1) return A;
  }
  return static_cast<T>(A / B);
}

// The remainder of A / B, with the sign of A.
template <checked_int_detail::Integer T>
constexpr T WrappingMod(T A, T B) {
  if (B == 0) checked_int_detail::RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (B == -1) return 0;
  }
  return static_cast<T>(A % B);
}

template <checked_int_detail::Integer T>
constexpr T CheckedAdd(T A, T B) {
  T result;
  if (__builtin_add_overflow(A, B, &result)) checked_int_detail::RaiseOverflow();
  return result;
}

template <checked_int_detail::Integer T>
constexpr T CheckedSub(T A, T B) {
  T result;
  if (__builtin_sub_overflow(A, B, &result)) checked_int_detail::RaiseOverflow();
  return result;
}

template <checked_int_detail::Integer T>
constexpr T CheckedMul(T A, T B) {
  T result;
  if (__builtin_mul_overflow(A, B, &result)) checked_int_detail::RaiseOverflow();
  return result;
}

template <checked_int_detail::Integer T>
constexpr T CheckedNeg(T A) {
  return CheckedSub(T{0}, A);
}

template <checked_int_detail::Integer T>
constexpr T CheckedDiv(T A, T B) {
  if (B == 0) checked_int_detail::RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (A == std::numeric_limits<T>::min() && B == -1) checked_int_detail::RaiseOverflow();
  }
  return static_cast<T>(A / B);
}

template <checked_int_detail::Integer T>
constexpr T CheckedMod(T A, T B) {
  return WrappingMod(A, B);
}

// Converts a value to a narrower (or differently signed) integer type; a value outside the
// target's range raises ERangeError.
template <checked_int_detail::Integer To, checked_int_detail::Integer From>
constexpr To CheckedNarrow(From Value) {
  if (!std::in_range<To>(Value)) throw ERangeError("Range check error");
  return static_cast<To>(Value);
}
