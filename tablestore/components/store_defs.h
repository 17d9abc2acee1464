// Field and index definitions of the table store's datasets: the mapping between the platform's
// field types and the engine's data type and sub-type, the size rules, the table component's
// own definition collections (TStoreFieldDefs, TStoreIndexDefs), and the conversions between
// definitions and the engine's 768-byte field and index descriptors.
//
// The collections belong to their dataset; their items to the collection. Not thread-safe.
// Misuse raises EDatabaseError with the texts of platform/data/db_consts.h and store_consts.h;
// a failed Add leaves no item behind. Descriptors read from a cursor are trusted to be the
// engine's own, yet every text and count read from them stays within its item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/field_defs.h"
#include "platform/data/index_defs.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/index_descriptor.h"

namespace tablestore {

// The case conversion the engine applies to a column, as the field descriptor stores it.
enum TFieldCharCase : uint8_t {
  fcNoChange = kCharCaseNoChange,
  fcLowerCase = kCharCaseLower,
  fcUpperCase = kCharCaseUpper
};
// Key compression of an index, as the index descriptor stores it.
enum TIndexCompression : uint8_t {
  icNone = kKeyCompressionNone,
  icDuplicateByte = kKeyCompressionLeading,
  icTrailingByte = kKeyCompressionTrailing,
  icFull = kKeyCompressionBoth
};

// The engine's type and sub-type of a platform field type.
struct TEngineFieldType {
  uint8_t Type = 0;
  uint8_t SubType = 0;
};
TEngineFieldType EngineFieldType(TFieldType DataType);
// The Size that setting DataType gives a definition.
int32_t DefaultFieldSize(TFieldType DataType);
// The platform type of an engine column: by the type, refined by the sub-type.
TFieldType FieldTypeOfEngine(uint8_t Type, uint8_t SubType);
// Texts 1 to 512, BCD at most 32, every other type 0; otherwise "Invalid field size".
void ValidateFieldSize(TFieldType DataType, int32_t Size);

// What a field descriptor says of a column, in the definitions' terms.
struct TFieldDefValues {
  int32_t FieldNo = 0;
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;
  // A computed column of an SQL result: its value comes from its expression.
  bool ReadOnly = false;
};
TFieldDefValues FieldDescriptorToDef(const FieldDescriptor& Descriptor);
// The descriptor of a column; FieldNo is the effective number. Texts are cut to their items.
FieldDescriptor BuildFieldDescriptor(const TFieldDefValues& Values);

// One column the table component describes.
class TStoreFieldDef : public TNamedItem {
 public:
  // The number given; 0 when none was given.
  int32_t FieldNo() const { return fieldNo_; }
  void SetFieldNo(int32_t Value) { fieldNo_ = Value; }
  // FieldNo when above 0, else the position + 1.
  int32_t EffectiveFieldNo() const;
  TFieldType DataType() const { return dataType_; }
  // Stores the type and gives Size its default.
  void SetDataType(TFieldType Value);
  int32_t Size() const { return size_; }
  // Checked against the type when both are non-zero; a refused size is not stored.
  void SetSize(int32_t Value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool Value);
  const std::string& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(const std::string& Value) { defaultValue_ = Value; }
  const std::string& MinValue() const { return minValue_; }
  void SetMinValue(const std::string& Value) { minValue_ = Value; }
  const std::string& MaxValue() const { return maxValue_; }
  void SetMaxValue(const std::string& Value) { maxValue_ = Value; }
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& Value) { description_ = Value; }
  TFieldCharCase CharCase() const { return charCase_; }
  void SetCharCase(TFieldCharCase Value) { charCase_ = Value; }
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t Value) { compression_ = Value; }
  TFieldDefValues Values() const;

  // From a platform TFieldDef (number, name, type, size, attributes) or a TStoreFieldDef (all).
  void Assign(TPersistent* Source) override;

 protected:
  // Into a platform TFieldDef.
  void AssignTo(TPersistent* Dest) override;

 private:
  int32_t fieldNo_ = 0;
  int32_t size_ = 0;
  TFieldType dataType_ = ftUnknown;
  TFieldAttributes attributes_;
  std::string defaultValue_;
  std::string minValue_;
  std::string maxValue_;
  std::string description_;
  TFieldCharCase charCase_ = fcNoChange;
  uint8_t compression_ = 0;
};

