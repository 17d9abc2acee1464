// TDataSet: the field list, default and persistent fields, binding, field data and the
// calculated fields.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace {

// A zero-filled scratch buffer for a value in the other form (at least one byte). Most such
// values (dates, times, BCD numbers) are a few bytes, so they go on the stack and converting a
// field's value costs no allocation.
class NativeScratch {
 public:
  // Sizes up to 64 use the inline array and 65 or more the heap. A Size of zero or less still
  // gives one zeroed byte.
  explicit NativeScratch(int32_t Size) {
    const size_t size = static_cast<size_t>(std::max(Size, 1));
    if (size > sizeof inline_) {
      heap_.assign(size, 0);
      data_ = heap_.data();
    } else {
      std::memset(inline_, 0, size);
    }
  }
  // data_ may point into the object's own inline_, so a member-wise copy would point into the
  // object it was copied from.
  NativeScratch(const NativeScratch&) = delete;
  NativeScratch& operator=(const NativeScratch&) = delete;
  uint8_t* Data() { return data_; }

 private:
  uint8_t inline_[64];
  std::vector<uint8_t> heap_;
  uint8_t* data_ = inline_;
};

// The field as an object field (one holding child fields), or nil. Only ADT and array fields
// are object fields, so the type is asked first and the cast runs only for them: a failing cast
// costs more than the visit itself, and every post walks all fields.
TObjectField* AsObjectField(TField* Field) {
  const TFieldType type = Field->DataType();
  if (type != ftADT && type != ftArray) return nullptr;
  return dynamic_cast<TObjectField*>(Field);
}

// Calls Visit for every field of List and, depth first, of its object fields.
template <class Visitor>
void ForEachField(const TFields& List, const Visitor& Visit) {
  // The lists are iterated directly, so Visit must not add or remove fields. It can't stop the
  // walk either; searches guard against later matches themselves.
  for (TField* field : List) {
    Visit(field);
    if (TObjectField* object = AsObjectField(field)) ForEachField(object->Fields(), Visit);
  }
}

}  // namespace

// Splits at semicolons, trims the names and drops empty ones: "A; B;;C" gives A, B and C.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string::npos) end = Names.size();
    std::string name = Trim(std::string_view(Names).substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    // After the last name start becomes one more than the length, which ends the loop. A trailing
    // semicolon gives a start equal to the length, still valid for substr, and an empty piece that
    // is dropped.
    start = end + 1;
  }
  return out;
}

// --- The field list ---

void TDataSet::AddField(TField* Field) {
  fields_.Add(Field);
  // The field (or one in its tree) may be a written BLOB; it may be required or have a default.
  blobsWritten_ = true;
  requiredFields_ = true;
  defaultExpressions_ = true;
  FieldListChanged();
}

void TDataSet::RemoveField(TField* Field) {
  fields_.Remove(Field);
  FieldListChanged();
}

void TDataSet::FieldListChanged() {
  // While the dataset is being destroyed its fields may still leave the list, but the links are no
  // longer told.
  if ((ComponentState() & csDestroying) != 0) return;
  DataEvent(deFieldListChange, 0);
}

// A name in the top-level list wins. After that the whole tree is searched by full name, and the
// first match in depth-first order is kept.
TField* TDataSet::FindField(const std::string& FieldName) {
  if (TField* field = fields_.FindField(FieldName)) return field;
  TField* found = nullptr;
  ForEachField(fields_, [&](TField* Field) {
    if (found == nullptr && AnsiCompareText(Field->FullName(), FieldName) == 0) found = Field;
  });
  return found;
}

TField* TDataSet::FieldByName(const std::string& FieldName) {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {FieldName}, this);
  return field;
}

TField* TDataSet::FieldByNumber(int32_t FieldNo) {
  // BindFields gives unbound fields the number 0 and calculated or lookup fields -1. Many fields
  // can share these, so they identify none.
  if (FieldNo < 1) return nullptr;
  TField* found = nullptr;
  ForEachField(fields_, [&](TField* Field) {
    if (found == nullptr && Field->FieldNo() == FieldNo) found = Field;
  });
  return found;
}

