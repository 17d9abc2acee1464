// The 768-byte field descriptor: the one layout in which the whole table store describes a
// field, in the data file's header, in table creation and restructuring, in SQL result tables,
// in custom-function parameters and on the wire.
//
// The descriptor is held as its bytes, and each item is read and written at its offset,
// little-endian, so that what is stored is exactly the layout and nothing else. A descriptor
// read from a file or a frame is untrusted: the text getters never read past an item, whatever
// its length byte says.
//
// A plain value; copy it freely. Not shared between threads unless read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tablestore {

// Engine field types: the type byte of a descriptor.
constexpr uint8_t kFieldTypeString = 1;
constexpr uint8_t kFieldTypeDate = 2;
constexpr uint8_t kFieldTypeBlob = 3;
constexpr uint8_t kFieldTypeBoolean = 4;
constexpr uint8_t kFieldTypeSmallInt = 5;
constexpr uint8_t kFieldTypeInteger = 6;
constexpr uint8_t kFieldTypeFloat = 7;
constexpr uint8_t kFieldTypeBcd = 8;
constexpr uint8_t kFieldTypeBytes = 9;
constexpr uint8_t kFieldTypeTime = 10;
constexpr uint8_t kFieldTypeTimestamp = 11;
constexpr uint8_t kFieldTypeWord = 12;
constexpr uint8_t kFieldTypeVarBytes = 15;
constexpr uint8_t kFieldTypeLargeInt = 18;

// String sub-types: fixed length (trailing blanks kept), two bytes per character, GUID text.
constexpr uint8_t kSubTypeFixedChar = 31;
constexpr uint8_t kSubTypeWideString = 32;
constexpr uint8_t kSubTypeGuid = 50;
// Other sub-types: a BCD amount of money, a BLOB of text (memo) or of a picture, an integer the
// table numbers itself (auto-increment).
constexpr uint8_t kSubTypeMoney = 21;
constexpr uint8_t kSubTypeMemo = 22;
constexpr uint8_t kSubTypeGraphic = 26;
constexpr uint8_t kSubTypeAutoInc = 29;

// The largest size of a string field (bytes), of a wide one (characters), and of a bytes field.
constexpr uint16_t kMaxStringSize = 512;
constexpr uint16_t kMaxWideStringSize = 256;

// The case a string field's values are turned to when written (its char-case byte).
constexpr uint8_t kCharCaseNoChange = 0;
constexpr uint8_t kCharCaseLower = 1;
constexpr uint8_t kCharCaseUpper = 2;

// Field numbers of the two system fields.
constexpr int16_t kRecordIdFieldNumber = -1;
constexpr int16_t kRecordHashFieldNumber = -2;

class FieldDescriptor {
 public:
  static constexpr size_t kSize = 768;
  static constexpr size_t kMaxNameLength = 60;
  static constexpr size_t kMaxDescriptionLength = 100;
  // Minimum, maximum and default value texts.
  static constexpr size_t kMaxValueTextLength = 100;
  // The origin texts.
  static constexpr size_t kMaxOriginLength = 100;

  // Every byte zero.
  FieldDescriptor() = default;

  // The descriptor in the given bytes (the first 768 of them). Raises ERangeError when fewer
  // are given.
  static FieldDescriptor FromBytes(std::span<const uint8_t> Bytes);

  std::span<uint8_t, kSize> Bytes() { return bytes_; }
  std::span<const uint8_t, kSize> Bytes() const { return bytes_; }

  // 1 to the field count in a table; kRecordIdFieldNumber, kRecordHashFieldNumber.
  int16_t FieldNumber() const { return static_cast<int16_t>(Word(kFieldNumberOffset)); }
  void SetFieldNumber(int16_t Value);
  std::string Name() const;
  // Texts keep at most their item's number of characters.
  void SetName(const std::string& Value);
  std::string Description() const;
  void SetDescription(const std::string& Value);
  uint8_t FieldType() const { return bytes_[164]; }
  void SetFieldType(uint8_t Value) { bytes_[164] = Value; }
  uint8_t SubType() const { return bytes_[165]; }
  void SetSubType(uint8_t Value) { bytes_[165] = Value; }
  // The declared size: characters of a string, bytes of a byte field, 0 for other types.
  uint16_t Size() const;
  void SetSize(uint16_t Value);
  // The declared decimals of a BCD field.
  uint8_t Decimals() const { return bytes_[168]; }
  void SetDecimals(uint8_t Value) { bytes_[168] = Value; }
  // Computed: bytes of the value in the record.
  uint16_t DataSize() const { return Word(kDataSizeOffset); }
  void SetDataSize(uint16_t Value);
  // Computed: a copy of the declared decimals.
  uint8_t Scale() const { return bytes_[171]; }
  void SetScale(uint8_t Value) { bytes_[171] = Value; }
  // Computed: offset of the field's slot (presence byte, then the value) in the record.
  uint16_t Offset() const { return Word(kSlotOffset); }
  void SetOffset(uint16_t Value);
  bool Required() const { return bytes_[174] != 0; }
  void SetRequired(bool Value) { bytes_[174] = Value ? 1 : 0; }
  // 0 unchanged, 1 lower case, 2 upper case.
  uint8_t CharCase() const { return bytes_[175]; }
  void SetCharCase(uint8_t Value) { bytes_[175] = Value; }
  std::string MinValue() const;
  void SetMinValue(const std::string& Value);
  std::string MaxValue() const;
  void SetMaxValue(const std::string& Value);
  std::string DefaultValue() const;
  void SetDefaultValue(const std::string& Value);
  // 0 none, 1 to 9 (BLOB fields).
  uint8_t CompressionLevel() const { return bytes_[479]; }
  void SetCompressionLevel(uint8_t Value) { bytes_[479] = Value; }
  // A computed column of an SQL result table, which takes no room in the stored record.
  bool Calculated() const { return bytes_[480] != 0; }
  void SetCalculated(bool Value) { bytes_[480] = Value ? 1 : 0; }
  // An internal column of an SQL result table that is not shown as a field.
  bool Hidden() const { return bytes_[485] != 0; }
  void SetHidden(bool Value) { bytes_[485] = Value ? 1 : 0; }
  // Where a cursor's field comes from: the table name, "." and the field name; the field's
  // number there; the database (its directory, or its name on a server). Kept by the cursor in
  // its own copies of the descriptors.
  std::string OriginText() const;
  void SetOriginText(const std::string& Value);
  int16_t OriginFieldNumber() const;
  void SetOriginFieldNumber(int16_t Value);
  std::string OriginDatabase() const;
  void SetOriginDatabase(const std::string& Value);

  bool operator==(const FieldDescriptor&) const = default;

 private:
  // The items read for every field value a record gives or takes are read here, inline.
  static constexpr size_t kFieldNumberOffset = 0;
  static constexpr size_t kDataSizeOffset = 169;
  static constexpr size_t kSlotOffset = 172;

  // A little-endian word at Offset.
  uint16_t Word(size_t Offset) const {
    return static_cast<uint16_t>(bytes_[Offset] | (bytes_[Offset + 1] << 8));
  }
  void SetWord(size_t Offset, uint16_t Value);
  // A text item of Capacity characters at Offset: a length byte, then the characters.
  std::string Text(size_t Offset, size_t Capacity) const;
  void SetText(size_t Offset, size_t Capacity, const std::string& Value);

  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace tablestore
