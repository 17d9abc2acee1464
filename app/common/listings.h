// Text listings of datasets: one line per record with numbers right-aligned in fixed columns,
// money with a dollar sign, Booleans as Y or N and memo texts as lines of their own; the heading
// lines of a listing; a record as comma-separated text; a table's structure; and the fonts of
// text editors from the settings file.
//
// The listings fill the common library's PrintList (or return a new list the caller owns).
// Each walk disables the dataset's controls and shows a busy cursor for its duration, and puts
// the dataset back on the record it started from, also on failure. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/common/my_db_tables.h"
#include "general/my_string_list.h"

namespace app {

// Which form of the field text a dataset gets: the common one (in-memory tables, queries over
// datasets), the stored table's, or the stored query's.
enum class TListingForm { kCommon, kStoredTable, kStoreQuery };
TListingForm ListingFormOf(TDataSet& DataSet);

// The text of the field at Position: Booleans "Y"/"N", floats with Decimals decimals and money
// as "$1234.50" or "-$5.00", both right-aligned in 18 characters; other fields their text
// padded to the field's size.
std::string FieldText(TDataSet& DataSet, int32_t Position, int32_t Decimals,
                      TListingForm Form = TListingForm::kCommon);
// The money text of a value: two decimals, "$" in front, a minus sign before it.
std::string MoneyText(std::string FixedText);

std::string RecordLine(TDataSet& DataSet, int32_t Decimals);
// The current record as comma-separated text; commas inside a value become ";" and the line
// breaks of a memo spaces, so that a record stays one line. All values blank: empty.
std::string RecordToCsv(TDataSet& Table);

bool ListDataSet(TDataSet& DataSet);
bool ListTable(IStoreTable& Table, bool Comma, bool FromFirst, int32_t Decimals);
std::unique_ptr<general::TMyStringList> DumpTable(IStoreTable& Table);
std::unique_ptr<general::TMyStringList> DumpQuery(IStoreQuery& Query);
std::unique_ptr<general::TMyStringList> StructureToList(IStoreTable& Table);
// The name of a field type in a structure listing ("Not Listed" for types without one).
std::string FieldTypeListName(int32_t Type);

std::string DescribeTable(IStoreTable& Table);
std::string DescribeMemTable(TlumMemTable& Table);
void ShowTableListing(IStoreTable& Table);
void ShowQueryListing(IStoreQuery& Query);
std::string QueryText(IStoreQuery& Query);

// The fixed or proportional font the settings file names ("Font_section").
struct TIniFont {
  std::string Name;
  int32_t Size = 0;
};
TIniFont ReadIniFont(bool Fixed);

// A control whose font the settings decide, as long as it holds no text.
class IFontTarget {
 public:
  virtual ~IFontTarget() = default;
  virtual bool HoldsText() = 0;
  virtual void SetFont(const std::string& Name, int32_t Size) = 0;
};
void ApplyIniFont(IFontTarget& Control, bool Fixed);

}  // namespace app