// Appends to List without clearing it. An unknown name raises, with the fields found before it
// already added.
void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) {
  for (const std::string& name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(name));
}

std::vector<std::string> TDataSet::GetFieldNames() {
  std::vector<std::string> names;
  // Existing fields give the names; without any, the definitions are brought up to date and asked
  // instead.
  if (fields_.Count() > 0) {
    for (TField* field : fields_) names.push_back(field->FieldName());
    return names;
  }
  fieldDefs_->Update();
  fieldDefs_->GetItemNames(names);
  return names;
}

// Flattens the definition tree depth first into full names and numbers counted from 1, which
// BindFields matches with the fields. An array A of size 2 with plain elements gives A as 1, A[0]
// as 2 and A[1] as 3.
std::vector<TFieldDefListEntry> TDataSet::FieldDefList() {
  std::vector<TFieldDefListEntry> list;
  // Declared ahead of add because the two lambdas call each other: add walks the children and walk
  // adds each definition.
  std::function<void(TFieldDefs&, const std::string&)> walk;
  auto add = [&](TFieldDef* Def, const std::string& FullName) {
    TFieldDefListEntry entry;
    entry.Def = Def;
    entry.FullName = FullName;
    entry.FieldNo = static_cast<int32_t>(list.size()) + 1;
    list.push_back(entry);
    if (!Def->HasChildDefs()) return;
    if (Def->DataType() == ftArray) {
      TFieldDef* element = Def->ChildDefs().Items(0);
      // Cuts the definition's own name off the full name to keep the parent path: "P.A" leaves
      // "P.", from which "P.A[0]" is built.
      const std::string prefix = FullName.substr(0, FullName.size() - Def->Name().size());
      for (int32_t i = 0; i < Def->Size(); ++i) {
        std::string elementName = prefix + Def->Name() + "[" + IntToStr(i) + "]";
        TFieldDefListEntry e;
        e.Def = element;
        e.FullName = elementName;
        e.FieldNo = static_cast<int32_t>(list.size()) + 1;
        list.push_back(e);
        // The one element definition is walked again for every index, so its children are listed
        // under each element with numbers of their own.
        if (element->HasChildDefs()) walk(element->ChildDefs(), elementName + ".");
      }
    } else {
      walk(Def->ChildDefs(), FullName + ".");
    }
  };
  walk = [&](TFieldDefs& Defs, const std::string& Prefix) {
    for (int32_t i = 0; i < Defs.Count(); ++i) add(Defs.Items(i), Prefix + Defs.Items(i)->Name());
  };
  walk(*fieldDefs_, "");
  // Top-level definitions that carry their own number keep it.
  bool nested = false;
  // A single nested definition is enough to keep the running numbers for the whole list, since a
  // mix with the definitions' own numbers could clash.
  for (const auto& entry : list) nested = nested || entry.Def->ParentDef() != nullptr;
  if (!nested) {
    for (auto& entry : list) entry.FieldNo = entry.Def->FieldNo();
  }
  return list;
}

// --- Default and persistent fields ---

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < fieldDefs_->Count(); ++i) {
    TFieldDef* def = fieldDefs_->Items(i);
    // Definitions of unknown type and hidden columns get no default field.
    if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
    def->CreateField(this);
  }
}

// Deletes from the back and relies on a field leaving the list as it is deleted; otherwise the
// loop would not end.
void TDataSet::DestroyFields() {
  while (fields_.Count() > 0) delete fields_.list_.back();
}

