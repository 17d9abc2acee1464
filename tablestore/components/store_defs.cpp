/*
 * Translates field and index definitions between engine descriptors, the platform's definition
 * items and the store's own items, which also carry limits, descriptions and compression. Type
 * tables serve both directions, but several platform types share one engine type, so a type does
 * not always survive the round trip. Descriptors are read into plain value structs and built from
 * such values or from separate arguments. Index descriptors refer to fields by number, so building
 * one needs field definitions that already hold the named fields. The collections' Update methods
 * work on the dataset's platform definitions.
 */
#include "tablestore/components/store_defs.h"

#include <array>

#include "platform/data/collection_update.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"

namespace tablestore {

namespace {

// DefaultSize is in the unit the platform uses for the type's size: a length for strings and
// bytes, but decimal places for ftBCD.
struct TTypeEntry {
  TEngineFieldType Engine;
  int32_t DefaultSize;
};

// Indexed by TFieldType.
constexpr std::array<TTypeEntry, kFieldTypeCount> kTypeTable = {{
    {{0, 0}, 0},                                   // ftUnknown
    {{kFieldTypeString, 0}, 20},                   // ftString
    {{kFieldTypeSmallInt, 0}, 0},                  // ftSmallint
    {{kFieldTypeInteger, 0}, 0},                   // ftInteger
    {{kFieldTypeWord, 0}, 0},                      // ftWord
    {{kFieldTypeBoolean, 0}, 0},                   // ftBoolean
    {{kFieldTypeFloat, 0}, 0},                     // ftFloat
    {{kFieldTypeFloat, kSubTypeMoney}, 0},         // ftCurrency
    {{kFieldTypeBcd, 0}, 4},                       // ftBCD
    {{kFieldTypeDate, 0}, 0},                      // ftDate
    {{kFieldTypeTime, 0}, 0},                      // ftTime
    {{kFieldTypeTimestamp, 0}, 0},                 // ftDateTime
    {{kFieldTypeBytes, 0}, 16},                    // ftBytes
    {{kFieldTypeVarBytes, 0}, 16},                 // ftVarBytes
    {{kFieldTypeInteger, kSubTypeAutoInc}, 0},     // ftAutoInc
    {{kFieldTypeBlob, 0}, 0},                      // ftBlob
    {{kFieldTypeBlob, kSubTypeMemo}, 0},           // ftMemo
    {{kFieldTypeBlob, kSubTypeGraphic}, 0},        // ftGraphic
    {{kFieldTypeBlob, kSubTypeMemo}, 0},           // ftFmtMemo
    {{kFieldTypeBlob, 0}, 0},                      // ftParadoxOle
    {{kFieldTypeBlob, 0}, 0},                      // ftDBaseOle
    {{kFieldTypeBlob, 0}, 0},                      // ftTypedBinary
    {{17, 0}, 0},                                  // ftCursor
    {{kFieldTypeString, kSubTypeFixedChar}, 20},   // ftFixedChar
    {{kFieldTypeString, kSubTypeWideString}, 20},  // ftWideString
    {{kFieldTypeLargeInt, 0}, 0},                  // ftLargeint
    {{20, 0}, 0},                                  // ftADT
    {{21, 0}, 10},                                 // ftArray
    {{22, 0}, 0},                                  // ftReference
    {{23, 0}, 0},                                  // ftDataSet
    {{kFieldTypeBlob, 0}, 0},                      // ftOraBlob
    {{kFieldTypeBlob, 0}, 0},                      // ftOraClob
    {{0, 0}, 0},                                   // ftVariant
    {{0, 0}, 0},                                   // ftInterface
    {{0, 0}, 0},                                   // ftIDispatch
    {{kFieldTypeString, kSubTypeGuid}, 38},        // ftGuid
}};

// The platform type of each engine type 0 to 23, before the sub-type refines it.
constexpr std::array<TFieldType, 24> kEngineTypes = {
    ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean, ftSmallint, ftInteger,   ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,   ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet};

// BLOB sub-types 22 to 36.
constexpr std::array<TFieldType, 15> kBlobSubTypes = {ftMemo, ftBlob, ftMemo, ftBlob, ftGraphic,
                                                      ftBlob, ftBlob, ftBlob, ftBlob, ftBlob,
                                                      ftBlob, ftMemo, ftBlob, ftBlob, ftBlob};

// These two names stand for key parts that are not in the field definitions. IndexFieldNumber
// turns them into reserved numbers and IndexDescriptorToDef turns the numbers back, so both
// directions must share the same spelling.
constexpr const char* kRecordIdName = "RecordID";
constexpr const char* kRecordHashName = "RecordHash";
// Caps the key in both directions. The count is stored as a uint8_t, so a higher cap must stay
// within 255.
constexpr size_t kMaxIndexFields = 128;

bool ValidType(TFieldType Type) {
  return static_cast<int>(Type) < kFieldTypeCount;
}

}  // namespace

// Not reversible for every type: ftBlob, ftParadoxOle and ftOraBlob give the same pair, so the
// descriptor no longer tells them apart. A type outside the table gives a value-initialised pair.
TEngineFieldType EngineFieldType(TFieldType DataType) {
  return ValidType(DataType) ? kTypeTable[DataType].Engine : TEngineFieldType{};
}

// Zero means either that the type takes no size or that it has no table row.
int32_t DefaultFieldSize(TFieldType DataType) {
  return ValidType(DataType) ? kTypeTable[DataType].DefaultSize : 0;
}

// Picks a base type by engine type, then lets the sub-type refine it. A BLOB of sub-type 26 reads
// entry 26 - 22 = 4 and becomes ftGraphic, while one of sub-type 40 is outside the table and keeps
// the base. Engine types past the table give ftUnknown.
TFieldType FieldTypeOfEngine(uint8_t Type, uint8_t SubType) {
  if (Type >= kEngineTypes.size()) return ftUnknown;
  const TFieldType base = kEngineTypes[Type];
  switch (Type) {
    case kFieldTypeString:
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      if (SubType == kSubTypeFixedChar) return ftFixedChar;
      if (SubType == kSubTypeWideString) return ftWideString;
      if (SubType == kSubTypeGuid) return ftGuid;
      return base;
    case kFieldTypeBlob:
      if (SubType >= 22 && SubType <= 36) return kBlobSubTypes[SubType - 22u];
      return base;
    case kFieldTypeInteger:
      return SubType == kSubTypeAutoInc ? ftAutoInc : base;
    case kFieldTypeFloat:
      return SubType == kSubTypeMoney ? ftCurrency : base;
    default:
      return base;
  }
}

// Size is a length of 1 to 512 for strings and bytes and 0 to 32 decimal places for ftBCD. Every
// other type must have 0, so ftInteger with a size of 4 raises.
void ValidateFieldSize(TFieldType DataType, int32_t Size) {
  bool valid;
  switch (DataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      valid = Size >= 1 && Size <= 512;
      break;
    case ftBCD:
      valid = Size >= 0 && Size <= 32;
      break;
    default:
      valid = Size == 0;
  }
  if (!valid) DatabaseError(SInvalidFieldSize);
}

TFieldDefValues FieldDescriptorToDef(const FieldDescriptor& Descriptor) {
  TFieldDefValues values;
  values.FieldNo = Descriptor.FieldNumber();
  values.Name = Descriptor.Name();
  values.DataType = FieldTypeOfEngine(Descriptor.FieldType(), Descriptor.SubType());
  // Size takes its meaning from the engine type: a BCD field with 2 decimals gets Size 2, not its
  // storage length. Types not listed keep the struct's initial Size.
  switch (Descriptor.FieldType()) {
    case kFieldTypeString:
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      values.Size = Descriptor.Size();
      break;
    case kFieldTypeBcd:
      values.Size = Descriptor.Decimals();
      break;
    default:
      break;
  }
  values.Required = Descriptor.Required();
  values.DefaultValue = Descriptor.DefaultValue();
  values.MinValue = Descriptor.MinValue();
  values.MaxValue = Descriptor.MaxValue();
  values.Description = Descriptor.Description();
  // The cast relies on TFieldCharCase using the engine's numbering. BuildFieldDescriptor casts the
  // other way, so renumbering the enum would change the meaning of stored fields.
  values.CharCase = static_cast<TFieldCharCase>(Descriptor.CharCase());
  values.Compression = Descriptor.CompressionLevel();
  values.ReadOnly = Descriptor.Calculated();
  return values;
}

// Builds the descriptor without checking the values. Field number, size and decimals are narrowed
// to 16, 16 and 8 bits, so callers must bring values that fit; the limits of ValidateFieldSize do.
// ReadOnly is not carried over.
FieldDescriptor BuildFieldDescriptor(const TFieldDefValues& Values) {
  FieldDescriptor descriptor;
  descriptor.SetName(Values.Name);
  descriptor.SetFieldNumber(static_cast<int16_t>(Values.FieldNo));
  const TEngineFieldType engine = EngineFieldType(Values.DataType);
  descriptor.SetFieldType(engine.Type);
  descriptor.SetSubType(engine.SubType);
  switch (Values.DataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
      descriptor.SetSize(static_cast<uint16_t>(Values.Size));
      break;
    case ftGuid:
      // The length is fixed whatever Values.Size says: 32 hex digits, 4 hyphens and 2 braces make
      // 38.
      descriptor.SetSize(38);
      break;
    case ftBCD:
      descriptor.SetDecimals(static_cast<uint8_t>(Values.Size));
      break;
    default:
      break;
  }
  descriptor.SetRequired(Values.Required);
  descriptor.SetDefaultValue(Values.DefaultValue);
  descriptor.SetMinValue(Values.MinValue);
  descriptor.SetMaxValue(Values.MaxValue);
  descriptor.SetDescription(Values.Description);
  descriptor.SetCharCase(static_cast<uint8_t>(Values.CharCase));
  descriptor.SetCompressionLevel(Values.Compression);
  return descriptor;
}

// ---- TStoreFieldDef ---------------------------------------------------------------------------

int32_t TStoreFieldDef::EffectiveFieldNo() const {
  // Without a positive number of its own, a definition is numbered by its place: the third item
  // has Index 2 and gets 3. Such a number changes when the items are reordered.
  return fieldNo_ > 0 ? fieldNo_ : Index() + 1;
}

// Replaces the size with the type's default, so a size of one's own has to be set after the type.
void TStoreFieldDef::SetDataType(TFieldType Value) {
  dataType_ = Value;
  size_ = DefaultFieldSize(Value);
  Changed(false);
}

void TStoreFieldDef::SetSize(int32_t Value) {
  // Zero passes for every type, even for strings, where ValidateFieldSize would refuse it. While
  // the type is still ftUnknown there is no limit to check against.
  if (dataType_ != ftUnknown && Value != 0) ValidateFieldSize(dataType_, Value);
  size_ = Value;
  Changed(false);
}

void TStoreFieldDef::SetAttributes(TFieldAttributes Value) {
  attributes_ = Value;
  Changed(false);
}

void TStoreFieldDef::SetRequired(bool Value) {
  // Works on a copy and hands it to SetAttributes, so the other attributes survive and the change
  // is announced from one place.
  TFieldAttributes attributes = attributes_;
  if (Value) {
    attributes.Include(faRequired);
  } else {
    attributes.Exclude(faRequired);
  }
  SetAttributes(attributes);
}

TFieldDefValues TStoreFieldDef::Values() const {
  // Filled by position, so this list must follow the member order of TFieldDefValues. Members left
  // out, such as ReadOnly, keep their initial values.
  return TFieldDefValues{EffectiveFieldNo(), Name(),        dataType_,   size_,
                         Required(),         defaultValue_, minValue_,   maxValue_,
                         description_,       charCase_,     compression_};
}

// A store definition is copied whole. A platform definition has no default, limits, description,
// case or compression, so those keep what this item held before. Other sources go to the base
// class.
void TStoreFieldDef::Assign(TPersistent* Source) {
  if (auto* store = dynamic_cast<TStoreFieldDef*>(Source)) {
    auto copy = [&] {
      // Takes the effective number, so a number that came from the source's place becomes fixed in
      // the copy. A source without a number at Index 2 gives 3, wherever the copy stands.
      fieldNo_ = store->EffectiveFieldNo();
      SetName(store->Name());
      // Written straight to the members: SetDataType would put the default size in place, and each
      // setter would announce its own change.
      dataType_ = store->dataType_;
      size_ = store->size_;
      attributes_ = store->attributes_;
      defaultValue_ = store->defaultValue_;
      minValue_ = store->minValue_;
      maxValue_ = store->maxValue_;
      description_ = store->description_;
      charCase_ = store->charCase_;
      compression_ = store->compression_;
      Changed(false);
    };
    WithinItemUpdate(*this, copy);
    return;
  }
  if (auto* platform = dynamic_cast<TFieldDef*>(Source)) {
    auto copy = [&] {
      fieldNo_ = platform->FieldNo();
      SetName(platform->Name());
      dataType_ = platform->DataType();
      size_ = platform->Size();
      attributes_ = platform->Attributes();
      Changed(false);
    };
    WithinItemUpdate(*this, copy);
    return;
  }
  TNamedItem::Assign(Source);
}

// Passes on only what a platform definition can hold; limits, default value, description, case and
// compression are lost. Precision, the calculated flag and child definitions are reset so that
// nothing remains from the target's earlier use.
void TStoreFieldDef::AssignTo(TPersistent* Dest) {
  auto* platform = dynamic_cast<TFieldDef*>(Dest);
  if (platform == nullptr) {
    TNamedItem::AssignTo(Dest);
    return;
  }
  auto copy = [&] {
    platform->SetFieldNo(EffectiveFieldNo());
    platform->SetName(Name());
    platform->SetDataType(dataType_);
    platform->SetSize(size_);
    platform->SetPrecision(0);
    platform->SetAttributes(attributes_);
    platform->SetInternalCalcField(false);
    if (platform->HasChildDefs()) platform->ChildDefs().Clear();
  };
  WithinItemUpdate(*platform, copy);
}

// ---- TStoreFieldDefs --------------------------------------------------------------------------

TStoreFieldDefs::TStoreFieldDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, ItemClassOf<TStoreFieldDef>(), "FieldDef") {}

