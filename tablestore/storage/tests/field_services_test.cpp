/*
 * Tests the field layer from its stored form to its use in indexes: the byte layout of
 * FieldDescriptor, the sizes that follow from a field's type, the encoding of values into keys,
 * the check of value texts, and the comparers. Field builds a descriptor with its data size worked
 * out; KeyOf passes one to EncodeKeyField over a prefilled slot and returns the key bytes. The
 * layouts are compared byte for byte, so a change of offset, byte order or padding fails here.
 */
#include "tablestore/storage/field_services.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/locale/testing/fixed_default_locale.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_locale.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/tests/storage_test_support.h"

namespace tablestore {
namespace {

// SetFieldDataSize comes last because it works from the type, subtype and size set before it: a
// string of size 20 gets 21 bytes, a wide string of the same size 41.
FieldDescriptor Field(uint8_t Type, uint16_t Size = 0, uint8_t SubType = 0) {
  FieldDescriptor field;
  field.SetFieldType(Type);
  field.SetSubType(SubType);
  field.SetSize(Size);
  SetFieldDataSize(field);
  return field;
}

TEST(FieldDescriptorTest, ItemsLieAtTheirOffsets) {
  FieldDescriptor field;
  field.SetFieldNumber(-2);
  field.SetName("Amount");
  field.SetDescription("Paid");
  field.SetFieldType(kFieldTypeBcd);
  field.SetSubType(5);
  field.SetSize(0x0102);
  field.SetDecimals(2);
  field.SetDataSize(0x0304);
  field.SetScale(4);
  field.SetOffset(0x0506);
  field.SetRequired(true);
  field.SetCharCase(2);
  field.SetMinValue("0");
  field.SetMaxValue("9");
  field.SetDefaultValue("1.5");
  field.SetCompressionLevel(6);
  field.SetCalculated(true);
  field.SetHidden(true);
  field.SetOriginText("Bank.Amount");
  field.SetOriginFieldNumber(-3);
  field.SetOriginDatabase("D");

  // Bytes that no put call touches stay zero, so a setter that writes outside its own item also
  // fails the comparison.
  std::array<uint8_t, FieldDescriptor::kSize> expected{};
  const auto put = [&](size_t Offset, std::vector<uint8_t> Bytes) {
    std::memcpy(expected.data() + Offset, Bytes.data(), Bytes.size());
  };
  // Numbers are stored low byte first, so -2 is FE FF. Texts are a length byte followed by the
  // characters: the name starts at 2 with its length 6, and 60 characters of room bring the next
  // item to 63.
  put(0, {0xFE, 0xFF});
  put(2, {6, 'A', 'm', 'o', 'u', 'n', 't'});
  put(63, {4, 'P', 'a', 'i', 'd'});
  // Twelve bytes in a row: type, subtype, size, decimals, data size, scale, offset, required and
  // character case. The two-byte values have different halves, 0x0102 giving 02 01, so swapped
  // bytes are noticed.
  put(164, {8, 5, 0x02, 0x01, 2, 0x04, 0x03, 4, 0x06, 0x05, 1, 2});
  put(176, {1, '0'});
  put(277, {1, '9'});
  put(378, {3, '1', '.', '5'});
  put(479, {6, 1});
  put(485, {1});
  put(486, {11, 'B', 'a', 'n', 'k', '.', 'A', 'm', 'o', 'u', 'n', 't'});
  put(587, {0xFD, 0xFF});
  put(591, {1, 'D'});
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), field.Bytes().begin()));

  // Reads the same bytes back, which checks the getters against the layout above and not just
  // against the setters.
  const FieldDescriptor copy = FieldDescriptor::FromBytes(field.Bytes());
  EXPECT_EQ(copy, field);
  EXPECT_EQ(copy.FieldNumber(), -2);
  EXPECT_EQ(copy.Name(), "Amount");
  EXPECT_EQ(copy.Size(), 0x0102);
  EXPECT_EQ(copy.DataSize(), 0x0304);
  EXPECT_EQ(copy.Offset(), 0x0506);
  EXPECT_EQ(copy.DefaultValue(), "1.5");
  EXPECT_EQ(copy.OriginText(), "Bank.Amount");
  EXPECT_EQ(copy.OriginFieldNumber(), -3);
  EXPECT_EQ(copy.OriginDatabase(), "D");
}