// Ties the fields to the definitions, or with Binding false resets their numbers and offsets. It
// also works out calcFieldsSize_ and internalCalcFields_, by which GetCalcFields decides whether
// there is anything to calculate.
void TDataSet::BindFields(bool Binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  std::vector<TFieldDefListEntry> defs;
  if (Binding) defs = FieldDefList();
  ForEachField(fields_, [&](TField* Field) {
    if (!Binding) {
      Field->fieldNo_ = 0;
      Field->offset_ = 0;
      return;
    }
    if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
      Field->fieldNo_ = -1;
      Field->offset_ = calcFieldsSize_;
      // Calculated and lookup values lie one after another, each with one byte more than its data.
      // Data sizes 4 and 8 give offsets 0 and 5 and a total of 14.
      calcFieldsSize_ += Field->DataSize() + 1;
      return;
    }
    const std::string fullName = Field->FullName();
    auto it = std::find_if(defs.begin(), defs.end(), [&](const TFieldDefListEntry& E) {
      return AnsiCompareText(E.FullName, fullName) == 0;
    });
    // A field without a definition stops the binding with an error; the fields visited before it
    // are already bound.
    if (it == defs.end()) DatabaseErrorFmt(SFieldNotFound, {Field->DisplayName()}, this);
    Field->fieldNo_ = it->FieldNo;
    Field->offset_ = 0;
    if (it->Def->InternalCalcField()) internalCalcFields_ = true;
  });
}

TFieldClass TDataSet::GetFieldClass(TFieldType FieldType) {
  return DefaultFieldClass(FieldType);
}

// --- Field data ---

bool TDataSet::GetFieldData(TField* Field, void* Buffer) {
  (void)Field;
  (void)Buffer;
  // The base class has no record data to read, so it reports no value.
  return false;
}

bool TDataSet::GetFieldData(int32_t FieldNo, void* Buffer) {
  TField* field = FieldByNumber(FieldNo);
  return field != nullptr && GetFieldData(field, Buffer);
}

// Reads in native form and converts for the caller when the type has a separate field-side form. A
// null Buffer is passed straight on, since there is nowhere to convert to.
bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr || !HasFieldSideForm(Field->DataType())) {
    return GetFieldData(Field, Buffer);
  }
  NativeScratch native(Field->DataSize());
  // Without a value nothing is converted and the caller's Buffer is left as it was.
  if (!GetFieldData(Field, native.Data())) return false;
  DataConvert(Field, native.Data(), Buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer) {
  (void)Buffer;
  DatabaseErrorFmt(SFieldReadOnly, {Field->DisplayName()}, this);
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr || !HasFieldSideForm(Field->DataType())) {
    SetFieldData(Field, Buffer);
    return;
  }
  NativeScratch native(Field->DataSize());
  // Converted before anything is stored, so a conversion that throws leaves the field's data
  // unchanged.
  DataConvert(Field, Buffer, native.Data(), true);
  SetFieldData(Field, native.Data());
}

void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  if (ToNative) {
    ConvertToNative(Field->DataType(), Field->Size(), Source, Dest);
  } else {
    ConvertFromNative(Field->DataType(), Field->Size(), Source, Dest);
  }
}

int32_t TDataSet::GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data) {
  TField* field = FieldByNumber(FieldNo);
  if (field == nullptr || !field->IsBlob()) {
    // The message names the field if there is one and otherwise gives the number that was asked
    // for.
    DatabaseErrorFmt(SNotABlobField, {field != nullptr ? field->DisplayName() : IntToStr(FieldNo)},
                     this);
  }
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
  // CreateBlobStream returns null in the base class, so a dataset that doesn't override it ends
  // here with an error.
  if (!stream) DatabaseErrorFmt(SInvalidBlobStream, {field->DisplayName()}, this);
  const int64_t size = stream->Size();
  Data.resize(static_cast<size_t>(size));
  stream->SetPosition(0);
  if (size > 0) stream->ReadBuffer(Data.data(), size);
  return static_cast<int32_t>(size);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  (void)Field;
  (void)Mode;
  return nullptr;
}

void TDataSet::CloseBlob(TField* Field) {
  (void)Field;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  (void)Buffer;
  return false;
}