TStoreFieldDef* TStoreFieldDefs::GetItem(int32_t Index) const {
  return static_cast<TStoreFieldDef*>(TCollection::Items(Index));
}

TStoreFieldDef* TStoreFieldDefs::Add(int32_t FieldNo, const std::string& Name, TFieldType DataType,
                                     int32_t Size, bool Required, const std::string& DefaultValue,
                                     const std::string& MinValue, const std::string& MaxValue,
                                     const std::string& Description, TFieldCharCase CharCase,
                                     uint8_t Compression) {
  // Checked before the item is created, so a missing name leaves the collection unchanged.
  if (Name.empty()) DatabaseError(SFieldNameMissing, DataSet());
  return AddFilledItem<TStoreFieldDef>(*this, [&](TStoreFieldDef* Def) {
    Def->SetFieldNo(FieldNo);
    Def->SetName(Name);
    // Type before size: for ftString with Size 50 the size becomes 20 here and 50 in the next
    // call. The other way round the 50 would be lost.
    Def->SetDataType(DataType);
    Def->SetSize(Size);
    Def->SetRequired(Required);
    Def->SetDefaultValue(DefaultValue);
    Def->SetMinValue(MinValue);
    Def->SetMaxValue(MaxValue);
    Def->SetDescription(Description);
    Def->SetCharCase(CharCase);
    Def->SetCompression(Compression);
  });
}