// A descriptor may be built from bytes read elsewhere, so the length byte in front of a text can't
// be taken at its word. Setting cuts a name of 70 characters to 60, and reading bounds a claimed
// length of 200 to the same 60.
TEST(FieldDescriptorTest, TextsAreCutToTheirItemAndUntrustedLengthsAreBounded) {
  FieldDescriptor field;
  field.SetName(std::string(70, 'n'));
  field.SetDescription("next item");
  EXPECT_EQ(field.Name(), std::string(60, 'n'));
  EXPECT_EQ(field.Description(), "next item");
  std::array<uint8_t, FieldDescriptor::kSize> bytes{};
  bytes[2] = 200;  // a name length beyond the item
  std::memset(bytes.data() + 3, 'x', 300);
  EXPECT_EQ(FieldDescriptor::FromBytes(bytes).Name(), std::string(60, 'x'));
  // A span one byte short of 768 is refused as a whole and not filled up with zeros.
  EXPECT_THROW(FieldDescriptor::FromBytes(std::span<const uint8_t>(bytes.data(), 767)),
               ERangeError);
}

// DataSize is the field's room in a record, KeySize its room in an index key. KeySize leaves out
// the null-flag byte, which KeyOf adds itself.
struct SizeCase {
  uint8_t Type, SubType;
  uint16_t Size, DataSize;
  int32_t KeySize;
};

// Strings need one byte more than their characters: 20 gives 21, and 20 wide characters give 2 *
// 20 + 1 = 41. Bcd is the type whose sizes differ, 34 bytes in the record and 8 in the key,
// because it is keyed as Currency. Type 13 is not a known type and simply keeps the size it was
// given.
TEST(FieldSizeTest, DataAndKeySizes) {
  const SizeCase cases[] = {
      {kFieldTypeString, 0, 20, 21, 21},
      {kFieldTypeString, kSubTypeWideString, 20, 41, 41},
      {kFieldTypeString, kSubTypeGuid, 38, 39, 39},
      {kFieldTypeDate, 0, 0, 4, 4},
      {kFieldTypeBlob, 22, 0, 8, 8},
      {kFieldTypeBoolean, 0, 0, 2, 2},
      {kFieldTypeSmallInt, 0, 0, 2, 2},
      {kFieldTypeInteger, 29, 0, 4, 4},
      {kFieldTypeFloat, 21, 0, 8, 8},
      {kFieldTypeBcd, 0, 0, 34, 8},
      {kFieldTypeBytes, 0, 16, 16, 16},
      {kFieldTypeTime, 0, 0, 4, 4},
      {kFieldTypeTimestamp, 0, 0, 8, 8},
      {kFieldTypeWord, 0, 0, 2, 2},
      {kFieldTypeVarBytes, 0, 30, 30, 30},
      {kFieldTypeLargeInt, 0, 0, 8, 8},
      {13, 0, 7, 7, 7},
  };
  for (const SizeCase& c : cases) {
    const FieldDescriptor field = Field(c.Type, c.Size, c.SubType);
    EXPECT_EQ(field.DataSize(), c.DataSize) << int{c.Type};
    EXPECT_EQ(FieldKeySize(field), c.KeySize) << int{c.Type};
  }
  FieldDescriptor bcd = Field(kFieldTypeBcd);
  bcd.SetDecimals(3);
  // Takes the scale from the decimals, so it has to run after SetDecimals.
  SetFieldDataDecimals(bcd);
  EXPECT_EQ(bcd.Scale(), 3);
}

// An expression has no declared length, so strings, blobs and byte types get a fixed 513 bytes,
// while a GUID keeps its 38 characters plus one. An unknown type gives 0 here and an empty type
// name, not an error.
TEST(FieldSizeTest, ExpressionSizes) {
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeString, 0), 513);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeString, kSubTypeGuid), 39);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeBlob, 0), 513);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeBytes, 0), 513);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeVarBytes, 0), 513);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeBcd, 0), 34);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeTimestamp, 0), 8);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeTime, 0), 4);
  EXPECT_EQ(ExpressionTypeSize(kFieldTypeWord, 0), 2);
  EXPECT_EQ(ExpressionTypeSize(13, 0), 0);
  EXPECT_EQ(FieldTypeName(kFieldTypeLargeInt), "LargeInt");
  EXPECT_EQ(FieldTypeName(13), "");
}

