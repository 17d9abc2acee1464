/*
 * Holds the names of the layout's enum values and the layout a report starts with. One table per
 * enum serves both directions: NameOf turns a value into its name and OfName turns a name back,
 * behind a pair of functions for each enum. The lookups in TReportLayout scan the bands in order
 * and hand out pointers into them. BuiltInReportLayout composes its bands from shared column
 * positions, so that titles, values and sums stand under one another.
 */
#include "app/common/report_layout.h"

#include <array>
#include <utility>

namespace app {

namespace {

// The match is exact, including case. On failure Value is left as it was, so the caller must test
// the result.
template <class T, size_t N>
bool OfName(const std::array<std::pair<T, const char*>, N>& Names, const std::string& Name,
            T& Value) {
  for (const auto& [value, name] : Names) {
    if (Name == name) {
      Value = value;
      return true;
    }
  }
  return false;
}

template <class T, size_t N>
const char* NameOf(const std::array<std::pair<T, const char*>, N>& Names, T Value) {
  for (const auto& [value, name] : Names) {
    if (value == Value) return name;
  }
  return "";
}

// The count is part of the type: raise it when adding a row. A count above the rows would leave an
// entry with a null name, which OfName would then compare.
constexpr std::array<std::pair<TBandKind, const char*>, 6> kBandNames{{
    {TBandKind::kTitle, "Title"},
    {TBandKind::kHeader, "Header"},
    {TBandKind::kDetail, "Detail"},
    {TBandKind::kGroupFooter, "GroupFooter"},
    {TBandKind::kSummary, "Summary"},
    {TBandKind::kFooter, "Footer"},
}};

constexpr std::array<std::pair<TItemKind, const char*>, 5> kItemKindNames{{
    {TItemKind::kLabel, "Label"},
    {TItemKind::kField, "Field"},
    {TItemKind::kSum, "Sum"},
    {TItemKind::kSystem, "System"},
    {TItemKind::kLine, "Line"},
}};

constexpr std::array<std::pair<TItemAlignment, const char*>, 3> kAlignmentNames{{
    {TItemAlignment::kLeft, "Left"},
    {TItemAlignment::kRight, "Right"},
    {TItemAlignment::kCenter, "Center"},
}};

TReportItem Item(const char* Name, TItemKind Kind, const char* Text, const char* Field, double Left,
                 double Top, double Width, TItemAlignment Alignment = TItemAlignment::kLeft,
                 const char* Format = "", bool Bold = false, int FontSize = 9) {
  // The values are given by position, so their order must follow the members of TReportItem.
  return TReportItem{Name, Kind, Text, Field, Left, Top, Width, Alignment, Format, Bold, FontSize};
}

// Where the six columns stand, in millimetres.
struct TColumn {
  double Left;
  double Width;
  TItemAlignment Alignment;
};
// Each column starts 2 mm after the one before ends, or 3 mm before kPaidTo. The last ends at 159
// + 44.2 = 203.2, the full printable width, so widening one column means moving or narrowing
// others.
constexpr TColumn kBudget{0, 26, TItemAlignment::kLeft};
constexpr TColumn kDates{28, 20, TItemAlignment::kLeft};
constexpr TColumn kSpent{50, 27, TItemAlignment::kRight};
constexpr TColumn kDeposit{79, 27, TItemAlignment::kRight};
constexpr TColumn kPaidTo{109, 48, TItemAlignment::kLeft};
constexpr TColumn kComments{159, 44.2, TItemAlignment::kLeft};

// Takes left edge, width and alignment from the column, so moving a column moves its title, values
// and sums together.
TReportItem At(const char* Name, TItemKind Kind, const char* Text, const char* Field,
               const TColumn& Column, double Top, const char* Format = "", bool Bold = false) {
  return Item(Name, Kind, Text, Field, Column.Left, Top, Column.Width, Column.Alignment, Format,
              Bold);
}

}  // namespace

const char* BandName(TBandKind Kind) {
  return NameOf(kBandNames, Kind);
}

bool BandOfName(const std::string& Name, TBandKind& Kind) {
  return OfName(kBandNames, Name, Kind);
}

const char* ItemKindName(TItemKind Kind) {
  return NameOf(kItemKindNames, Kind);
}

bool ItemKindOfName(const std::string& Name, TItemKind& Kind) {
  return OfName(kItemKindNames, Name, Kind);
}

const char* AlignmentName(TItemAlignment Alignment) {
  return NameOf(kAlignmentNames, Alignment);
}

bool AlignmentOfName(const std::string& Name, TItemAlignment& Alignment) {
  return OfName(kAlignmentNames, Name, Alignment);
}

// The first band of the kind wins; a second one would not be found. The pointer is good until
// Bands is changed in size.
TReportBand* TReportLayout::FindBand(TBandKind Kind) {
  for (TReportBand& band : Bands) {
    if (band.Kind == Kind) return &band;
  }
  return nullptr;
}

const TReportBand* TReportLayout::FindBand(TBandKind Kind) const {
  // The cast is harmless because the other overload changes nothing itself, and the result is
  // const again.
  return const_cast<TReportLayout*>(this)->FindBand(Kind);
}

// Searches across bands, so an item name should be unique in the whole layout: a later item of the
// same name is not reached.
TReportItem* TReportLayout::FindItem(const std::string& Name) {
  for (TReportBand& band : Bands) {
    for (TReportItem& item : band.Items) {
      if (item.Name == Name) return &item;
    }
  }
  return nullptr;
}

const TReportItem* TReportLayout::FindItem(const std::string& Name) const {
  return const_cast<TReportLayout*>(this)->FindItem(Name);
}

TReportLayout BuiltInReportLayout() {
  using enum TItemKind;
  // Members not set here, such as GroupField and the page size, keep the defaults of
  // TReportLayout.
  TReportLayout layout;
  // Letter paper less the margins.
  constexpr double width = 203.2;
  // The heading takes about 6.42 mm at 14 points, so one line fits the 12 mm. With measured
  // widths, two lines reach 2 + 12.84 = 14.84 mm and the band grows to that.
  layout.Bands.push_back({TBandKind::kTitle,
                          12,
                          {Item(kHeadingLabel, kLabel, kDefaultHeading, "", 0, 2, width,
                                TItemAlignment::kCenter, "", true, 14)}});
  // The subheading ends at 120 mm and the page count starts at 203.2 - 80 = 123.2, so they share a
  // row. The column titles end near 10.13 mm, above the line at 12.
  layout.Bands.push_back(
      {TBandKind::kHeader,
       16,
       {Item(kSubheadingLabel, kLabel, kDefaultSubheading, "", 0, 0, 120),
        Item("PageCount", kSystem, kPageCount, "", width - 80, 0, 80, TItemAlignment::kRight),
        At("BudgetTitle", kLabel, "Budget", "", kBudget, 6, "", true),
        At("DatesTitle", kLabel, "Dates", "", kDates, 6, "", true),
        At("SpentTitle", kLabel, "Spent", "", kSpent, 6, "", true),
        At("DepositTitle", kLabel, "Deposit", "", kDeposit, 6, "", true),
        At("PaidToTitle", kLabel, "Paid to-From", "", kPaidTo, 6, "", true),
        At("CommentsTitle", kLabel, "Comments", "", kComments, 6, "", true),
        Item("HeaderLine", kLine, "", "", 0, 12, width)}});
  // One 9-point line takes about 4.13 of the 5 mm; the rest parts the records.
  layout.Bands.push_back({TBandKind::kDetail,
                          5,
                          {At("BudgetValue", kField, "", "Budget", kBudget, 0),
                           At("DatesValue", kField, "", "Dates", kDates, 0),
                           At("SpentValue", kField, "", "Withd", kSpent, 0, kMoneyFormat),
                           At("DepositValue", kField, "", "Dep", kDeposit, 0, kMoneyFormat),
                           At("PaidToValue", kField, "", "PaidToFm", kPaidTo, 0),
                           At("CommentsValue", kField, "", "Comments", kComments, 0)}});
  // The sums here and in the summary add up the same fields but need different item names, because
  // TSums and FindItem go by name.
  layout.Bands.push_back({TBandKind::kGroupFooter,
                          7,
                          {At("SubtotalLabel", kLabel, "Subtotal", "", kBudget, 1, "", true),
                           At("GroupSpent", kSum, "", "Withd", kSpent, 1, kMoneyFormat, true),
                           At("GroupDeposit", kSum, "", "Dep", kDeposit, 1, kMoneyFormat, true)}});
  layout.Bands.push_back({TBandKind::kSummary,
                          9,
                          {At("TotalLabel", kLabel, "Total ", "", kBudget, 2, "", true),
                           At("TotalSpent", kSum, "", "Withd", kSpent, 2, kMoneyFormat, true),
                           At("TotalDeposit", kSum, "", "Dep", kDeposit, 2, kMoneyFormat, true)}});
  // LayOutReport reserves exactly this height and ignores growth in the footer, so its items must
  // fit by themselves: the date ends at about 3 + 4.13 = 7.13 of 8 mm.
  layout.Bands.push_back({TBandKind::kFooter,
                          8,
                          {Item("FooterLine", kLine, "", "", 0, 1, width),
                           Item("PrintDate", kSystem, kPrintDate, "", 0, 3, 100)}});
  return layout;
}

}  // namespace app
