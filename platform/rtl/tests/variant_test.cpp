/*
 * Fixes the behaviour of the variant value: type codes and names, conversions, texts, error
 * messages, arrays and comparison. Most tests walk a table of rows and make the same calls on
 * each, so a new rule usually means a new row. Conversions to and from text use the thread's
 * format settings, which the fixture sets for each test. Unassigned, the default value, converts
 * to zero or an empty text, whereas the typed conversions of Null raise; VarToStr and VarToWideStr
 * give an empty text for it.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

// Conversions read texts with the thread's settings; these tests fix them.
class VariantTest : public testing::Test {
 protected:
  // The settings hold while this member lives, which spans the whole test body. A test can put its
  // own scope on top, as TextsOfEachKind does with a decimal comma.
  TThreadFormatSettings settings_{TFormatSettings()};
};

TEST_F(VariantTest, KindsCarryThePlatformTypeCodes) {
  // The codes are written as numbers, not as the named constants, so that a changed constant is
  // noticed. An array code is the array flag joined with the code of its elements: 0x2011 is
  // 0x2000 with 0x11, the 17 of Byte.
  const struct {
    Variant value;
    TVarType type;
    const char* name;
    bool integer;  // one of the whole-number kinds
  } cases[] = {
      {Variant(), 0, "Empty", false},
      {Null(), 1, "Null", false},
      {Variant(int16_t{1}), 2, "Smallint", true},
      {Variant(1), 3, "Integer", true},
      {Variant(1.5f), 4, "Single", false},
      {Variant(1.5), 5, "Double", false},
      {Variant(Currency::FromInt64(1)), 6, "Currency", false},
      {Variant::FromDateTime(1), 7, "Date", false},
      {Variant(u"w"), 8, "OleStr", false},
      {Variant(true), 11, "Boolean", false},
      {Variant(int8_t{1}), 16, "ShortInt", true},
      {Variant(uint8_t{1}), 17, "Byte", true},
      {Variant(uint16_t{1}), 18, "Word", true},
      {Variant(uint32_t{1}), 19, "LongWord", true},
      {Variant(int64_t{1}), 20, "Int64", true},
      {Variant("s"), 0x100, "String", false},
      {VarArrayOf({1, "a"}), 0x200C, "Array Variant", false},
      {Variant::FromBytes(std::vector<uint8_t>{1, 2}), 0x2011, "Array Byte", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarType(c.value), c.type) << c.name;
    EXPECT_EQ(VarTypeAsText(c.value.VarType()), c.name);
    EXPECT_EQ(VarTypeIsInteger(c.value.VarType()), c.integer) << c.name;
  }
  // Null and Unassigned are separate states, and neither check may answer for the other. An empty
  // text is a value, so it is not empty in this sense.
  EXPECT_TRUE(VarIsNull(Null()));
  EXPECT_FALSE(VarIsNull(Unassigned()));
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  EXPECT_FALSE(VarIsEmpty(Variant("")));
}

TEST_F(VariantTest, ConversionsFollowThePlatformRules) {
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  // Currency rounds by the same rule: 2.5 goes to 2 and -3.5 to -4, both even.
  EXPECT_EQ(Variant(Currency::FromDouble(2.5)).AsInteger(), 2);
  EXPECT_EQ(Variant(Currency::FromDouble(-3.5)).AsInteger(), -4);
  // True becomes -1 as a number, not 1; in the other direction any number other than zero reads as
  // true.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(false).AsDouble(), 0);
  EXPECT_EQ(Variant(" 42").AsInteger(), 42);
  // Texts are read as numbers first: a leading blank is skipped, "$" marks hexadecimal, and "2.5"
  // is rounded half to even like a Double.
  EXPECT_EQ(Variant("$FF").AsInteger(), 255);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);
  EXPECT_EQ(Variant("1.25").AsDouble(), 1.25);
  EXPECT_EQ(Variant(u"7").AsInteger(), 7);
  // Raw counts ten-thousandths. 12.34567 is 123456.7 of them and rounds up to 123457, while
  // 1.00004 is 10000.4 and rounds down to 10000.
  EXPECT_EQ(Variant("12.34567").AsCurrency().Raw(), 123457);
  EXPECT_EQ(Variant(1.00004).AsCurrency().Raw(), 10000);
  EXPECT_EQ(Variant(3).AsCurrency().Raw(), 30000);
  // The default settings put the month first, so this is March 5. A plain number, as in the next
  // line, is taken as the date value itself.
  EXPECT_EQ(Variant("3/5/2003").AsDateTime(), EncodeDate(2003, 3, 5));
  EXPECT_EQ(Variant(37685).AsDateTime(), 37685);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant("FALSE").AsBoolean());
  EXPECT_TRUE(Variant("2").AsBoolean());
  // The test for zero is made on the value itself: rounded to an integer first, 0.1 would become 0
  // and read as false.
  EXPECT_TRUE(Variant(0.1).AsBoolean());
  EXPECT_FALSE(Variant(Currency()).AsBoolean());

  EXPECT_EQ(Variant().AsInteger(), 0);  // Unassigned reads as the empty value
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_FALSE(Variant().AsBoolean());
  EXPECT_EQ(Variant().AsDateTime(), 0);
}

TEST_F(VariantTest, TextsOfEachKind) {
  // 4000000000 is beyond a signed 32-bit number, and the Int64 row is the smallest value there is,
  // written as a subtraction because its digits alone do not fit the type. The Single 0.1 must not
  // show the extra digits it gains when widened to Double. Raw -125000 divided by 10000 gives
  // -12.5, and the wide "é" becomes the single byte E9.
  const struct {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(-5), "-5"},
      {Variant(uint32_t{4000000000u}), "4000000000"},
      {Variant(int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Variant(1.5), "1.5"},
      {Variant(0.1f), "0.1"},
      {Variant(1e20), "1E20"},
      {Variant(Currency::FromRaw(-125000)), "-12.5"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::FromDateTime(EncodeDate(2003, 3, 5) + 0.5), "3/5/2003 12:00:00 PM"},
      {Variant(u"caf\u00e9"), "caf\xE9"},
      {Variant("x"), "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.AsString(), c.text);
    EXPECT_EQ(VarToStr(c.value), c.text);
  }
  EXPECT_EQ(Variant("caf\xE9").AsWideString(), u"caf\u00e9");
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToWideStr(Null()), u"");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // Replaces the fixture's settings until the test ends. The separator works both ways: 1.5 is
  // written as "1,5" and "2,25" is read as 2.25.
  TThreadFormatSettings scope(comma);
  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant("2,25").AsDouble(), 2.25);
}

TEST_F(VariantTest, FailedConversionsRaiseClearly) {
  struct Failure {
    // Kept as a function so that the conversion runs inside the try below and not while the table
    // is being built.
    std::function<void()> convert;
    const char* message;
  };
  // There are two messages. "Overflow" means that the source has a numeric value which does not
  // fit the target, as with 3e9 or the text "3000000000" for Integer. "Could not convert" means
  // that there is no value to fit, as with Null, "abc", an array or NaN. The type named first is
  // that of the variant itself, so a text that overflows is still reported as String.
  const Failure failures[] = {
      {[] { Null().AsInteger(); }, "Could not convert variant of type (Null) into type (Integer)"},
      {[] { Null().AsString(); }, "Could not convert variant of type (Null) into type (String)"},
      {[] { Null().AsDateTime(); }, "Could not convert variant of type (Null) into type (Date)"},
      {[] { Variant("abc").AsInteger(); },
       "Could not convert variant of type (String) into type (Integer)"},
      {[] { Variant("abc").AsDouble(); },
       "Could not convert variant of type (String) into type (Double)"},
      {[] { Variant("maybe").AsBoolean(); },
       "Could not convert variant of type (String) into type (Boolean)"},
      {[] { Variant("13/13/2003").AsDateTime(); },
       "Could not convert variant of type (String) into type (Date)"},
      {[] { Variant(3e9).AsInteger(); },
       "Overflow while converting variant of type (Double) into type (Integer)"},
      {[] { Variant("3000000000").AsInteger(); },
       "Overflow while converting variant of type (String) into type (Integer)"},
      {[] { Variant(1e300).AsInt64(); },
       "Overflow while converting variant of type (Double) into type (Int64)"},
      {[] { Variant(1e300).AsCurrency(); },
       "Overflow while converting variant of type (Double) into type (Currency)"},
      {[] { Variant(std::numeric_limits<double>::quiet_NaN()).AsInteger(); },
       "Could not convert variant of type (Double) into type (Integer)"},
      {[] { VarArrayOf({1}).AsInteger(); },
       "Could not convert variant of type (Array Variant) into type (Integer)"},
      {[] { Variant(1).AsBytes(); },
       "Could not convert variant of type (Integer) into type (Array Byte)"},
      {[] { VarAsType(Variant(70000), varSmallint); },
       "Overflow while converting variant of type (Integer) into type (Smallint)"},
      {[] { VarAsType(Variant(-1), varByte); },
       "Overflow while converting variant of type (Integer) into type (Byte)"},
      {[] { VarAsType(Variant(1e39), varSingle); },
       "Overflow while converting variant of type (Double) into type (Single)"},
      {[] { VarAsType(Null(), varInteger); },
       "Could not convert variant of type (Null) into type (Integer)"},
      {[] { VarAsType(Variant(1), varArray | varInteger); },
       "Could not convert variant of type (Integer) into type (Array Integer)"},
  };
  for (const Failure& f : failures) {
    try {
      f.convert();
      ADD_FAILURE() << "no error: " << f.message;
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), f.message);
    }
  }
}

TEST_F(VariantTest, VarAsTypeConvertsBetweenKinds) {
  // Some rows are not obvious: -1.5 gives -2 by half to even, True gives -1 as a Double, and
  // asking for varNull or varEmpty drops the value altogether. The source kinds are mixed so that
  // both texts and numbers pass through the call.
  const struct {
    Variant value;
    TVarType type;
    Variant expected;
  } cases[] = {
      {Variant("12"), varSmallint, Variant(int16_t{12})},
      {Variant(255), varByte, Variant(uint8_t{255})},
      {Variant(-1.5), varInteger, Variant(-2)},
      {Variant(7), varString, Variant("7")},
      {Variant(7), varOleStr, Variant(u"7")},
      {Variant("1.5"), varCurrency, Variant(Currency::FromRaw(15000))},
      {Variant(1), varBoolean, Variant(true)},
      {Variant(true), varDouble, Variant(-1.0)},
      {Variant(), varInteger, Variant(0)},
      {Variant(5), varNull, Null()},
      {Variant(5), varEmpty, Variant()},
      {Variant("3/5/2003"), varDate, Variant::FromDateTime(EncodeDate(2003, 3, 5))},
  };
  for (const auto& c : cases) {
    Variant converted = VarAsType(c.value, c.type);
    // The type is checked on its own because the comparison below works across kinds: a 7 left as
    // Integer would still compare equal to the text "7".
    EXPECT_EQ(converted.VarType(), c.type) << VarTypeAsText(c.type);
    EXPECT_EQ(VarCompareValue(converted, c.expected), vrEqual) << VarTypeAsText(c.type);
  }
}

TEST_F(VariantTest, ArraysAreBoundsCheckedAndCopiedByValue) {
  Variant list = VarArrayOf({1, "two", 3.5});
  EXPECT_EQ(VarArrayDimCount(list), 1);
  // Bounds are inclusive, so three elements starting at 0 end at 2. Dimensions are numbered from
  // 1, which is why asking this list for dimension 2 raises further down.
  EXPECT_EQ(VarArrayLowBound(list, 1), 0);
  EXPECT_EQ(VarArrayHighBound(list, 1), 2);
  EXPECT_EQ(list.GetElement(1).AsString(), "two");
  EXPECT_THROW(list.GetElement(3), EVariantError);
  EXPECT_THROW(list.GetElement(-1), EVariantError);
  EXPECT_THROW(VarArrayLowBound(list, 2), EVariantError);
  EXPECT_THROW(VarArrayLowBound(Variant(1), 1), EVariantError);
  // A value that is no array has zero dimensions; asking for the count is allowed, while asking
  // for its bounds raises.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);

  Variant copy = list;
  copy.PutElement(0, "changed");
  EXPECT_EQ(copy.GetElement(0).AsString(), "changed");
  EXPECT_EQ(list.GetElement(0).AsInteger(), 1);  // the original keeps its element

  Variant numbers = VarArrayCreate(5, 7, varInteger);
  EXPECT_EQ(numbers.VarType(), varArray | varInteger);
  EXPECT_EQ(numbers.LowBound(), 5);
  EXPECT_EQ(numbers.HighBound(), 7);
  // An element that was never stored to already has the element type.
  EXPECT_EQ(numbers.GetElement(6).VarType(), varInteger);
  numbers.PutElement(6, "42");  // converted to the element type
  EXPECT_EQ(numbers.GetElement(6).VarType(), varInteger);
  EXPECT_EQ(numbers.GetElement(6).AsInteger(), 42);
  // Index 4 lies just below the low bound of 5. In the next line the index is good, but "x" cannot
  // be converted to Integer.
  EXPECT_THROW(numbers.PutElement(4, 1), EVariantError);
  EXPECT_THROW(numbers.PutElement(5, "x"), EVariantError);

  // A high bound one below the low bound makes a valid array without elements, so 1 to 0 is
  // accepted and 2 to 0 is refused.
  Variant empty = VarArrayCreate(1, 0, varVariant);
  EXPECT_EQ(empty.HighBound(), 0);
  EXPECT_THROW(empty.GetElement(1), EVariantError);
  EXPECT_THROW(VarArrayCreate(2, 0, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate(0, 1, varNull), EVariantError);
  // From 0 to 2147483647 there are 2147483648 elements, one more than a signed 32-bit count can
  // hold.
  EXPECT_THROW(VarArrayCreate(0, 2147483647, varVariant), EVariantError);

  std::vector<uint8_t> raw = {0, 1, 255};
  Variant bytes = Variant::FromBytes(raw);
  EXPECT_EQ(bytes.AsBytes(), raw);
  EXPECT_EQ(bytes.GetElement(2).VarType(), varByte);
  EXPECT_EQ(bytes.GetElement(2).AsInteger(), 255);
  // Byte arrays follow the same copy rule: the write must not reach the variant it was copied
  // from.
  Variant changed = bytes;
  changed.PutElement(0, 7);
  EXPECT_EQ(changed.AsBytes(), (std::vector<uint8_t>{7, 1, 255}));
  EXPECT_EQ(bytes.AsBytes(), raw);
  // 256 is one above the largest byte and has to raise, not wrap round to 0.
  EXPECT_THROW(changed.PutElement(0, 256), EVariantError);
}

TEST_F(VariantTest, ComparisonsWithNullRules) {
  // Null equals only Null; against anything else the answer is vrNotEqual, with no order, and NaN
  // against a number gives the same. Unassigned takes the empty value of the other side, so it
  // equals both 0 and "". The two large Int64 values differ by one just above 2^53, where Double
  // can no longer tell them apart, so they must be compared as integers. Currency raw 10001 is
  // 1.0001, just above 1.
  const struct {
    Variant a, b;
    TVariantRelationship relation;
  } cases[] = {
      {Null(), Null(), vrEqual},
      {Null(), Variant(1), vrNotEqual},
      {Variant(""), Null(), vrNotEqual},
      {Unassigned(), Null(), vrNotEqual},
      {Unassigned(), Unassigned(), vrEqual},
      {Unassigned(), Variant(0), vrEqual},
      {Unassigned(), Variant(""), vrEqual},
      {Unassigned(), Variant("a"), vrLessThan},
      {Variant(1), Variant(2), vrLessThan},
      {Variant(int64_t{9007199254740993}), Variant(int64_t{9007199254740992}), vrGreaterThan},
      {Variant(Currency::FromRaw(10001)), Variant(1), vrGreaterThan},
      {Variant(2.5), Variant(Currency::FromRaw(25000)), vrEqual},
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("B"), Variant("a"), vrLessThan},  // bytes, case-sensitive
      {Variant("\xE9"), Variant("z"), vrGreaterThan},
      {Variant(u"abc"), Variant("abc"), vrEqual},
      {Variant("10"), Variant(9), vrGreaterThan},  // a text against a number reads as a number
      {Variant(false), Variant(true), vrLessThan},
      {Variant("True"), Variant(true), vrEqual},
      {Variant::FromDateTime(EncodeDate(2003, 3, 5)), Variant("3/6/2003"), vrLessThan},
      {Variant(std::numeric_limits<double>::quiet_NaN()), Variant(1.0), vrNotEqual},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.relation) << VarToStr(c.a) << " vs " << VarToStr(c.b);
  }
  EXPECT_TRUE(Null() == Null());
  EXPECT_FALSE(Null() == Variant(1));
  EXPECT_TRUE(Null() != Variant(1));
  // With Null on one side all four order operators are false, so a false "<" does not mean that
  // ">=" holds. Null <= Null is true only because the two are equal.
  EXPECT_FALSE(Null() < Variant(1));
  EXPECT_FALSE(Null() > Variant(1));
  EXPECT_FALSE(Null() <= Variant(1));
  EXPECT_FALSE(Variant(1) >= Null());
  EXPECT_TRUE(Null() <= Null());
  EXPECT_TRUE(Variant(1) < Variant(1.5));
  EXPECT_TRUE(Variant(2) >= Variant(2.0));
  // A text against a number has to read as a number, so "abc" raises instead of counting as
  // different. Arrays cannot be compared at all, not even with equal content.
  EXPECT_THROW(VarCompareValue(Variant("abc"), Variant(1)), EVariantError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), VarArrayOf({1})), EVariantError);
}

}  // namespace