// The key slot of a field: its null-flag byte (untouched, 0x77) and its key bytes, over a slot
// that was full of 0xAA beforehand.
std::vector<uint8_t> KeyOf(const FieldDescriptor& Field, const std::vector<uint8_t>& Value,
                           uint32_t LocaleId = 0, bool IgnoreCase = false) {
  // The 0xAA filling shows up in the result wherever EncodeKeyField leaves a byte of the slot
  // unwritten. Callers compare only the key bytes, since the flag is checked here and dropped on
  // return.
  std::vector<uint8_t> key(1 + FieldKeySize(Field), 0xAA);
  key[0] = 0x77;
  EncodeKeyField(Field, Value.data(), key.data(), LocaleId, IgnoreCase);
  EXPECT_EQ(key[0], 0x77);
  return std::vector<uint8_t>(key.begin() + 1, key.end());
}

// Gives the value as a record holds it, low byte first, whatever the byte order of the machine.
template <typename T>
std::vector<uint8_t> Stored(T Value) {
  std::vector<uint8_t> bytes(sizeof(T));
  WriteLE<T>(bytes.data(), Value);
  return bytes;
}

TEST(EncodeKeyFieldTest, NumbersAreWrittenInKeyOrder) {
  using Bytes = std::vector<uint8_t>;
  // Keys are compared byte by byte, so numbers are stored high byte first, and signed ones have
  // their sign bit flipped to put negatives first: -1 is FF FF FF FF and becomes 7F FF FF FF,
  // below the 80 00 00 00 of zero. Word and Boolean are unsigned and keep their bits.
  EXPECT_EQ(KeyOf(Field(kFieldTypeInteger), Stored<int32_t>(-1)), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeDate), Stored<int32_t>(693594)), (Bytes{0x80, 0x0A, 0x95, 0x5A}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeSmallInt), Stored<int16_t>(1)), (Bytes{0x80, 0x01}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeWord), Stored<uint16_t>(0x1234)), (Bytes{0x12, 0x34}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeBoolean), Stored<uint16_t>(1)), (Bytes{0x00, 0x01}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeLargeInt), Stored<int64_t>(2)),
            (Bytes{0x80, 0, 0, 0, 0, 0, 0, 2}));
  // -1.0 is BF F0 followed by zeros. A negative number has its bits inverted, giving 40 0F FF and
  // so on, so that larger magnitudes sort lower. A positive one only gets its sign bit set, as 1.0
  // shows below with 3F F0 becoming BF F0.
  EXPECT_EQ(KeyOf(Field(kFieldTypeFloat), Stored<double>(-1.0)),
            (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeTimestamp), Stored<double>(1.0)),
            (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  TBcd bcd;
  // Currency counts in ten-thousandths, so the raw value 15000 stands for 1.5.
  ASSERT_TRUE(::CurrencyToBcd(Currency::FromRaw(15000), bcd, 32, 2));
  const auto bcdBytes = BcdToBytes(bcd);
  // 1.5 keyed as Currency: 15000 = 0x3A98.
  EXPECT_EQ(KeyOf(Field(kFieldTypeBcd), Bytes(bcdBytes.begin(), bcdBytes.end())),
            (Bytes{0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}));
  EXPECT_EQ(KeyOf(Field(kFieldTypeBytes, 3), Bytes{0, 1, 2}), (Bytes{0, 1, 2}));
}

// A buffer full of 0xFF is no valid Bcd value. It can't be converted to the Currency form used in
// keys, so the call raises instead of writing a made-up key.
TEST(EncodeKeyFieldTest, AnInvalidBcdValueIsRefused) {
  std::vector<uint8_t> value(kBcdSize, 0xFF);
  std::vector<uint8_t> key(9);
  EXPECT_THROW(EncodeKeyField(Field(kFieldTypeBcd), value.data(), key.data(), 0, false),
               EConvertError);
}

