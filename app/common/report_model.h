// The built-in layout of the report window, without widgets: the finance work table's records
// in table order, grouped where `Budget` changes (no sorting), each group closed by a
// "Subtotal" line with the sums of `Withd` and `Dep`, and a "Total " line at the end. Amounts
// use the display format "$#,0.00;-$#,0.00".
//
// The model reads any dataset that has the six fields; it walks it from the first record and
// puts it back where it was, never closing it. User-interface thread only; a missing field
// raises the dataset's EDatabaseError.
#pragma once

#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace app {

// "$1,234.50" or "-$1,234.50" (cents rounded half away from zero).
std::string ReportMoney(double Value);

struct TReportLine {
  enum TKind { kDetail, kSubtotal, kTotal };
  TKind Kind = kDetail;
  std::string Budget;
  std::string Dates;
  std::string Spent;
  std::string Deposit;
  std::string PaidToFrom;
  std::string Comments;
};

struct TReportContent {
  std::string Heading;
  std::string Subheading;
  std::vector<TReportLine> Lines;
};

class TReportModel {
 public:
  static constexpr const char* kDefaultHeading = "My Name and social security number";
  static constexpr const char* kDefaultSubheading = "Name social ";

  std::string Heading = kDefaultHeading;
  std::string Subheading = kDefaultSubheading;

  TReportContent Build(TDataSet& WorkTable) const;
};

}  // namespace app
