/*
 * Ties a field's type to its byte sizes, its index key form and the texts it accepts. One size
 * table, FixedValueSize, feeds the record size, the expression size and the check that
 * EncodeKeyField makes before it touches a key. SetFieldDataSize has to run on a descriptor before
 * its keys are written, because FieldKeySize takes the data size as the slot size for every type
 * but BCD. EncodeKeyField then clears the slot and passes the value to the encoder of its type.
 * The comparers at the end share no state with the rest.
 */
#include "tablestore/storage/field_services.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/locale/locale.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/wide_text.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_locale.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/index_keys.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

constexpr uint16_t kExpressionStringSize = 513;
// A GUID text: 38 characters and the terminator.
constexpr uint16_t kExpressionGuidSize = 39;
constexpr uint16_t kBlobDataSize = 8;
constexpr int32_t kBcdKeySize = 8;

// The size of a fixed-size type's value; 0 for the types sized by their declaration and for
// unknown types.
uint16_t FixedValueSize(uint8_t FieldType) {
  switch (FieldType) {
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
      return 2;
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
      return 4;
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
    case kFieldTypeLargeInt:
      return 8;
    case kFieldTypeBcd:
      return static_cast<uint16_t>(kBcdSize);
    default:
      return 0;
  }
}

// Takes 64 bits so that callers can pass the difference of two 32-bit numbers without overflow:
// 2147483647 - (-1) is 2147483648 here, still positive.
int Sign(int64_t Difference) {
  return Difference < 0 ? -1 : (Difference > 0 ? 1 : 0);
}

// The upper case of a wide character under the locale; characters the code page lacks keep
// their value.
char16_t UpperCaseWideChar(uint32_t LocaleId, char16_t Unit) {
  const std::string ansi = WideToAnsi(std::u16string_view(&Unit, 1));
  // A "?" from any other character means that the code page has no match. Going on with it would
  // give all such characters the same key, so the unit is returned as it came, without a case
  // change.
  if (ansi == "?" && Unit != u'?') return Unit;
  char text[2] = {ansi[0], '\0'};
  LocaleUpperCase(LocaleId, text);
  return AnsiToWide(std::string_view(text, 1))[0];
}

// A string value in key form: the text up to its terminator within the value, upper-cased on a
// copy when case is ignored.
void EncodeStringKey(const FieldDescriptor& Field, const uint8_t* Value, uint8_t* Key,
                     int32_t KeySize, uint32_t LocaleId, bool IgnoreCase) {
  const auto* text = reinterpret_cast<const char*>(Value);
  if (Field.SubType() == kSubTypeWideString) {
    // Two bytes a character, up to a zero character; the slot's last byte is the terminator.
    const size_t maxUnits = static_cast<size_t>(KeySize - 1) / 2;
    // A wide string declared with 10 characters has a 21-byte slot, so (21 - 1) / 2 = 10 units are
    // read at most and the last byte stays zero. Units after the zero character are not copied, so
    // leftovers in the record cannot make equal strings differ.
    for (size_t i = 0; i < maxUnits; ++i) {
      char16_t unit = static_cast<char16_t>(ReadLE<uint16_t>(Value + i * 2));
      if (unit == 0) break;
      if (IgnoreCase) unit = UpperCaseWideChar(LocaleId, unit);
      WriteLE<uint16_t>(Key + i * 2, unit);
    }
    return;
  }
  // The search ends one byte before the slot does. A value of 11 bytes without a terminator
  // therefore yields 10 characters, and the key still ends in a zero byte.
  const size_t length = std::find(text, text + KeySize - 1, '\0') - text;
  std::memcpy(Key, text, length);
  if (IgnoreCase) {
    // LocaleUpperCase changes terminated text in place, so it gets a copy with its own terminator;
    // the record's bytes must stay as they are. The result then replaces the text already written
    // to the key.
    std::vector<char> copy(text, text + length);
    copy.push_back('\0');
    LocaleUpperCase(LocaleId, copy.data());
    std::memcpy(Key, copy.data(), length);
  }
}

}  // namespace

