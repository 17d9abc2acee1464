// The native buffer form of each field type, as golden bytes: a value written through the field
// reaches the dataset's record in exactly these bytes, and reads back.
#include "platform/data/native_forms.h"

#include <gtest/gtest.h>

#include "platform/data/fields.h"
#include "platform/data/tests/test_dataset.h"
#include "platform/rtl/datetime.h"

using namespace datatest;

namespace {

// Steps three characters at a time, two digits and a blank. "fe ff" has 5 characters, so i takes 0
// and 3 and gives two bytes; an empty text gives none. Exactly one blank must separate the bytes,
// also where literals are joined.
std::vector<uint8_t> Hex(const std::string& Text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < Text.size() + 1; i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoi(Text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The size is the one given to the field definition, and its unit depends on the type: characters
// for strings, bytes for the byte types, decimals for ftBCD.
struct FormCase {
  const char* name;
  TFieldType type;
  int32_t size;
  std::function<void(TField*)> write;
  std::string golden;    // the native bytes, hex separated by blanks
  std::string readback;  // AsString afterwards
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const FormCase& C, std::ostream* Os) {
  *Os << C.name;
}

class NativeForms : public ::testing::TestWithParam<FormCase> {};

// With V as the sole column, the stored slot is one has-value byte followed by the native form, so
// the bytes can be compared without knowing any offset.
TEST_P(NativeForms, GoldenBytes) {
  const FormCase& c = GetParam();
  TTestDataSet ds;
  ds.FieldDefs().Add("V", c.type, c.size);
  ds.Open();
  ds.Append();
  TField* field = ds.FieldByName("V");
  // The write has to happen between Append and Post, as the dataset refuses field writes outside
  // an editing state.
  c.write(field);
  ds.Post();
  const std::vector<uint8_t>& slot = ds.Rows().at(0).Slots;
  // An assertion that ends the test, because the lines below index into the slot.
  ASSERT_EQ(slot.size(), static_cast<size_t>(1 + field->DataSize()));
  EXPECT_EQ(slot[0], 1);  // has a value
  EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 1, slot.end()), Hex(c.golden));
  EXPECT_EQ(field->AsString(), c.readback);
  // The size computed from type and size alone must agree with the field's own, since the dataset
  // lays out its slots with the first and copies values with the second.
  EXPECT_EQ(NativeDataSize(c.type, c.size), field->DataSize());
}

// The ftBCD form is 34 bytes long: two leading bytes, 16 bytes that end in the digits 12 34, and
// these 16 zero bytes.
const std::string kZeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Values are little-endian. Dates count days with 1 January of year 1 as day 1, which puts the
// platform's day zero at 693594, or 0A955A in hex; the fraction 0.75 is dropped. Time is in
// milliseconds: 0.5 day is 43200000, or 02932E00. A wide string starts with its length in bytes,
// so two characters give 4, and unused capacity is zero. ftVarBytes has a two-byte length in
// front, while ftBytes has none and therefore reads back padded to its full 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, NativeForms,
    ::testing::Values(
        FormCase{"smallint", ftSmallint, 0, [](TField* f) { f->SetAsInteger(-2); }, "fe ff", "-2"},
        FormCase{"word", ftWord, 0, [](TField* f) { f->SetAsInteger(65535); }, "ff ff", "65535"},
        FormCase{"integer", ftInteger, 0, [](TField* f) { f->SetAsInteger(0x01020304); },
                 "04 03 02 01", "16909060"},
        FormCase{"autoinc", ftAutoInc, 0, [](TField* f) { f->SetAsInteger(7); }, "07 00 00 00",
                 "7"},
        FormCase{"largeint", ftLargeint, 0, [](TField* f) { f->SetAsLargeInt(0x0102030405060708); },
                 "08 07 06 05 04 03 02 01", "72623859790382856"},
        FormCase{"boolean true", ftBoolean, 0, [](TField* f) { f->SetAsBoolean(true); }, "ff ff",
                 "True"},
        FormCase{"boolean false", ftBoolean, 0, [](TField* f) { f->SetAsBoolean(false); }, "00 00",
                 "False"},
        FormCase{"float", ftFloat, 0, [](TField* f) { f->SetAsFloat(1.5); },
                 "00 00 00 00 00 00 f8 3f", "1.5"},
        FormCase{"currency is a double", ftCurrency, 0,
                 [](TField* f) { f->SetAsCurrency(Currency::FromInt64(2)); },
                 "00 00 00 00 00 00 00 40", "2"},
        FormCase{"date: day one", ftDate, 0,
                 [](TField* f) { f->SetAsDateTime(EncodeDate(1, 1, 1)); }, "01 00 00 00",
                 DateToStr(EncodeDate(1, 1, 1))},
        FormCase{"date: day zero of the platform", ftDate, 0,
                 [](TField* f) { f->SetAsDateTime(0.75); }, "5a 95 0a 00", DateToStr(0)},
        FormCase{"time", ftTime, 0, [](TField* f) { f->SetAsDateTime(0.5); }, "00 2e 93 02",
                 TimeToStr(0.5)},
        FormCase{"datetime", ftDateTime, 0, [](TField* f) { f->SetAsDateTime(0.5); },
                 "00 00 c3 cd 5e 40 cb 42", DateTimeToStr(0.5)},
        FormCase{"string", ftString, 4, [](TField* f) { f->SetAsString("ab"); }, "61 62 00 00 00",
                 "ab"},
        FormCase{"fixed char", ftFixedChar, 2, [](TField* f) { f->SetAsString("xy"); }, "78 79 00",
                 "xy"},
        FormCase{
            "guid", ftGuid, 38,
            [](TField* f) { f->SetAsString("{00000000-0000-0000-0000-00000000000A}"); },
            "7b 30 30 30 30 30 30 30 30 2d 30 30 30 30 2d 30 30 30 30 2d 30 30 30 30 2d 30 30 30 "
            "30 30 30 30 30 30 30 30 41 7d 00",
            "{00000000-0000-0000-0000-00000000000A}"},
        FormCase{"wide string", ftWideString, 3, [](TField* f) { f->SetAsString("h\xE9"); },
                 "04 00 00 00 68 00 e9 00 00 00", "h\xE9"},
        FormCase{"bytes", ftBytes, 3, [](TField* f) { f->SetAsString(std::string("\x01\x02", 2)); },
                 "01 02 00", std::string("\x01\x02\x00", 3)},
        FormCase{"varbytes", ftVarBytes, 4, [](TField* f) { f->SetAsString("\x09\x08"); },
                 "02 00 09 08 00 00", "\x09\x08"},
        FormCase{"bcd", ftBCD, 2, [](TField* f) { f->SetAsCurrency(Currency::FromRaw(123400)); },
                 "20 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 " + kZeros16, "12.34"}));

