// Running the report window's banded report over a dataset, without widgets: the texts of the
// bands in print order, then their places on Letter pages.
//
// ReportBands walks the dataset from its first record in table order, never sorting: the title,
// one detail band per record, a group footer wherever the layout's group field changes and
// after the last record, and the summary. Field values take their item's display format; a sum
// covers its group in a group footer and the records so far elsewhere. The dataset is put back
// on the record it was on and is never closed; its controls are disabled for the walk. An item
// naming a field the dataset lacks raises the dataset's EDatabaseError.
//
// LayOutReport places the bands on pages: the title at the top of the first page, the page
// header at the top of every page and the page footer at its bottom; a band that does not fit
// above the footer starts a new page. Given the width of texts as they print, a text wider than
// its item is wrapped onto further lines (at blanks, or inside a word longer than the item) and
// its band grows by them, so that no value is cut off at its column's edge. Page bands show their
// labels, lines and system values
// ("Page n of m" once the pages are counted, the print date as given). Pure functions of their
// arguments; user-interface thread only because of the dataset.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/report_layout.h"
#include "platform/data/dataset.h"

namespace app {

// A number in a display format, rounded half away from zero to the format's decimals first.
std::string FormatReportNumber(const std::string& Format, double Value);
// "$1,234.50" or "-$1,234.50".
std::string ReportMoney(double Value);

// The texts of one printed band, by item name.
struct TBandPrint {
  TBandKind Kind = TBandKind::kDetail;
  std::vector<std::pair<std::string, std::string>> Texts;

  // The text of the item; empty when the band has no such item.
  std::string Text(const std::string& ItemName) const;
};

std::vector<TBandPrint> ReportBands(const TReportLayout& Layout, TDataSet& DataSet);

// An item on a page, in millimetres from the top left corner of the printable area. A line is
// drawn along its top edge across its width. A wrapped text holds its lines parted by "\n".
struct TPlacedItem {
  std::string Text;
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
  TItemAlignment Alignment = TItemAlignment::kLeft;
  bool Bold = false;
  int FontSize = 9;
  bool Line = false;
};

struct TReportPage {
  std::vector<TPlacedItem> Items;
};

struct TReportDocument {
  double PageWidth = 0;
  double PageHeight = 0;
  double Margin = 0;
  std::vector<TReportPage> Pages;
};

// The height of a text line of that size, in millimetres.
double TextHeight(int FontSize);

// The width of a text as it prints in a font of that size, in millimetres (pdf_output.h measures
// the printing font). Empty: texts are taken to fit their items.
using TTextWidth = std::function<double(const std::string& Text, int FontSize, bool Bold)>;

// The lines Text takes in Width millimetres: broken at blanks, and a word wider than Width
// broken where it no longer fits (at least one character a line).
std::vector<std::string> WrapText(const std::string& Text, double Width,
                                  const std::function<double(const std::string&)>& Measure);

TReportDocument LayOutReport(const TReportLayout& Layout, const std::vector<TBandPrint>& Bands,
                             const std::string& PrintedAt, const TTextWidth& Width = {});

// ReportBands, then LayOutReport.
TReportDocument RunReport(const TReportLayout& Layout, TDataSet& DataSet,
                          const std::string& PrintedAt, const TTextWidth& Width = {});

}  // namespace app
