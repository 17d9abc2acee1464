/*
 * Keeps the typed values of a statement's parameters and rewrites ":name" references in SQL as
 * "?". ScanSQLParams walks the text once and collects the names; ParseSQL can rebuild the
 * collection from them, with untyped and unbound parameters that receive their values later
 * through setters, fields or other parameters. The type, the value and the bound flag are separate
 * state, so a parameter can be typed but unset, or bound to null. A repeated name gives several
 * "?" but one parameter, so positions in the rewritten text need not match indexes in the
 * collection.
 */
#include "platform/data/params.h"

#include "platform/data/collection_update.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"

// --- TParam ---

void TParam::SetDataType(TFieldType Value) {
  // Setting the same type again must keep the value, so the clearing below happens only on a real
  // change.
  if (dataType_ == Value) return;
  dataType_ = Value;
  value_ = Variant();
}

namespace {

TFieldType FieldTypeOfVariant(const Variant& Value) {
  switch (VarType(Value)) {
    case varSmallint:
    case varShortInt:
    case varByte:
      // The 8-bit kinds share the 16-bit signed type, which holds both -128 to 127 and 0 to 255.
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
    case varLongWord:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varOleStr:
    case varString:
      return ftString;
    case varBoolean:
      return ftBoolean;
    default:
      // Null and Unassigned end up here too. The parameter then stays untyped, and a later value
      // can still decide its type.
      return ftUnknown;
  }
}

}  // namespace

void TParam::SetValue(const Variant& Value) {
  // Null counts as bound; only Unassigned does not. A type that is already known is kept, so an
  // ftString parameter stays ftString when it is given an integer variant.
  bound_ = !VarIsEmpty(Value);
  if (dataType_ == ftUnknown) dataType_ = FieldTypeOfVariant(Value);
  value_ = Value;
}

bool TParam::IsNull() const {
  return VarIsNull(value_) || VarIsEmpty(value_);
}

// Type and bound flag stay as they are. A bound parameter is therefore still bound after this, now
// to null.
void TParam::Clear() {
  value_ = Variant();
}

std::string TParam::AsString() const {
  if (IsNull()) return std::string();
  // Gives fixed words for a Boolean parameter, independent of how VarToStr would spell the value.
  if (dataType_ == ftBoolean) return value_.AsBoolean() ? "True" : "False";
  return VarToStr(value_);
}

void TParam::SetAsString(const std::string& Value) {
  // Each typed setter writes dataType_ directly and before SetValue, which would otherwise derive
  // a type from the variant if none was set.
  dataType_ = ftString;
  SetValue(Variant(Value));
}

int32_t TParam::AsInteger() const {
  return IsNull() ? 0 : value_.AsInteger();
}

void TParam::SetAsInteger(int32_t Value) {
  dataType_ = ftInteger;
  SetValue(Variant(Value));
}

void TParam::SetAsSmallInt(int32_t Value) {
  dataType_ = ftSmallint;
  SetValue(Variant(Value));
}

void TParam::SetAsWord(int32_t Value) {
  dataType_ = ftWord;
  SetValue(Variant(Value));
}

double TParam::AsFloat() const {
  return IsNull() ? 0 : value_.AsDouble();
}

void TParam::SetAsFloat(double Value) {
  dataType_ = ftFloat;
  SetValue(Variant(Value));
}

Currency TParam::AsCurrency() const {
  return IsNull() ? Currency() : value_.AsCurrency();
}

void TParam::SetAsCurrency(Currency Value) {
  dataType_ = ftCurrency;
  SetValue(Variant(Value));
}

void TParam::SetAsBCD(Currency Value) {
  // The variant is built just as in SetAsCurrency, so its kind cannot tell the two apart; only
  // dataType_ records the difference.
  dataType_ = ftBCD;
  SetValue(Variant(Value));
}

bool TParam::AsBoolean() const {
  return IsNull() ? false : value_.AsBoolean();
}

void TParam::SetAsBoolean(bool Value) {
  dataType_ = ftBoolean;
  SetValue(Variant(Value));
}

double TParam::AsDateTime() const {
  return IsNull() ? 0 : value_.AsDateTime();
}

void TParam::SetAsDateTime(double Value) {
  dataType_ = ftDateTime;
  SetValue(Variant::FromDateTime(Value));
}

void TParam::SetAsDate(double Value) {
  // Dates, times and date-times all use the same kind of variant, and dataType_ alone says which
  // part is meant.
  dataType_ = ftDate;
  SetValue(Variant::FromDateTime(Value));
}

void TParam::SetAsTime(double Value) {
  dataType_ = ftTime;
  SetValue(Variant::FromDateTime(Value));
}

void TParam::SetAsMemo(const std::string& Value) {
  dataType_ = ftMemo;
  SetValue(Variant(Value));
}

void TParam::SetAsBlob(const std::string& Value) {
  dataType_ = ftBlob;
  SetValue(Variant(Value));
}

void TParam::AssignFieldValue(TField* Field, const Variant& Value) {
  dataType_ = Field->DataType();
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    value_ = Value;
  }
  // Set even when the value was cleared: a null field is passed on as a deliberate null. SetValue
  // would leave the parameter unbound for an Unassigned value.
  bound_ = true;
}

void TParam::AssignField(TField* Field) {
  AssignFieldValue(Field, Field->Value());
  name_ = Field->FieldName();
}

void TParam::Assign(TPersistent* Source) {
  if (auto* param = dynamic_cast<TParam*>(Source)) {
    dataType_ = param->dataType_;
    if (param->IsNull()) {
      Clear();
    } else {
      value_ = param->value_;
    }
    bound_ = param->bound_;
    name_ = param->name_;
    return;
  }
  if (auto* field = dynamic_cast<TField*>(Source)) {
    AssignField(field);
    return;
  }
  TCollectionItem::Assign(Source);
}