std::string FieldTypeName(uint8_t FieldType) {
  switch (FieldType) {
    case kFieldTypeString:
      return "String";
    case kFieldTypeDate:
      return "Date";
    case kFieldTypeBlob:
      return "BLOB";
    case kFieldTypeBoolean:
      return "Boolean";
    case kFieldTypeSmallInt:
      return "SmallInt";
    case kFieldTypeInteger:
      return "Integer";
    case kFieldTypeFloat:
      return "Float";
    case kFieldTypeBcd:
      return "BCD";
    case kFieldTypeBytes:
      return "Bytes";
    case kFieldTypeTime:
      return "Time";
    case kFieldTypeTimestamp:
      return "Timestamp";
    case kFieldTypeWord:
      return "Word";
    case kFieldTypeVarBytes:
      return "VarBytes";
    case kFieldTypeLargeInt:
      return "LargeInt";
    default:
      return std::string();
  }
}

void SetFieldDataSize(FieldDescriptor& Field) {
  const uint16_t size = Field.Size();
  switch (Field.FieldType()) {
    case kFieldTypeString:
      // A declared size of 20 gives 21 bytes, or 41 for a wide string.
      Field.SetDataSize(
          static_cast<uint16_t>(Field.SubType() == kSubTypeWideString ? size * 2 + 1 : size + 1));
      return;
    case kFieldTypeBlob:
      Field.SetDataSize(kBlobDataSize);
      return;
    default: {
      const uint16_t fixed = FixedValueSize(Field.FieldType());
      // 0 from FixedValueSize means that the type has no size of its own, which is how bytes and
      // varbytes get their declared size here.
      Field.SetDataSize(fixed != 0 ? fixed : size);
      return;
    }
  }
}

void SetFieldDataDecimals(FieldDescriptor& Field) {
  Field.SetScale(Field.Decimals());
}

uint16_t ExpressionTypeSize(uint8_t FieldType, uint8_t SubType) {
  switch (FieldType) {
    case kFieldTypeString:
      return SubType == kSubTypeGuid ? kExpressionGuidSize : kExpressionStringSize;
    case kFieldTypeBlob:
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      return kExpressionStringSize;
    default:
      return FixedValueSize(FieldType);
  }
}

int32_t FieldKeySize(const FieldDescriptor& Field) {
  return Field.FieldType() == kFieldTypeBcd ? kBcdKeySize : Field.DataSize();
}

void EncodeKeyField(const FieldDescriptor& Field, const uint8_t* Value, uint8_t* Key,
                    uint32_t LocaleId, bool IgnoreCase) {
  // A descriptor comes from a file or a frame: a fixed-size type whose data size is another would
  // make the value read, or the key written, run past its slot.
  const uint16_t fixed = FixedValueSize(Field.FieldType());
  // Runs before the slot is cleared, so a refused field leaves the key untouched. An Integer field
  // with a data size of 2, for example, would have four bytes read from a two-byte value.
  if (fixed != 0 && Field.DataSize() != fixed)
    throw ERangeError("Invalid data size " + std::to_string(Field.DataSize()) + " of a " +
                      FieldTypeName(Field.FieldType()) + " field");
  const int32_t keySize = FieldKeySize(Field);
  // Key[0] is the null flag; it is neither read nor written here, so setting it is left to the
  // caller.
  uint8_t* slot = Key + 1;
  // Trailing-zero key compression relies on the unused rest of the slot being zero.
  std::memset(slot, 0, static_cast<size_t>(keySize));
  switch (Field.FieldType()) {
    case kFieldTypeString:
      // With a data size of 0 the slot has no room for a terminator, and the search limit in
      // EncodeStringKey, KeySize - 1, would lie before the text.
      if (keySize > 0) EncodeStringKey(Field, Value, slot, keySize, LocaleId, IgnoreCase);
      return;
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
      EncodeIntegerKey(ReadLE<int32_t>(Value), slot);
      return;
    case kFieldTypeSmallInt:
      EncodeSmallIntKey(ReadLE<int16_t>(Value), slot);
      return;
    case kFieldTypeBoolean:
    case kFieldTypeWord:
      EncodeWordKey(ReadLE<uint16_t>(Value), slot);
      return;
    case kFieldTypeLargeInt:
      EncodeLargeIntKey(ReadLE<int64_t>(Value), slot);
      return;
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
      EncodeFloatKey(ReadLE<double>(Value), slot);
      return;
    case kFieldTypeBcd:
      // Both conversions finish before the encoder is called, so when one raises, the slot is
      // already zeroed but holds no part of the value.
      EncodeCurrencyKey(BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Value, kBcdSize))),
                        slot);
      return;
    default:
      // Reached by types without a key encoder, such as bytes and varbytes: they are copied as
      // stored, over the whole data size.
      std::memcpy(slot, Value, static_cast<size_t>(keySize));
      return;
  }
}