// The encoder reads a fixed number of bytes for these types, so a descriptor that claims another
// size contradicts the value. The check comes before the first write, which the untouched 0xAA
// filling proves.
TEST(EncodeKeyFieldTest, AFixedSizeTypeWithAnotherDataSizeIsRefused) {
  const struct {
    uint8_t type;
    uint16_t dataSize;
  } cases[] = {{kFieldTypeInteger, 1},
               {kFieldTypeFloat, 4},
               {kFieldTypeBcd, 8},
               {kFieldTypeLargeInt, 0},
               {kFieldTypeWord, 4}};
  for (const auto& c : cases) {
    FieldDescriptor field = Field(c.type);
    // Field has just set the right size; this replaces it with the contradicting one.
    field.SetDataSize(c.dataSize);
    std::vector<uint8_t> value(kBcdSize, 0), key(kBcdSize + 1, 0xAA);
    EXPECT_THROW(EncodeKeyField(field, value.data(), key.data(), 0, false), ERangeError)
        << int(c.type);
    EXPECT_EQ(key, std::vector<uint8_t>(kBcdSize + 1, 0xAA)) << "nothing written";
  }
}

TEST(EncodeKeyFieldTest, StringsUpperCaseACopyAndZeroTheRestOfTheSlot) {
  const FieldDescriptor field = Field(kFieldTypeString, 6);
  // Fills the whole slot of 6 + 1 bytes. The text ends at the first zero, so 'x' and 'y' behind it
  // must not reach the key: two equal texts with different leftovers would otherwise get different
  // keys.
  std::vector<uint8_t> value = {'m', 0xFC, 'l', 0, 'x', 'y', 0};
  const std::vector<uint8_t> stored = value;
  // Locale 0x0407 turns the byte 0xFC into its capital 0xDC.
  EXPECT_EQ(KeyOf(field, value, 0x0407, true), (std::vector<uint8_t>{'M', 0xDC, 'L', 0, 0, 0, 0}));
  EXPECT_EQ(value, stored);  // the record's own text is unchanged
  EXPECT_EQ(KeyOf(field, value, 0, false), (std::vector<uint8_t>{'m', 0xFC, 'l', 0, 0, 0, 0}));
  // A value that fills its slot without a terminator is still bounded by the slot.
  const std::vector<uint8_t> full = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  // The seventh byte belongs to the terminator, so 'g' is dropped and a zero takes its place.
  EXPECT_EQ(KeyOf(field, full), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0}));
}

TEST(EncodeKeyFieldTest, WideStringsGoUpToAZeroCharacter) {
  const FieldDescriptor field = Field(kFieldTypeString, 4, kSubTypeWideString);
  // The second character is 0x0100, whose low byte is zero. The end must be looked for in steps of
  // two bytes, or the text would stop after 'a'. The 'z' lies behind the real terminator and is
  // left out of the key.
  const std::vector<uint8_t> value = {'a', 0, 0x00, 0x01, 0, 0, 'z', 0, 0};
  EXPECT_EQ(KeyOf(field, value, 0, true),
            (std::vector<uint8_t>{'A', 0, 0x00, 0x01, 0, 0, 0, 0, 0}));
}

// Text is what a person or a definition supplies for a field, and Valid says whether the given
// type accepts it.
struct ValueTextCase {
  const char* Text;
  uint8_t Type;
  bool Valid;
};