std::string TParam::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// --- TParams ---

TParams::TParams(TPersistent* AOwner) : TOwnedCollection(AOwner, ItemClassOf<TParam>()) {}

TParam* TParams::Items(int32_t Index) const {
  // The cast holds because the constructor gives the collection TParam as its item class.
  return static_cast<TParam*>(TCollection::Items(Index));
}

TParam* TParams::AddParam() {
  return static_cast<TParam*>(TCollection::Add());
}

TParam* TParams::CreateParam(TFieldType DataType, const std::string& Name) {
  TParam* param = AddParam();
  param->SetName(Name);
  param->SetDataType(DataType);
  return param;
}

TParam* TParams::FindParam(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (AnsiCompareText(Items(i)->Name(), Name) == 0) return Items(i);
  }
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& Name) const {
  TParam* param = FindParam(Name);
  if (param == nullptr) {
    // The owner is passed along only if it is a component; for other owners, or none, the cast
    // gives null.
    DatabaseErrorFmt(SParameterNotFound, {Name}, dynamic_cast<const TComponent*>(Owner()));
  }
  return param;
}

void TParams::AssignValues(const TParams& Source) {
  for (int32_t i = 0; i < Source.Count(); ++i) {
    TParam* source = Source.Items(i);
    // Assign copies the type and bound flag as well as the value. Parameters here without a
    // counterpart in Source stay unchanged, and if Source repeats a name the last one wins.
    if (TParam* target = FindParam(source->Name())) target->Assign(source);
  }
}

std::string TParams::ParseSQL(const std::string& SQL, bool DoCreate) {
  std::vector<std::string> names;
  std::string result = ScanSQLParams(SQL, &names);
  if (DoCreate) {
    WithinUpdate(*this, [&] {
      // Old parameters go first, along with their values. FindParam ignores case, so "a = :x or b
      // = :X" leaves one parameter, "x", for two "?".
      Clear();
      for (const std::string& name : names) {
        if (FindParam(name) == nullptr) CreateParam(ftUnknown, name);
      }
    });
  }
  return result;
}

void TParams::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TParams*>(Source);
  if (source == nullptr) {
    TOwnedCollection::Assign(Source);
    return;
  }
  WithinUpdate(*this, [&] {
    Clear();
    for (int32_t i = 0; i < source->Count(); ++i) AddParam()->Assign(source->Items(i));
  });
}

// --- The SQL parameter scanner ---

namespace {

bool IsNameChar(char C) {
  // std::isalnum is undefined for negative values other than EOF, which a plain char from 128 up
  // may be; hence the conversion.
  const auto u = static_cast<unsigned char>(C);
  return std::isalnum(u) != 0 || C == '_' || u >= 128;
}

// The end of a quoted text starting at Start (the quote character), past the closing quote; a
// doubled quote inside stands for one. An unterminated text runs to the end.
size_t QuotedEnd(const std::string& Text, size_t Start, std::string* Unquoted) {
  const char quote = Text[Start];
  size_t i = Start + 1;
  while (i < Text.size()) {
    if (Text[i] == quote) {
      if (i + 1 < Text.size() && Text[i + 1] == quote) {
        if (Unquoted != nullptr) *Unquoted += quote;
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (Unquoted != nullptr) *Unquoted += Text[i];
    ++i;
  }
  // The caller's copyTo turns npos into the end of the text.
  return std::string::npos;
}

}  // namespace

std::string ScanSQLParams(const std::string& SQL, std::vector<std::string>* Names) {
  std::string out;
  out.reserve(SQL.size());
  const size_t n = SQL.size();
  size_t i = 0;
  // Copies from i up to End unchanged and moves i there, so skipped text cannot be scanned for
  // references.
  auto copyTo = [&](size_t End) {
    if (End == std::string::npos || End > n) End = n;
    out.append(SQL, i, End - i);
    i = End;
  };
  while (i < n) {
    const char c = SQL[i];
    // The zero stands in at the end of the text; it is no name character, so a final ":" is copied
    // as it is.
    const char next = i + 1 < n ? SQL[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      // The quoted text is copied whole, so the colon in '10:30' is not taken for a reference.
      copyTo(QuotedEnd(SQL, i, nullptr));
    } else if (c == '[') {
      size_t close = SQL.find(']', i + 1);
      copyTo(close == std::string::npos ? n : close + 1);
    } else if (c == '-' && next == '-') {
      // Stops before the line break, which the loop then copies as an ordinary character.
      copyTo(SQL.find_first_of("\r\n", i + 2));
    } else if (c == '/' && next == '*') {
      size_t close = SQL.find("*/", i + 2);
      copyTo(close == std::string::npos ? n : close + 2);
    } else if (c == ':' && next == ':') {
      // Both colons are consumed together. Otherwise the second one in "a::int" would start a
      // reference named "int".
      copyTo(i + 2);
    } else if (c == ':' && next == '"') {
      std::string name;
      size_t end = QuotedEnd(SQL, i + 1, &name);
      // An unterminated or empty quoted name is no reference, and its text is kept unchanged.
      if (end == std::string::npos || name.empty()) {
        copyTo(end);
        continue;
      }
      if (Names != nullptr) Names->push_back(name);
      out += '?';
      i = end;
    } else if (c == ':' && IsNameChar(next)) {
      size_t end = i + 1;
      while (end < n && IsNameChar(SQL[end])) ++end;
      // The name excludes the colon: in "x=:id" i is 2 and end is 5, so this takes 2 characters
      // from position 3, "id".
      if (Names != nullptr) Names->push_back(SQL.substr(i + 1, end - i - 1));
      out += '?';
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
