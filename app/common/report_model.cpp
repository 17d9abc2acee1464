/*
 * Turns the records of a dataset into lines of ready text for a grouped report. Build makes one
 * pass, keeps running sums for the open group and for the whole report, and hands them to SumLine
 * when a group or the report ends. The pass moves the dataset's own cursor, so controls are
 * disabled meanwhile and enabled again on failure too.
 */
#include "app/common/report_model.h"

#include <cmath>

#include "app/common/my_db_tables.h"
#include "general/number_utils.h"
#include "platform/data/field.h"

namespace app {

std::string ReportMoney(double Value) {
  Currency cents = general::RoundToPlaces(2, Value);
  // Raw counts ten-thousandths, so the division leaves whole cents: 1234.5 gives 12345000, then
  // 123450.
  int64_t scaled = cents.Raw() / 100;
  bool negative = scaled < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-scaled) : static_cast<uint64_t>(scaled);
  std::string whole = std::to_string(magnitude / 100);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // In "1234" the comma goes before the 2, where three digits remain; i > 0 keeps "123" from
    // starting with one.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  unsigned fraction = static_cast<unsigned>(magnitude % 100);
  std::string text = "$" + grouped + "." + (fraction < 10 ? "0" : "") + std::to_string(fraction);
  return negative ? "-" + text : text;
}

namespace {

double Amount(TField* Field) {
  return Field->IsNull() ? 0.0 : Field->AsFloat();
}

TReportLine SumLine(TReportLine::TKind Kind, const std::string& Label, double Withd, double Dep) {
  TReportLine line;
  line.Kind = Kind;
  line.Budget = Label;
  line.Spent = ReportMoney(Withd);
  line.Deposit = ReportMoney(Dep);
  return line;
}

}  // namespace

TReportContent TReportModel::Build(TDataSet& WorkTable) const {
  TReportContent content{Heading, Subheading, {}};
  TField* budget = WorkTable.FieldByName("Budget");
  TField* dates = WorkTable.FieldByName("Dates");
  TField* withd = WorkTable.FieldByName("Withd");
  TField* dep = WorkTable.FieldByName("Dep");
  TField* paidTo = WorkTable.FieldByName("PaidToFm");
  TField* comments = WorkTable.FieldByName("Comments");
  TBookmark bookmark = WorkTable.IsEmpty() ? TBookmark() : WorkTable.GetBookmark();
  WorkTable.DisableControls();
  double groupWithd = 0, groupDep = 0, totalWithd = 0, totalDep = 0;
  bool inGroup = false;
  std::string group;
  try {
    for (bool more = FirstRecord(WorkTable); more; more = NextRecord(WorkTable)) {
      std::string key = budget->AsString();
      // The flag, not an empty group, marks the first record, since Budget may itself be blank.
      // Food, Rent, Food yields three groups.
      if (inGroup && key != group) {
        content.Lines.push_back(SumLine(TReportLine::kSubtotal, "Subtotal", groupWithd, groupDep));
        groupWithd = groupDep = 0;
      }
      inGroup = true;
      group = key;
      TReportLine line;
      line.Budget = key;
      line.Dates = dates->DisplayText();
      // A null amount prints blank here but counts as 0 in the sums, through Amount.
      line.Spent = withd->IsNull() ? "" : ReportMoney(withd->AsFloat());
      line.Deposit = dep->IsNull() ? "" : ReportMoney(dep->AsFloat());
      line.PaidToFrom = paidTo->AsString();
      line.Comments = comments->AsString();
      content.Lines.push_back(line);
      groupWithd += Amount(withd);
      groupDep += Amount(dep);
      totalWithd += Amount(withd);
      totalDep += Amount(dep);
    }
    // No change of key follows the last record, so its group is closed here. An empty dataset gets
    // no subtotal, just a total of $0.00.
    if (inGroup) {
      content.Lines.push_back(SumLine(TReportLine::kSubtotal, "Subtotal", groupWithd, groupDep));
    }
    content.Lines.push_back(SumLine(TReportLine::kTotal, "Total ", totalWithd, totalDep));
    if (!bookmark.Empty()) WorkTable.GotoBookmark(bookmark);
  } catch (...) {
    WorkTable.EnableControls();
    throw;
  }
  WorkTable.EnableControls();
  return content;
}

}  // namespace app