// An empty text passes even for an integer, and types without a format of their own accept any
// text. The number rows sit at the edges of their ranges, such as -32768 and 32768 for SmallInt. A
// timestamp accepts a date or a time alone, while a date rejects CURRENT_TIME.
TEST(IsValidFieldValueTextTest, TextsByType) {
  const ValueTextCase cases[] = {
      {"", kFieldTypeInteger, true},
      {"anything", kFieldTypeString, true},
      {"anything", kFieldTypeBytes, true},
      {"anything", 13, true},
      {"current_date", kFieldTypeDate, true},
      {"CURRENT_TIME", kFieldTypeDate, false},
      {"2003-06-27", kFieldTypeDate, true},
      {"2003-02-30", kFieldTypeDate, false},
      {"CURRENT_TIME", kFieldTypeTime, true},
      {"10:20:30.5", kFieldTypeTime, true},
      {"25:00", kFieldTypeTime, false},
      {"current_timestamp", kFieldTypeTimestamp, true},
      {"CURRENT_DATE", kFieldTypeTimestamp, true},
      {"2003-06-27 10:20", kFieldTypeTimestamp, true},
      {"10:20", kFieldTypeTimestamp, true},
      {"2003-06-27", kFieldTypeTimestamp, true},
      {"true", kFieldTypeBoolean, true},
      {"yes", kFieldTypeBoolean, false},
      {"1.5", kFieldTypeFloat, true},
      {"1.5.1", kFieldTypeFloat, false},
      {"12.3456", kFieldTypeBcd, true},
      {"x", kFieldTypeBcd, false},
      {"-32768", kFieldTypeSmallInt, true},
      {"32768", kFieldTypeSmallInt, false},
      {"65535", kFieldTypeWord, true},
      {"70000", kFieldTypeWord, false},
      {"-1", kFieldTypeWord, false},
      {"2147483647", kFieldTypeInteger, true},
      {"2147483648", kFieldTypeInteger, false},
      {"9223372036854775807", kFieldTypeLargeInt, true},
      {"9223372036854775808", kFieldTypeLargeInt, false},
  };
  for (const ValueTextCase& c : cases)
    EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid) << c.Text << " " << int{c.Type};
}

// The base class fixes the default locale, so that the text comparers do not depend on the
// settings of the machine running the tests.
class ComparerTest : public FixedDefaultLocale {};

TEST_F(ComparerTest, Comparers) {
  // Subtracting these two would overflow, so the pair catches a comparer that works by difference.
  // The results are exactly -1, 0 or 1, not just a sign.
  EXPECT_EQ(CompareIntegers(INT32_MIN, INT32_MAX), -1);
  EXPECT_EQ(CompareIntegers(INT32_MAX, INT32_MIN), 1);
  EXPECT_EQ(CompareIntegers(5, 5), 0);
  EXPECT_EQ(CompareBufferUnit(INT32_MAX, -1), 1);
  EXPECT_EQ(CompareRegionStart(INT64_MIN, INT64_MAX), -1);
  // Spaces around a name and letter case do not count, for table names as well as for file names.
  EXPECT_EQ(CompareTableName("  Orders ", "ORDERS"), 0);
  EXPECT_EQ(CompareTableName("Orders", "Parts"), -1);
  EXPECT_EQ(CompareFileName(" /db/orders.DAT", "/db/Orders.dat  "), 0);
  EXPECT_EQ(CompareFileName("/db/b.dat", "/db/a.dat"), 1);
  // Locale 0 compares character codes, where 'a' (97) comes after 'B' (66). Locale 0x0407 sorts by
  // the alphabet, so 'a' comes first.
  EXPECT_EQ(CompareLocaleChars(0, 'a', 'B'), 1);
  EXPECT_EQ(CompareLocaleChars(0x0407, 'a', 'B'), -1);

  testing_support::FakeCursor cursor;
  const uint8_t low[2] = {1, 2}, high[2] = {1, 3};
  EXPECT_EQ(CompareKeyEntry(cursor, low, high, 2), -1);
  EXPECT_EQ(CompareKeyEntry(cursor, high, low, 2), 1);
  // The last argument limits how many bytes are compared. The entries differ only in their second
  // byte, so with a length of 1 they are equal.
  EXPECT_EQ(CompareKeyEntry(cursor, low, high, 1), 0);

  const testing_support::FakeTable none("A", 0), first("B", 1), second("C", 2);
  // The order follows the number each table was given: 0 comes before 1, and 1 before 2.
  EXPECT_EQ(CompareTableLockSlot(none, first), -1);
  EXPECT_EQ(CompareTableLockSlot(first, none), 1);
  EXPECT_EQ(CompareTableLockSlot(none, none), 0);
  EXPECT_EQ(CompareTableLockSlot(second, first), 1);

  const TDataLocale lower(1, "abc", "A"), upper(2, "Abc", "A"), other(3, "abd", "A");
  // Only the inequality is checked, since which of the two cases comes first is left open. A
  // different letter decides the order in the two lines below.
  EXPECT_NE(CompareLocaleNames(lower, upper), 0);  // letter case counts
  EXPECT_EQ(CompareLocaleNames(lower, other), -1);
  EXPECT_EQ(CompareLocaleNames(other, upper), 1);
}

}  // namespace
}  // namespace tablestore