bool TDataSet::GetIsIndexField(TField* Field) {
  (void)Field;
  return false;
}

// Reads the field while the dataset is temporarily in AState. The previous state is put back on
// both paths, before the value or the exception reaches the caller.
Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  TDataSetState saved = SetTempState(AState);
  Variant result;
  try {
    result = Field->AsVariant();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

void TDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  TDataSetState saved = SetTempState(AState);
  try {
    Field->SetValue(Value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

Variant TDataSet::FieldValues(const std::string& FieldNames) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  // One name gives the plain value; several give an array with the values in the order of the
  // names.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* field : list) values.push_back(field->AsVariant());
  return VarArrayOf(values);
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const Variant& Value) {
  std::vector<TField*> list;
  // All names are looked up before the first value is set, so an unknown name raises with no field
  // changed.
  GetFieldList(list, FieldNames);
  if (list.size() == 1) {
    list[0]->SetValue(Value);
    return;
  }
  std::vector<Variant> values = KeyValueList(Value, list.size());
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(values[i]);
}

void TDataSet::FreeFieldBuffers() {
  // A BLOB written since the record was fetched is done with: the dataset closes it. No BLOB
  // was written since the last walk: there is nothing to look for.
  if (!blobsWritten_) return;
  // Cleared before the walk, so a flag set again during it is not lost.
  blobsWritten_ = false;
  try {
    ForEachField(fields_, [this](TField* Field) {
      // Only BLOB fields answer IsBlob, so the test stands for the cast.
      if (!Field->IsBlob()) return;
      auto* blob = static_cast<TBlobField*>(Field);
      if (!blob->Modified()) return;
      // Reset before the close: if CloseBlob throws, the next walk skips this BLOB and goes on to
      // those after it.
      blob->SetModified(false);
      CloseBlob(blob);
    });
  } catch (...) {
    // The BLOBs after the failing one are still written.
    blobsWritten_ = true;
    throw;
  }
}

// --- Calculated fields ---

class TDataSet::TCalcBufferScope {
 public:
  // Puts the dataset into dsCalcFields with Buffer as the calculation buffer for the life of the
  // scope. The old state and buffer are saved first, so scopes can nest.
  TCalcBufferScope(TDataSet& DataSet, TRecordBuffer Buffer)
      : dataset_(DataSet),
        state_(DataSet.SetTempState(dsCalcFields)),
        buffer_(DataSet.calcBuffer_) {
    dataset_.calcBuffer_ = Buffer;
  }
  // Runs on exceptions too, so a failing calculation can't leave the dataset in dsCalcFields or
  // pointing at the caller's buffer.
  ~TCalcBufferScope() {
    dataset_.calcBuffer_ = buffer_;
    dataset_.RestoreState(state_);
  }
  TCalcBufferScope(const TCalcBufferScope&) = delete;
  TCalcBufferScope& operator=(const TCalcBufferScope&) = delete;

 private:
  TDataSet& dataset_;
  TDataSetState state_;
  TRecordBuffer buffer_;
};

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // Without calculated, lookup or internally calculated fields there is nothing to do, and the
  // state switch is spared.
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  TCalcBufferScope scope(*this, Buffer);
  CalculateFields(Buffer);
}

Variant TDataSet::BufferFieldValues(TRecordBuffer Buffer, const std::string& FieldNames) {
  // Stays open until the values are read, so that FieldValues works on Buffer and not on the
  // active record.
  TCalcBufferScope scope(*this, Buffer);
  if (calcFieldsSize_ != 0 || internalCalcFields_) CalculateFields(Buffer);
  return FieldValues(FieldNames);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // In dsInternalCalc the stored values are kept and lookups are not run again. Otherwise the
  // order matters: clearing comes first so no old value remains, and lookups come before the event
  // so its handler can use their results.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(Buffer);
    ForEachField(fields_, [](TField* Field) {
      if (Field->FieldKind() == fkLookup) Field->CalcLookupValue();
    });
  }
  DoOnCalcFields();
}