TEST(NativeFormsCheck, DamagedBuffersReadSafely) {
  // A wide-string count larger than the field's capacity reads no further than the capacity.
  uint8_t wide[4 + 6] = {0xFF, 0x00, 0x00, 0x00, 'a', 0, 'b', 0, 'c', 0};
  // The count claims 255 bytes, but a field of size 3 has room for 3 two-byte characters, so 6
  // bytes are read.
  std::u16string text;
  ConvertFromNative(ftWideString, 3, wide, &text);
  EXPECT_EQ(text, u"abc");
  // A BCD record with a digit above 9 raises instead of giving an amount.
  uint8_t bcd[34] = {4, 0, 0xAB};
  // The third byte, AB, holds the two digits 10 and 11, neither of which is decimal.
  Currency amount;
  EXPECT_THROW(ConvertFromNative(ftBCD, 4, bcd, &amount), EConvertError);
  // A date outside the calendar raises.
  uint8_t day[4] = {0, 0, 0, 0};
  // Day numbers start at 1, so 0 names no date.
  double value = 0;
  EXPECT_THROW(ConvertFromNative(ftDate, 0, day, &value), EConvertError);
}

TEST(NativeFormsCheck, TimeReadsBackOnTheDayZero) {
  uint8_t ms[4];
  // The date part must vanish: a time is stored as milliseconds within the day, so noon on 17 May
  // 2020 comes back as plain 0.5.
  const double noon = EncodeDate(2020, 5, 17) + 0.5;
  ConvertToNative(ftTime, 0, &noon, ms);
  // Starts at a value no time can have, so a conversion that wrote nothing would be noticed.
  double back = -1;
  ConvertFromNative(ftTime, 0, ms, &back);
  EXPECT_DOUBLE_EQ(back, 0.5);
}

}  // namespace