// Raises instead of returning null, which lets IndexFieldNumber use the result without a test.
TStoreFieldDef* TStoreFieldDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TStoreFieldDef*>(TDefCollection::Find(Name));
  if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {Name}, DataSet());
  return def;
}

void TStoreFieldDefs::Update() {
  if (DataSet() == nullptr) return;
  // Hands over this collection's flag first, so the platform collection goes by this one's state,
  // not its own, when it decides whether to read again.
  DataSet()->FieldDefs().SetUpdated(Updated());
  DataSet()->FieldDefs().Update();
}

// ---- TStoreIndexDef ---------------------------------------------------------------------------

std::string TStoreIndexDef::Fields() const {
  // For an expression index fields_ holds the expression text, which must not be taken for a list
  // of field names.
  return options_.Contains(ixExpression) ? std::string() : fields_;
}

void TStoreIndexDef::SetFields(const std::string& Value) {
  // The same text still counts as a change on an expression index, because setting it turns the
  // expression into a field list.
  if (Value == fields_ && !options_.Contains(ixExpression)) return;
  options_.Exclude(ixExpression);
  fields_ = Value;
  Changed(false);
}

// Keeps ixDescending in step with the list: a non-empty list sets the option and an empty one
// clears it.
void TStoreIndexDef::SetDescFields(const std::string& Value) {
  if (Value == descFields_) return;
  if (Value.empty()) {
    options_.Exclude(ixDescending);
  } else {
    options_.Include(ixDescending);
  }
  descFields_ = Value;
  Changed(false);
}