class TStoreFieldDefs : public TDefCollection {
 public:
  explicit TStoreFieldDefs(TDataSet* ADataSet);

  TStoreFieldDef* GetItem(int32_t Index) const;
  // An empty name raises "Field name missing"; a property that cannot be set frees the item.
  TStoreFieldDef* Add(int32_t FieldNo, const std::string& Name, TFieldType DataType, int32_t Size,
                      bool Required, const std::string& DefaultValue = {},
                      const std::string& MinValue = {}, const std::string& MaxValue = {},
                      const std::string& Description = {}, TFieldCharCase CharCase = fcNoChange,
                      uint8_t Compression = 0);
  // Raises "Field '%s' not found".
  TStoreFieldDef* Find(const std::string& Name) const;
  // Hands the updated flag to the dataset's platform definitions and brings those up to date.
  void Update();

 protected:
  using TDefCollection::Update;
};

// One index the table component describes.
class TStoreIndexDef : public TNamedItem {
 public:
  // Empty while ixExpression is set.
  std::string Fields() const;
  void SetFields(const std::string& Value);
  const std::string& DescFields() const { return descFields_; }
  // A non-empty text sets ixDescending, an empty one clears it.
  void SetDescFields(const std::string& Value);
  TIndexOptions Options() const { return options_; }
  // ixDescending with no descending fields makes every field descending.
  void SetOptions(TIndexOptions Value);
  TIndexCompression Compression() const { return compression_; }
  void SetCompression(TIndexCompression Value) { compression_ = Value; }

  void Assign(TPersistent* Source) override;

 protected:
  // "<Primary>" for an unnamed primary index.
  std::string GetDisplayName() const override;
  void AssignTo(TPersistent* Dest) override;

 private:
  std::string fields_;
  std::string descFields_;
  TIndexOptions options_;
  TIndexCompression compression_ = icNone;
};

class TStoreIndexDefs : public TDefCollection {
 public:
  explicit TStoreIndexDefs(TDataSet* ADataSet);

  TStoreIndexDef* GetItem(int32_t Index) const;
  // A name already present raises "Duplicate index name '%s'".
  TStoreIndexDef* Add(const std::string& Name, const std::string& Fields,
                      TIndexCompression Compression = icNone, const std::string& DescFields = {},
                      TIndexOptions Options = {});
  // Raises "Index '%s' not found".
  TStoreIndexDef* Find(const std::string& Name) const;
  // The index over exactly Fields, else the first whose fields begin with Fields followed by
  // ";" or their end (ignoring case); never a descending or expression index; with
  // CaseInsensitive only case-insensitive ones. Nil when none.
  TStoreIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // Raises "No index for fields '%s'".
  TStoreIndexDef* FindIndexForFields(const std::string& Fields);
  // Brings the definitions up to date through the dataset.
  void Update();

 protected:
  using TDefCollection::Update;
};

// The descriptor of an index. Field names resolve through FieldDefs ("RecordID" -1, "RecordHash"
// -2; an unknown name raises "Field '%s' not found"); at most 128 names count.
IndexDescriptor BuildIndexDescriptor(const std::string& Name, bool FullText,
                                     TIndexCompression Compression, const std::string& DescFields,
                                     TIndexOptions Options, const std::string& Fields,
                                     const TStoreFieldDefs& FieldDefs);

// What an index descriptor says, in the definitions' terms.
struct TIndexDefValues {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  TIndexOptions Options;
  TIndexCompression Compression = icNone;
};
// Slot 0 is the primary index. Field number n names the n-th column of FieldNames; a number
// past them is left out.
TIndexDefValues IndexDescriptorToDef(const IndexDescriptor& Descriptor, int32_t Slot,
                                     const std::vector<std::string>& FieldNames);

}  // namespace tablestore