bool IsValidFieldValueText(const std::string& Text, uint8_t FieldType) {
  if (Text.empty()) return true;
  const bool currentDate = SameText(Text, "CURRENT_DATE");
  const bool currentTime = SameText(Text, "CURRENT_TIME");
  switch (FieldType) {
    case kFieldTypeDate:
      return currentDate || IsCanonicalDateText(Text);
    case kFieldTypeTime:
      return currentTime || IsCanonicalTimeText(Text);
    case kFieldTypeTimestamp:
      // A timestamp also takes a date or a time alone, so the tests of both other types are
      // repeated here.
      return SameText(Text, "CURRENT_TIMESTAMP") || currentDate || currentTime ||
             IsCanonicalDateText(Text) || IsCanonicalDateTimeText(Text) ||
             IsCanonicalTimeText(Text);
    case kFieldTypeBoolean:
      return IsBooleanText(Text);
    case kFieldTypeFloat:
      return IsFloatText(Text);
    case kFieldTypeBcd:
      return IsCurrencyText(Text);
    case kFieldTypeSmallInt:
      return IsSmallIntText(Text);
    case kFieldTypeWord:
      return IsWordText(Text);
    case kFieldTypeInteger:
      return IsIntegerText(Text);
    case kFieldTypeLargeInt:
      return IsLargeIntText(Text);
    default:
      return true;
  }
}

// ---- Comparers ----------------------------------------------------------------------------------

int CompareIntegers(int32_t A, int32_t B) {
  return Sign(int64_t{A} - B);
}

int CompareTableName(const std::string& TableName, const std::string& Name) {
  return CompareShortText(Trim(TableName), Trim(Name));
}

int CompareKeyEntry(IDataCursor& Cursor, const void* EntryKey, const void* Key, int32_t KeySize) {
  // Only the sign of the cursor's answer is used, so its size does not matter.
  return SignOf(Cursor.CompareKeys(EntryKey, Key, KeySize));
}

int CompareBufferUnit(int32_t BufferUnit, int32_t Unit) {
  return Sign(int64_t{BufferUnit} - Unit);
}

int CompareTableLockSlot(const IDataTable& A, const IDataTable& B) {
  const bool aHasSlot = A.GetTableLocks() != nullptr;
  const bool bHasSlot = B.GetTableLocks() != nullptr;
  // With a slot on one side only, the flags decide: 0 - 1 = -1 puts the table without one first.
  // Two tables without slots compare equal. Slot numbers are read only when both tables have their
  // locks.
  if (!aHasSlot || !bHasSlot) return Sign(int64_t{aHasSlot} - bHasSlot);
  return Sign(int64_t{A.GetLockSlotNumber()} - B.GetLockSlotNumber());
}

int CompareFileName(const std::string& FileName, const std::string& Name) {
  return SignOf(AnsiCompareText(Trim(FileName), Trim(Name)));
}

int CompareRegionStart(int64_t RegionStart, int64_t Offset) {
  // Compared directly, since the difference of two 64-bit offsets could overflow and there is no
  // wider type to hold it, as there is in CompareIntegers.
  return RegionStart < Offset ? -1 : (RegionStart > Offset ? 1 : 0);
}

int CompareLocaleChars(uint32_t LocaleId, char A, char B) {
  return LocaleCompareChar(LocaleId, A, B);
}

int CompareLocaleNames(const TDataLocale& A, const TDataLocale& B) {
  const int result = CompareStringA(LOCALE_USER_DEFAULT, 0, A.Name(), B.Name());
  // CompareStringA returns 1, 2 or 3, and taking off CSTR_EQUAL (2) gives -1, 0 or 1. It returns 0
  // on failure, which would turn into -2 and sort wrongly, so a plain comparison of the names
  // decides then.
  return result == 0 ? SignOf(CompareStr(A.Name(), B.Name())) : result - CSTR_EQUAL;
}

}  // namespace tablestore
