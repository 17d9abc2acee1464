// The layout of the report window's banded report, without widgets: the page (Letter, 6.35 mm
// margins), the bands (title, page header, detail, group footer, summary, page footer) and the
// items in each (labels, field values, sums, system values, lines), placed in millimetres.
//
// The built-in layout prints the finance work table: a title with the heading, a page header
// with the subheading, the page count and the column titles, one detail line per record with
// the amounts in "$#,0.00;-$#,0.00", a group footer with "Subtotal" and the sums of `Withd` and
// `Dep` wherever `Budget` changes, a summary with "Total " and the sums, and a page footer with
// the print date. A template file may replace it (report_template.h); the designer edits items
// in place but never adds bands. Plain data, copyable.
#pragma once

#include <string>
#include <vector>

namespace app {

enum class TBandKind { kTitle, kHeader, kDetail, kGroupFooter, kSummary, kFooter };
inline constexpr TBandKind kAllBands[] = {TBandKind::kTitle,   TBandKind::kHeader,
                                          TBandKind::kDetail,  TBandKind::kGroupFooter,
                                          TBandKind::kSummary, TBandKind::kFooter};
// "Title", "Header", "Detail", "GroupFooter", "Summary", "Footer".
const char* BandName(TBandKind Kind);
bool BandOfName(const std::string& Name, TBandKind& Kind);

// Label: its text. DBText: the field's value in the item's format. DBCalc: the sum of the field
// over the group (in a group footer) or the report. SystemVariable: Text names it,
// "PrintDate" or "PageCount" ("Page n of m"). Line: a rule across the item's width.
enum class TItemKind { kLabel, kField, kSum, kSystem, kLine };
const char* ItemKindName(TItemKind Kind);
bool ItemKindOfName(const std::string& Name, TItemKind& Kind);

enum class TItemAlignment { kLeft, kRight, kCenter };
const char* AlignmentName(TItemAlignment Alignment);
bool AlignmentOfName(const std::string& Name, TItemAlignment& Alignment);

inline constexpr const char* kPrintDate = "PrintDate";
inline constexpr const char* kPageCount = "PageCount";

struct TReportItem {
  std::string Name;
  TItemKind Kind = TItemKind::kLabel;
  std::string Text;
  std::string Field;
  // Millimetres from the band's top left corner.
  double Left = 0;
  double Top = 0;
  double Width = 20;
  TItemAlignment Alignment = TItemAlignment::kLeft;
  // The display format of numbers ("$#,0.00;-$#,0.00") and dates ("mm/dd/yyyy"); empty: the
  // field's own text.
  std::string Format;
  bool Bold = false;
  int FontSize = 9;

  bool operator==(const TReportItem& Other) const = default;
};

struct TReportBand {
  TBandKind Kind = TBandKind::kDetail;
  double Height = 5;
  std::vector<TReportItem> Items;

  bool operator==(const TReportBand& Other) const = default;
};

struct TReportLayout {
  // Letter paper, in millimetres.
  double PageWidth = 215.9;
  double PageHeight = 279.4;
  double Margin = 6.35;
  // The field whose change in table order closes a group.
  std::string GroupField = "Budget";
  std::vector<TReportBand> Bands;

  double PrintableWidth() const { return PageWidth - 2 * Margin; }
  double PrintableHeight() const { return PageHeight - 2 * Margin; }
  TReportBand* FindBand(TBandKind Kind);
  const TReportBand* FindBand(TBandKind Kind) const;
  TReportItem* FindItem(const std::string& Name);
  const TReportItem* FindItem(const std::string& Name) const;

  bool operator==(const TReportLayout& Other) const = default;
};

// The heading and subheading labels of the built-in layout.
inline constexpr const char* kHeadingLabel = "ppLabel1";
inline constexpr const char* kSubheadingLabel = "ppLabel10";
inline constexpr const char* kDefaultHeading = "My Name and social security number";
inline constexpr const char* kDefaultSubheading = "Name social ";
inline constexpr const char* kMoneyFormat = "$#,0.00;-$#,0.00";

TReportLayout BuiltInReportLayout();

}  // namespace app