void TStoreIndexDef::SetOptions(TIndexOptions Value) {
  if (Value == options_) return;
  options_ = Value;
  // Descending without a list means the whole key, so fields "A;B" give descending fields "A;B". A
  // list already there is kept.
  if (options_.Contains(ixDescending) && descFields_.empty()) descFields_ = fields_;
  Changed(false);
}

std::string TStoreIndexDef::GetDisplayName() const {
  std::string name = TNamedItem::GetDisplayName();
  if (name.empty() && options_.Contains(ixPrimary)) return "<Primary>";
  return name;
}

void TStoreIndexDef::Assign(TPersistent* Source) {
  auto* store = dynamic_cast<TStoreIndexDef*>(Source);
  auto* platform = dynamic_cast<TIndexDef*>(Source);
  if (store == nullptr && platform == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  auto copy = [&] {
    if (store != nullptr) {
      SetName(store->Name());
      // Copies the raw members, not Fields(), which would lose the text of an expression index.
      // Going past the setters also keeps them from altering the options.
      fields_ = store->fields_;
      descFields_ = store->descFields_;
      options_ = store->options_;
      compression_ = store->compression_;
    } else {
      SetName(platform->Name());
      fields_ = platform->Fields();
      descFields_ = platform->DescFields();
      options_ = platform->Options();
      // A platform index definition has no compression, so any earlier setting is reset.
      compression_ = icNone;
    }
    Changed(false);
  };
  WithinItemUpdate(*this, copy);
}

void TStoreIndexDef::AssignTo(TPersistent* Dest) {
  auto* platform = dynamic_cast<TIndexDef*>(Dest);
  if (platform == nullptr) {
    TNamedItem::AssignTo(Dest);
    return;
  }
  auto copy = [&] {
    platform->SetName(Name());
    platform->SetFields(fields_);
    platform->SetDescFields(descFields_);
    // Comes last so that the target ends with exactly these options, even if setting the lists
    // adjusts them. Compression has no counterpart there and is dropped.
    platform->SetOptions(options_);
  };
  WithinItemUpdate(*platform, copy);
}

// ---- TStoreIndexDefs --------------------------------------------------------------------------

TStoreIndexDefs::TStoreIndexDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, ItemClassOf<TStoreIndexDef>(), "IndexDef") {}

