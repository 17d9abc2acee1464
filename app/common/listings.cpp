/*
 * Turns datasets into lines of text. RecordLine finds the dataset's form and joins the FieldText
 * of its fields; ListDataSet and ListTable walk the records and put such lines straight into the
 * shared PrintList. Dump builds a list of its own with a simpler field format, which
 * ShowTableListing and ShowQueryListing assign to PrintList after setting the headings. The walks
 * run between an opening and a closing busy bracket, and a scope guard closes it. Memo texts,
 * field type names and the settings' fonts have helpers here too.
 */
#include "app/common/listings.h"

#include "general/activity_log.h"
#include "general/date_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/gui/rich_text.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace app {

namespace {

constexpr int kAmountWidth = 18;

// Runs Cleanup when the scope ends, also when an exception passes.
class TScopeExit {
 public:
  explicit TScopeExit(std::function<void()> Cleanup) : cleanup_(std::move(Cleanup)) {}
  // A destructor is noexcept by default, so a failure let out here would end the program. It is
  // swallowed even when the scope ended normally.
  ~TScopeExit() {
    try {
      cleanup_();
    } catch (...) {
      // Clean-up failures never replace the failure being handled.
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  std::function<void()> cleanup_;
};

// A null number still fills its 18 characters, so the columns after it stay in line.
std::string Blanks() {
  return std::string(kAmountWidth, ' ');
}

// Trimming comes first so that blanks already in the text do not shift the right edge: "12.50"
// gets 13 blanks in front.
std::string Amount(std::string Text) {
  Text = Trim(Text);
  general::PadLeft(Text, kAmountWidth, ' ');
  return Text;
}

std::string Padded(std::string Text, int32_t Width) {
  general::PadRight(Text, Width);
  return Text;
}

// Memos are left out of the record's line because ListDataSet adds them as lines of their own
// below it.
bool NotListed(TFieldType Type) {
  switch (Type) {
    case ftUnknown:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
      return true;
    default:
      return false;
  }
}

// The ranges rest on the declaration order of TFieldType: a type inserted or moved there enters or
// leaves the CSV output without any change here.
bool InCsv(TFieldType Type) {
  return (Type >= ftString && Type <= ftDateTime) || Type == ftAutoInc || Type == ftMemo ||
         Type >= ftFixedChar;
}

// Unlike NotListed this keeps memos, which a dump shows inside the line, and it drops wide strings
// and the structured types. Dump does not consult it when all fields are asked for.
bool NotDumped(TFieldType Type) {
  switch (Type) {
    case ftUnknown:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftWideString:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
      return true;
    default:
      return false;
  }
}

// The plain text of a memo for a listing line: rich text read (a damaged text is logged and
// what could be read is kept), then cleaned to one line.
std::string MemoLine(TField* Field) {
  TRtfReadResult read = ReadRichText(Field->AsString());
  if (!read.Error.empty()) {
    general::LogActivity("Memo " + Field->FieldName() + " not read whole: " + read.Error);
  }
  std::string text = read.Document.PlainText();
  general::CleanText(text);
  return text;
}

// The busy bracket a listing enters for each kind of dataset.
void EnterListingBracket(TDataSet& DataSet, bool Idle) {
  switch (ListingFormOf(DataSet)) {
    case TListingForm::kStoredTable:
      SetDataSetBusy(DataSet, Idle);
      return;
    case TListingForm::kStoreQuery:
      SetQueryBusy(DataSet, Idle);
      return;
    case TListingForm::kCommon:
      break;
  }
  // An in-memory table is bracketed without touching the cursor. The remaining datasets get a
  // plain disable and enable pair, with no refresh at the end.
  if (dynamic_cast<memtable::TlumCustomMemTable*>(&DataSet) != nullptr) {
    SetBusyState(DataSet, Idle, false);
  } else if (Idle) {
    DataSet.EnableControls();
  } else {
    DataSet.DisableControls();
  }
}

std::unique_ptr<general::TMyStringList> Dump(TDataSet& DataSet, bool AllFields,
                                             const std::function<void(bool)>& Bracket) {
  auto list = std::make_unique<general::TMyStringList>(false);
  // A dataset already at its end returns before the bracket opens, so neither its controls nor the
  // cursor are touched.
  if (DataSet.Eof()) return list;
  Bracket(false);
  TScopeExit idle([&Bracket] { Bracket(true); });
  // The walk starts at the current record, so a caller who wants the whole dataset has to go to
  // the first record beforehand.
  while (!DataSet.Eof()) {
    std::string line;
    for (TField* field : DataSet.Fields()) {
      if (!AllFields && NotDumped(field->DataType())) continue;
      std::string text;
      if (field->DataType() == ftBoolean) {
        // A null Boolean is listed as N, the same as false.
        text = !field->IsNull() && field->AsBoolean() ? "Y" : "N";
      } else {
        text = field->AsString();
      }
      int32_t width = field->DisplayWidth();
      if (static_cast<int32_t>(text.size()) < width) {
        // A text shorter than the display width is padded. A float that is too long is written
        // again with three decimals, so 3.14159265 in a column of 6 becomes 3.142; other long
        // texts stay whole and push the rest of the line to the right.
        general::PadRight(text, width);
      } else if (static_cast<int32_t>(text.size()) > width && field->DataType() == ftFloat) {
        text = FloatToStrF(field->AsFloat(), ffFixed, 18, 3);
      }
      line += " " + text;
    }
    list->Add(line);
    DataSet.Next();
  }
  return list;
}

}  // namespace

TListingForm ListingFormOf(TDataSet& DataSet) {
  // The stored components implement the narrow interfaces beside the dataset.
  if (dynamic_cast<IStoreTable*>(&DataSet) != nullptr) return TListingForm::kStoredTable;
  if (dynamic_cast<IStoreQuery*>(&DataSet) != nullptr) return TListingForm::kStoreQuery;
  return TListingForm::kCommon;
}

// Expects a plain number with a point as the decimal separator. "12" becomes "$12.00", "12.5"
// becomes "$12.50" because the point and one digit make two characters, and "-5.00" becomes
// "-$5.00". More than two decimals are kept as they are.
std::string MoneyText(std::string FixedText) {
  size_t dot = FixedText.find('.');
  if (dot == std::string::npos) {
    FixedText += ".00";
  } else if (FixedText.size() - dot == 2) {
    FixedText += "0";
  }
  if (!FixedText.empty() && FixedText[0] == '-') return "-$" + FixedText.substr(1);
  return "$" + FixedText;
}

// Position must be a valid field index; it is not checked here. Decimals applies to floats, and to
// BCD fields in the stored query's form, while money does not use it.
std::string FieldText(TDataSet& DataSet, int32_t Position, int32_t Decimals, TListingForm Form) {
  TField* field = DataSet.Fields()[Position];
  TFieldType type = field->DataType();
  if (type == ftBoolean) return !field->IsNull() && field->AsBoolean() ? "Y" : "N";
  if (Form == TListingForm::kStoreQuery) {
    switch (type) {
      case ftFloat:
      case ftBCD:
        if (field->IsNull()) return Blanks();
        return Amount(FloatToStrF(field->AsFloat(), ffFixed, 18, Decimals));
      case ftCurrency:
        if (field->IsNull()) return Blanks();
        // A stored query's money is taken from the field's own text, so MoneyText may have to
        // complete the decimals. The other forms format the value to two decimals first.
        return Amount(MoneyText(field->AsString()));
      case ftString:
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftDate:
      case ftTime:
      case ftDateTime:
      case ftMemo:
      case ftFixedChar:
      case ftLargeint:
        return Padded(field->AsString(), field->Size());
      default:
        // A type not named above gives no text, yet RecordLine still adds the blank that separates
        // fields.
        return "";
    }
  }
  if (type == ftFloat) {
    if (field->IsNull()) return Blanks();
    return Amount(FloatToStrF(field->AsFloat(), ffFixed, 18, Decimals));
  }
  if (type == ftCurrency) {
    if (field->IsNull()) return Blanks();
    return Amount(MoneyText(FloatToStrF(field->AsFloat(), ffFixed, 18, 2)));
  }
  if (Form == TListingForm::kStoredTable && type == ftAutoInc) {
    // The stored table's counter is padded to 5 characters instead of to the field's size.
    return Padded(field->AsString(), 5);
  }
  return Padded(field->AsString(), field->Size());
}

std::string RecordLine(TDataSet& DataSet, int32_t Decimals) {
  TListingForm form = ListingFormOf(DataSet);
  std::string line;
  for (int32_t i = 0; i < DataSet.FieldCount(); ++i) {
    if (NotListed(DataSet.Fields()[i]->DataType())) continue;
    line += " " + FieldText(DataSet, i, Decimals, form);
  }
  // This removes the padding of the last field, and of trailing null amounts. The blank in front
  // of the first field stays.
  return TrimRight(line);
}

std::string RecordToCsv(TDataSet& Table) {
  std::string line;
  bool anyText = false;
  for (TField* field : Table.Fields()) {
    if (!InCsv(field->DataType())) continue;
    std::string text = field->AsString();
    for (char& c : text) {
      // Values are not quoted, so a comma left inside one would shift the columns after it.
      if (c == ',') c = ';';
      if (c == '\r' || c == '\n') c = ' ';
    }
    if (!general::IsBlank(text)) anyText = true;
    line += "," + text;
  }
  // Every value went in with a comma in front, and substr(1) drops the first one: the values "7"
  // and "red, blue" give ",7,red; blue" and then "7,red; blue". A field whose type is left out
  // gets no empty column.
  return anyText ? line.substr(1) : std::string();
}

bool ListDataSet(TDataSet& DataSet) {
  general::PrintList->ClearStrings();
  // An empty dataset has no record to mark; the empty bookmark tells the guard to skip the return.
  TBookmark bookmark = DataSet.IsEmpty() ? TBookmark() : DataSet.GetBookmark();
  EnterListingBracket(DataSet, false);
  {
    // The order matters: the record is found again and the bookmark freed before the closing
    // bracket, which refreshes stored and in-memory tables and turns the controls back on.
    TScopeExit back([&] {
      if (!bookmark.Empty()) DataSet.GotoBookmark(bookmark);
      FreeBookmarkRef(DataSet, bookmark);
      EnterListingBracket(DataSet, true);
    });
    // Starts from the current record, not the first one; NextRecord then keeps to the filter when
    // one is on.
    bool more = !DataSet.IsEmpty() && !DataSet.Eof();
    while (more) {
      general::PrintList->Add(RecordLine(DataSet, 3));
      // A record's memos follow its own line in field order. Null or blank memos add nothing.
      for (TField* field : DataSet.Fields()) {
        if (field->DataType() != ftMemo || field->IsNull()) continue;
        std::string text = MemoLine(field);
        if (!general::IsBlank(text)) general::PrintList->Add(text);
      }
      more = NextRecord(DataSet);
    }
  }
  return general::PrintList->Count() > 0;
}

bool ListTable(IStoreTable& Table, bool Comma, bool FromFirst, int32_t Decimals) {
  TDataSet& dataset = Table.DataSet();
  general::PrintList->ClearStrings();
  // PrintList is already cleared here, so a table without a matching record leaves an empty list
  // behind the false result.
  if (FromFirst && !FirstRecord(dataset)) return false;
  TBookmark bookmark = dataset.IsEmpty() ? TBookmark() : dataset.GetBookmark();
  SetDataSetBusy(dataset, false);
  {
    TScopeExit back([&] {
      if (!bookmark.Empty()) dataset.GotoBookmark(bookmark);
      FreeBookmarkRef(dataset, bookmark);
      SetDataSetBusy(dataset, true);
    });
    while (!dataset.Eof() && !dataset.IsEmpty()) {
      general::PrintList->Add(Comma ? RecordToCsv(dataset) : RecordLine(dataset, Decimals));
      // The stop request is tested after the record has been added, so a stopped listing keeps
      // what it has and still returns true.
      if (general::StopRequested()) break;
      dataset.Next();
    }
  }
  return general::PrintList->Count() > 0;
}

std::unique_ptr<general::TMyStringList> DumpTable(IStoreTable& Table) {
  TDataSet& dataset = Table.DataSet();
  // Field types named in NotDumped are skipped here; DumpQuery passes true and lists all columns.
  // Its bracket also differs, as SetQueryBusy does not refresh the dataset.
  return Dump(dataset, false, [&dataset](bool Idle) { SetDataSetBusy(dataset, Idle); });
}

std::unique_ptr<general::TMyStringList> DumpQuery(IStoreQuery& Query) {
  TDataSet& dataset = Query.DataSet();
  return Dump(dataset, true, [&dataset](bool Idle) { SetQueryBusy(dataset, Idle); });
}

std::string FieldTypeListName(int32_t Type) {
  // The position in this array is the numeric value of the field type, so the order must follow
  // TFieldType. The 26 names cover 0 to 25: 1 gives "String", 26 gives "Not Listed".
  static const char* const kNames[] = {"Unknown or undetermined",
                                       "String",
                                       "Smallint",
                                       "integer",
                                       "Word",
                                       "boolean",
                                       "Float",
                                       "Currency",
                                       "BCD",
                                       "Date",
                                       "Time",
                                       "DateTime",
                                       "Bytes",
                                       "VarBytes",
                                       "Auto-incrementing 32-bit integer counter field",
                                       "Blob",
                                       "Memo",
                                       "Graphic",
                                       "FmtMemo",
                                       "ParadoxOle",
                                       "DBaseOle",
                                       "TypedBinary",
                                       "Cursor",
                                       "FixedChar",
                                       "Wide string field",
                                       "Large integer field"};
  if (Type < 0 || Type >= static_cast<int32_t>(std::size(kNames))) return "Not Listed";
  return kNames[Type];
}

std::unique_ptr<general::TMyStringList> StructureToList(IStoreTable& Table) {
  auto list = std::make_unique<general::TMyStringList>(false);
  list->Add(Table.TableName());
  list->Add("");
  // Fills a text with dots to 15 characters, so "Name" gets 11 of them.
  auto dotted = [](std::string Text) {
    general::PadRightWith(Text, 15, '.');
    return Text;
  };
  list->Add(dotted("Name") + " " + dotted("type") + " Size");
  TFieldDefs& defs = Table.DataSet().FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TFieldDef* def = defs.Items(i);
    std::string line = dotted(def->Name()) + " ";
    std::string type = FieldTypeListName(def->DataType());
    // A type without a size ends the line undotted. A String field "Code" of size 10 gives
    // "Code........... String......... 10".
    if (def->Size() > 0) {
      line += dotted(type) + " " + std::to_string(def->Size());
    } else {
      line += type;
    }
    list->Add(line);
  }
  return list;
}

std::string DescribeTable(IStoreTable& Table) {
  std::string text = "Table: " + Table.TableName();
  std::string index = Table.IndexName();
  if (!index.empty()) text += " Index: " + index;
  // A filter text that is held but not switched on is left out, since it does not limit the
  // records.
  if (Table.DataSet().Filtered()) text += " Filter: " + Table.DataSet().Filter();
  return text;
}

// The result starts with a blank, ready to follow a table's name, and is empty when there is
// neither an index nor an active filter.
std::string DescribeMemTable(TlumMemTable& Table) {
  std::string text;
  if (!Table.IndexName().empty()) text += " Index: " + Table.IndexName();
  if (Table.Filtered()) text += " Filter: " + Table.Filter();
  return text;
}

void ShowTableListing(IStoreTable& Table) {
  general::PrintHeading = DescribeTable(Table);
  general::PrintStampLine = general::PrintStamp();
  std::unique_ptr<general::TMyStringList> lines = DumpTable(Table);
  general::PrintList->Assign(lines.get());
}

void ShowQueryListing(IStoreQuery& Query) {
  // The first line of the statement serves as the heading; a statement of several lines is not
  // shown whole.
  general::PrintHeading = Query.SQL().Count() > 0 ? Query.SQL().Strings(0) : std::string();
  general::PrintStampLine = general::PrintStamp();
  std::unique_ptr<general::TMyStringList> lines = DumpQuery(Query);
  general::PrintList->Assign(lines.get());
}

std::string QueryText(IStoreQuery& Query) {
  std::string text = Query.SQL().Text();
  general::CleanText(text);
  return text;
}

// The last argument of each read is the value used when the settings have no such entry.
TIniFont ReadIniFont(bool Fixed) {
  TIniFont font;
  if (Fixed) {
    font.Name = general::AppIni->ReadText("Font_section", "fixed_font", "Courier New");
    font.Size = general::AppIni->ReadInteger("Font_section", "fixed_size", 10);
  } else {
    font.Name = general::AppIni->ReadText("Font_section", "proportional_font", "Times New Roman");
    font.Size = general::AppIni->ReadInteger("Font_section", "proportional_size", 12);
  }
  return font;
}

void ApplyIniFont(IFontTarget& Control, bool Fixed) {
  if (Control.HoldsText()) return;
  TIniFont font = ReadIniFont(Fixed);
  Control.SetFont(font.Name, font.Size);
}

}  // namespace app
