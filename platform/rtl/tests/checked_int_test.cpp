/*
 * Checks two families of integer operations on the same inputs: the Wrapping forms reduce a result
 * to the width of the type, and the Checked forms raise EIntOverflow when the true result does not
 * fit. A table of 32-bit cases runs through both families by way of two dispatch functions.
 * Further tests cover 64-bit and narrow types, division by zero, which raises in both families,
 * and narrowing, which raises ERangeError.
 */
#include "platform/rtl/checked_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

enum class Op { Add, Sub, Mul, Div };

// One row serves both families: wrapped is also the result expected of the checked form when
// overflows is false.
struct Int32Case {
  Op op;
  int32_t a, b;
  int32_t wrapped;
  bool overflows;  // the checked form raises EIntOverflow
};

// Lets the table choose the operation at run time. The return after the switch is reached only by
// a value outside the enumeration.
int32_t Wrapping(Op Op, int32_t A, int32_t B) {
  switch (Op) {
    case Op::Add:
      return WrappingAdd(A, B);
    case Op::Sub:
      return WrappingSub(A, B);
    case Op::Mul:
      return WrappingMul(A, B);
    case Op::Div:
      return WrappingDiv(A, B);
  }
  return 0;
}

int32_t Checked(Op Op, int32_t A, int32_t B) {
  switch (Op) {
    case Op::Add:
      return CheckedAdd(A, B);
    case Op::Sub:
      return CheckedSub(A, B);
    case Op::Mul:
      return CheckedMul(A, B);
    case Op::Div:
      return CheckedDiv(A, B);
  }
  return 0;
}

TEST(CheckedIntTest, WrappingAndCheckedAgreeUntilTheRangeEnds) {
  // 46340 squared is 2147395600 and still fits, while 46341 squared is 2147488281, which less 2^32
  // gives -2147479015. The smallest value divided by -1 is 2^31, one more than the type holds.
  // Division cuts toward zero, so -7 / 2 is -3.
  const Int32Case cases[] = {
      {Op::Add, 1, 2, 3, false},
      {Op::Add, kMax32, 1, kMin32, true},
      {Op::Add, kMin32, -1, kMax32, true},
      {Op::Add, kMax32, kMin32, -1, false},
      {Op::Sub, kMin32, 1, kMax32, true},
      {Op::Sub, 0, kMin32, kMin32, true},
      {Op::Sub, -1, kMax32, kMin32, false},
      {Op::Mul, 65536, 65536, 0, true},
      {Op::Mul, 46341, 46341, -2147479015, true},
      {Op::Mul, -1, kMin32, kMin32, true},
      {Op::Mul, 46340, -46340, -2147395600, false},
      {Op::Div, kMin32, -1, kMin32, true},
      {Op::Div, -7, 2, -3, false},
  };
  for (const Int32Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " " << c.a << " " << c.b);
    EXPECT_EQ(Wrapping(c.op, c.a, c.b), c.wrapped);
    if (c.overflows) {
      EXPECT_THROW(Checked(c.op, c.a, c.b), EIntOverflow);
    } else {
      EXPECT_EQ(Checked(c.op, c.a, c.b), c.wrapped);
    }
  }
}

TEST(CheckedIntTest, SixtyFourBitAndNarrowTypes) {
  EXPECT_EQ(WrappingAdd(kMax64, int64_t{1}), kMin64);
  EXPECT_THROW(CheckedAdd(kMax64, int64_t{1}), EIntOverflow);
  // The product is 2^64, whose low 64 bits are all zero, so the overflow does not show in the
  // wrapped result. The next line squares the largest number whose square still fits.
  EXPECT_THROW(CheckedMul(int64_t{4294967296}, int64_t{4294967296}), EIntOverflow);
  EXPECT_EQ(CheckedMul(int64_t{3037000499}, int64_t{3037000499}), int64_t{9223372030926249001});
  EXPECT_EQ(WrappingNeg(kMin64), kMin64);
  EXPECT_THROW(CheckedNeg(kMin64), EIntOverflow);
  // Narrow unsigned types are promoted to int by C++; the wrap must still be modulo 2^16.
  EXPECT_EQ(WrappingMul<uint16_t>(65535, 65535), 1);
  EXPECT_EQ(WrappingAdd<uint16_t>(65535, 1), 0);
  EXPECT_THROW(CheckedAdd<uint16_t>(65535, 1), EIntOverflow);
  EXPECT_THROW(CheckedSub<uint32_t>(0, 1), EIntOverflow);
  EXPECT_EQ(WrappingSub<uint32_t>(0, 1), 4294967295u);
}

TEST(CheckedIntTest, DivisionByZeroRaisesInBothForms) {
  EXPECT_THROW(WrappingDiv(1, 0), EDivByZero);
  EXPECT_THROW(CheckedDiv(1, 0), EDivByZero);
  EXPECT_THROW(WrappingMod(1, 0), EDivByZero);
  EXPECT_THROW(CheckedMod(int64_t{1}, int64_t{0}), EDivByZero);
  EXPECT_EQ(CheckedMod(-7, 2), -1);
  // The remainder is 0 although the quotient would overflow; the built-in operator is undefined
  // for this pair.
  EXPECT_EQ(CheckedMod(kMin32, -1), 0);
  EXPECT_EQ(WrappingMod(kMin64, int64_t{-1}), 0);
}

TEST(CheckedIntTest, NarrowingChecksTheTargetRange) {
  EXPECT_EQ(CheckedNarrow<int16_t>(-32768), -32768);
  EXPECT_EQ(CheckedNarrow<uint16_t>(65535), 65535);
  EXPECT_THROW(CheckedNarrow<int16_t>(70000), ERangeError);
  EXPECT_THROW(CheckedNarrow<uint8_t>(-1), ERangeError);
  EXPECT_THROW(CheckedNarrow<int32_t>(kMax64), ERangeError);
  // Source and target have the same width, so a comparison made in unsigned arithmetic would take
  // -1 for the largest value and accept it.
  EXPECT_THROW(CheckedNarrow<uint64_t>(int64_t{-1}), ERangeError);
}

}  // namespace