TStoreIndexDef* TStoreIndexDefs::GetItem(int32_t Index) const {
  return static_cast<TStoreIndexDef*>(TCollection::Items(Index));
}

TStoreIndexDef* TStoreIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                     TIndexCompression Compression, const std::string& DescFields,
                                     TIndexOptions Options) {
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {Name}, DataSet());
  return AddFilledItem<TStoreIndexDef>(*this, [&](TStoreIndexDef* Def) {
    Def->SetName(Name);
    Def->SetFields(Fields);
    Def->SetDescFields(DescFields);
    // Has to follow both lists. SetFields removes ixExpression, which this call puts back if asked
    // for, and SetOptions needs the fields in place to fill an empty descending list.
    Def->SetOptions(Options);
    Def->SetCompression(Compression);
  });
}

TStoreIndexDef* TStoreIndexDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TStoreIndexDef*>(TDefCollection::Find(Name));
  if (def == nullptr) DatabaseErrorFmt(SIndexNotFound, {Name}, DataSet());
  return def;
}

// Refreshes the definitions first and returns null if no index fits; FindIndexForFields raises
// instead. Expression indexes enter the search with an empty field list.
TStoreIndexDef* TStoreIndexDefs::GetIndexForFields(const std::string& Fields,
                                                   bool CaseInsensitive) {
  Update();
  const int32_t found = IndexForFields(
      Count(),
      [&](int32_t Index) {
        const TStoreIndexDef* def = GetItem(Index);
        return TIndexFieldsInfo{def->Options(), def->Fields()};
      },
      Fields, CaseInsensitive);
  return found < 0 ? nullptr : GetItem(found);
}

TStoreIndexDef* TStoreIndexDefs::FindIndexForFields(const std::string& Fields) {
  TStoreIndexDef* def = GetIndexForFields(Fields, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, {Fields}, DataSet());
  return def;
}

void TStoreIndexDefs::Update() {
  if (DataSet() == nullptr) return;
  DataSet()->IndexDefs().Update();
}

// ---- Index descriptors ------------------------------------------------------------------------

namespace {

// The reserved names are tested first and without regard to case, so they win over a real field of
// the same name. Any other unknown name raises in Find.
int16_t IndexFieldNumber(const std::string& Name, const TStoreFieldDefs& FieldDefs) {
  if (AnsiCompareText(Name, kRecordIdName) == 0) return kRecordIdFieldNumber;
  if (AnsiCompareText(Name, kRecordHashName) == 0) return kRecordHashFieldNumber;
  return static_cast<int16_t>(FieldDefs.Find(Name)->EffectiveFieldNo());
}

}  // namespace

IndexDescriptor BuildIndexDescriptor(const std::string& Name, bool FullText,
                                     TIndexCompression Compression, const std::string& DescFields,
                                     TIndexOptions Options, const std::string& Fields,
                                     const TStoreFieldDefs& FieldDefs) {
  IndexDescriptor descriptor;
  descriptor.SetName(Name);
  descriptor.SetDescending(Options.Contains(ixDescending));
  descriptor.SetCaseInsensitive(Options.Contains(ixCaseInsensitive));
  descriptor.SetUnique(Options.Contains(ixUnique));
  std::vector<std::string> names = SplitFieldNames(Fields);
  // Names past the 128th are dropped without an error and are not looked up either.
  if (names.size() > kMaxIndexFields) names.resize(kMaxIndexFields);
  std::vector<int16_t> numbers;
  for (const std::string& name : names) numbers.push_back(IndexFieldNumber(name, FieldDefs));
  descriptor.SetFieldCount(static_cast<uint8_t>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) {
    descriptor.SetFieldNumber(static_cast<int32_t>(i), numbers[i]);
  }
  for (const std::string& name : SplitFieldNames(DescFields)) {
    const int16_t number = IndexFieldNumber(name, FieldDefs);
    for (size_t i = 0; i < numbers.size(); ++i) {
      // Compares numbers, not text, so the two lists may differ in letter case. With fields
      // "Name;City" and descending "City", position 1 is marked. A known field outside the key
      // marks nothing, but an unknown name raises.
      if (numbers[i] == number) descriptor.SetFieldDescending(static_cast<int32_t>(i), true);
    }
  }
  descriptor.SetCompression(static_cast<uint8_t>(Compression));
  descriptor.SetNoCounts(FullText);
  return descriptor;
}

TIndexDefValues IndexDescriptorToDef(const IndexDescriptor& Descriptor, int32_t Slot,
                                     const std::vector<std::string>& FieldNames) {
  TIndexDefValues values;
  values.Name = Descriptor.Name();
  // Being primary depends on the slot alone; the descriptor itself does not record it.
  if (Slot == 0) values.Options.Include(ixPrimary);
  if (Descriptor.Descending()) values.Options.Include(ixDescending);
  if (Descriptor.CaseInsensitive()) values.Options.Include(ixCaseInsensitive);
  if (Descriptor.Unique()) values.Options.Include(ixUnique);
  const int32_t count = std::min<int32_t>(Descriptor.FieldCount(), kMaxIndexFields);
  auto append = [](std::string& List, const std::string& Name) {
    if (!List.empty()) List += ';';
    List += Name;
  };
  for (int32_t position = 0; position < count; ++position) {
    const int16_t number = Descriptor.FieldNumber(position);
    std::string name;
    if (number == kRecordIdFieldNumber) {
      name = kRecordIdName;
    } else if (number == kRecordHashFieldNumber) {
      name = kRecordHashName;
    } else if (number >= 1 && static_cast<size_t>(number) <= FieldNames.size()) {
      // Field numbers start at 1, so number 3 reads FieldNames[2]. A number without a name is
      // skipped, and Fields can then list fewer names than the descriptor counts.
      name = FieldNames[static_cast<size_t>(number) - 1];
    } else {
      continue;
    }
    append(values.Fields, name);
    if (Descriptor.FieldDescending(position)) append(values.DescFields, name);
  }
  // Keeps the low two bits, so the enum receives a value from 0 to 3 whatever else the byte holds.
  values.Compression = static_cast<TIndexCompression>(Descriptor.Compression() & 3);
  return values;
}

}  // namespace tablestore
