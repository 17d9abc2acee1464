/*
 * Turns the records of a dataset into pages of placed texts in two passes. ReportBands moves the
 * cursor through the records once, adding them to a TSums and letting PrintBand turn bands into
 * texts. LayOutReport then works from those texts alone: it measures a band, starts a page when
 * the band does not fit, and places its items. The passes share only the TBandPrint list and match
 * items by name, so both need the same layout.
 */
#include "app/common/report_engine.h"

#include <algorithm>
#include <map>

#include "app/common/my_db_tables.h"
#include "general/number_utils.h"
#include "platform/data/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"

namespace app {

namespace {

bool IsDate(TFieldType Type) {
  return Type == ftDate || Type == ftTime || Type == ftDateTime;
}

bool IsNumber(TFieldType Type) {
  // Dates are taken out explicitly so that FieldValueText does not send one through a number
  // format.
  return IsIntegerType(Type) || (IsFloatValueType(Type) && !IsDate(Type));
}

// The decimals the first section of a number format shows (quoted text skipped).
int FormatDecimals(const std::string& Format) {
  // "#,##0.00;(0.000)" gives 2, as the scan stops at the semicolon. An exponent also ends the
  // count, so "0.0E+00" gives 1.
  int decimals = 0;
  bool afterPoint = false;
  char quote = 0;
  for (char c : Format) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      break;
    } else if (c == '.') {
      afterPoint = true;
    } else if (afterPoint && (c == '0' || c == '#')) {
      ++decimals;
    } else if (afterPoint && (c == 'E' || c == 'e')) {
      break;
    }
  }
  return decimals;
}

std::string FieldValueText(TField& Field, const std::string& Format) {
  // A null prints blank, even under a number format that would show 0.
  if (Field.IsNull()) return "";
  if (!Format.empty() && IsNumber(Field.DataType())) {
    return FormatReportNumber(Format, Field.AsFloat());
  }
  if (!Format.empty() && IsDate(Field.DataType())) {
    return FormatDateTime(Format, Field.AsDateTime());
  }
  return Field.DisplayText();
}

// The running sums of the report's sum items.
class TSums {
 public:
  // Adds the current record to both the group and the total sum of a sum item, whichever band it
  // stands in; PrintBand later picks the one to show. Entries are keyed by item name, so two sum
  // items of one name would add into the same sum. A null field counts as 0.
  void Add(const TReportLayout& Layout, TDataSet& DataSet) {
    for (const TReportBand& band : Layout.Bands) {
      for (const TReportItem& item : band.Items) {
        if (item.Kind != TItemKind::kSum) continue;
        TField* field = DataSet.FieldByName(item.Field);
        double value = field->IsNull() ? 0.0 : field->AsFloat();
        group_[item.Name] += value;
        total_[item.Name] += value;
      }
    }
  }
  // Indexing creates a missing entry as 0, so a sum over no records reads 0.
  double Group(const std::string& Name) { return group_[Name]; }
  double Total(const std::string& Name) { return total_[Name]; }
  void EndGroup() { group_.clear(); }

 private:
  std::map<std::string, double> group_;
  std::map<std::string, double> total_;
};

TBandPrint PrintBand(const TReportBand& Band, TDataSet& DataSet, bool AtRecord, TSums& Sums) {
  TBandPrint print;
  print.Kind = Band.Kind;
  for (const TReportItem& item : Band.Items) {
    std::string text;
    switch (item.Kind) {
      case TItemKind::kLabel:
        text = item.Text;
        break;
      case TItemKind::kField: {
        // Looked up before AtRecord is tested, so a field the dataset lacks raises even when no
        // record is printed.
        TField* field = DataSet.FieldByName(item.Field);
        if (AtRecord) text = FieldValueText(*field, item.Format);
        break;
      }
      case TItemKind::kSum: {
        // Called for its error alone: the sum is read by item name, and an unknown field over an
        // empty dataset would otherwise print as 0.
        DataSet.FieldByName(item.Field);
        double sum =
            Band.Kind == TBandKind::kGroupFooter ? Sums.Group(item.Name) : Sums.Total(item.Name);
        text = FormatReportNumber(item.Format, sum);
        break;
      }
      case TItemKind::kSystem:
      case TItemKind::kLine:
        break;
    }
    print.Texts.emplace_back(item.Name, text);
  }
  return print;
}

}  // namespace

std::string FormatReportNumber(const std::string& Format, double Value) {
  int decimals = FormatDecimals(Format);
  // Formats with more than four decimals, and values of 9e14 or more in size, skip the rounding
  // and reach FormatFloat unchanged.
  if (!Format.empty() && decimals <= 4 && Value > -9e14 && Value < 9e14) {
    Value = general::RoundToPlaces(decimals, Value).ToDouble();
  }
  return FormatFloat(Format, Value);
}

std::string ReportMoney(double Value) {
  return FormatReportNumber(kMoneyFormat, Value);
}

std::string TBandPrint::Text(const std::string& ItemName) const {
  for (const auto& [name, text] : Texts) {
    if (name == ItemName) return text;
  }
  return "";
}

std::vector<TBandPrint> ReportBands(const TReportLayout& Layout, TDataSet& DataSet) {
  std::vector<TBandPrint> bands;
  const TReportBand* title = Layout.FindBand(TBandKind::kTitle);
  const TReportBand* detail = Layout.FindBand(TBandKind::kDetail);
  const TReportBand* groupFooter = Layout.FindBand(TBandKind::kGroupFooter);
  const TReportBand* summary = Layout.FindBand(TBandKind::kSummary);
  TField* groupField = Layout.GroupField.empty() ? nullptr : DataSet.FieldByName(Layout.GroupField);
  TBookmark bookmark = DataSet.IsEmpty() ? TBookmark() : DataSet.GetBookmark();
  DataSet.DisableControls();
  try {
    TSums sums;
    bool any = FirstRecord(DataSet);
    // Made before a record is added: sums in the title show 0, while its fields show the first
    // record, if there is one.
    if (title != nullptr) bands.push_back(PrintBand(*title, DataSet, any, sums));
    bool inGroup = false;
    std::string group;
    for (bool more = any; more; more = NextRecord(DataSet)) {
      std::string key = groupField == nullptr ? std::string() : groupField->AsString();
      // Keys A, A, B give detail, detail, footer of A, detail, footer of B. The cursor already
      // stands on B when A's footer is made, hence AtRecord false, and the footer must precede Add
      // to keep B's value out of A's sum. inGroup stops the first record from closing a group that
      // never began.
      if (inGroup && key != group && groupFooter != nullptr) {
        bands.push_back(PrintBand(*groupFooter, DataSet, false, sums));
        sums.EndGroup();
      }
      inGroup = true;
      group = key;
      // Added before the detail band is made, so a sum there includes its own record.
      sums.Add(Layout, DataSet);
      if (detail != nullptr) bands.push_back(PrintBand(*detail, DataSet, true, sums));
    }
    // No later record closes the last group. Without a group field the key never changes, so this
    // is then the one footer.
    if (inGroup && groupFooter != nullptr) {
      bands.push_back(PrintBand(*groupFooter, DataSet, false, sums));
    }
    if (summary != nullptr) bands.push_back(PrintBand(*summary, DataSet, false, sums));
    if (!bookmark.Empty()) DataSet.GotoBookmark(bookmark);
  } catch (...) {
    DataSet.EnableControls();
    throw;
  }
  DataSet.EnableControls();
  return bands;
}

double TextHeight(int FontSize) {
  // A point is 25.4/72 mm and a line takes 1.3 times the font size: 9 points give 3.175 * 1.3,
  // about 4.13 mm.
  return FontSize * 25.4 / 72.0 * 1.3;
}

std::vector<std::string> WrapText(const std::string& Text, double Width,
                                  const std::function<double(const std::string&)>& Measure) {
  std::vector<std::string> lines;
  std::string line;
  auto fits = [&](const std::string& Candidate) { return Measure(Candidate) <= Width; };
  std::string::size_type start = 0;
  // The <= lets an empty text pass once, so the result holds at least one line, which LayOutReport
  // relies on when it takes the front.
  while (start <= Text.size()) {
    std::string::size_type blank = Text.find(' ', start);
    std::string word = Text.substr(start, blank == std::string::npos ? blank : blank - start);
    start = blank == std::string::npos ? Text.size() + 1 : blank + 1;
    std::string candidate = line.empty() ? word : line + " " + word;
    if (fits(candidate)) {
      line = candidate;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line = word;
    // A word wider than the column is broken where it no longer fits.
    while (line.size() > 1 && !fits(line)) {
      // At least one character is taken, so the loop ends even when none fits. With room for three
      // characters, "ab cdefgh" becomes "ab", "cde", "fgh"; the remainder stays in line and the
      // next word may join it.
      std::string::size_type keep = 1;
      while (keep + 1 < line.size() && fits(line.substr(0, keep + 1))) ++keep;
      lines.push_back(line.substr(0, keep));
      line.erase(0, keep);
    }
  }
  lines.push_back(line);
  return lines;
}

TReportDocument LayOutReport(const TReportLayout& Layout, const std::vector<TBandPrint>& Bands,
                             const std::string& PrintedAt, const TTextWidth& Width) {
  TReportDocument document;
  document.PageWidth = Layout.PageWidth;
  document.PageHeight = Layout.PageHeight;
  document.Margin = Layout.Margin;
  const TReportBand* header = Layout.FindBand(TBandKind::kHeader);
  const TReportBand* footer = Layout.FindBand(TBandKind::kFooter);
  double bottom = Layout.PrintableHeight() - (footer != nullptr ? footer->Height : 0);
  // The "Page n of m" items, filled in once the pages are counted.
  std::vector<std::pair<size_t, size_t>> pageCounts;
  double y = 0;
  double contentTop = 0;

  // Places the band's items at Top; the height the band takes there, grown by wrapped lines.
  auto place = [&](const TReportBand& Band, const TBandPrint* Print, double Top) {
    TReportPage& page = document.Pages.back();
    double height = Band.Height;
    for (const TReportItem& item : Band.Items) {
      TPlacedItem placed;
      placed.Left = item.Left;
      placed.Top = Top + item.Top;
      placed.Width = item.Width;
      placed.Height = item.Kind == TItemKind::kLine ? 0 : TextHeight(item.FontSize);
      placed.Alignment = item.Alignment;
      placed.Bold = item.Bold;
      placed.FontSize = item.FontSize;
      placed.Line = item.Kind == TItemKind::kLine;
      if (Print != nullptr) {
        // PrintBand has already made these texts; a page band has no print, so only its labels get
        // text here.
        placed.Text = Print->Text(item.Name);
      } else if (item.Kind == TItemKind::kLabel) {
        placed.Text = item.Text;
      }
      if (item.Kind == TItemKind::kSystem) {
        if (item.Text == kPrintDate) placed.Text = PrintedAt;
        if (item.Text == kPageCount) {
          // The item is not pushed yet, so the current size is the index it will get. Indexes stay
          // valid while the vectors grow; pointers would not.
          pageCounts.emplace_back(document.Pages.size() - 1, page.Items.size());
        }
      }
      if (Width && !placed.Line && !placed.Text.empty() && item.Kind != TItemKind::kSystem) {
        auto measure = [&](const std::string& Text) {
          return Width(Text, item.FontSize, item.Bold);
        };
        std::vector<std::string> lines = WrapText(placed.Text, item.Width, measure);
        placed.Text = lines.front();
        for (size_t i = 1; i < lines.size(); ++i) placed.Text += "\n" + lines[i];
        placed.Height = TextHeight(item.FontSize) * static_cast<double>(lines.size());
        // Two lines of 9 points take 8.255 mm, so a 5 mm band with such an item at its top grows
        // to 8.255.
        height = std::max(height, item.Top + placed.Height);
      }
      page.Items.push_back(placed);
    }
    return height;
  };
  // The height the band will take, measured on a page of its own.
  auto measureBand = [&](const TReportBand& Band, const TBandPrint& Print) {
    if (!Width) return Band.Height;
    const size_t counted = pageCounts.size();
    document.Pages.emplace_back();
    double height = place(Band, &Print, 0);
    document.Pages.pop_back();
    // Drops the page counts noted during measuring, which point at the page just removed.
    pageCounts.resize(counted);
    return height;
  };
  auto startPage = [&](const TBandPrint* Title) {
    document.Pages.emplace_back();
    y = 0;
    if (Title != nullptr) y += place(*Layout.FindBand(TBandKind::kTitle), Title, y);
    if (header != nullptr) y += place(*header, nullptr, y);
    contentTop = y;
  };
  auto endPage = [&] {
    if (footer != nullptr) place(*footer, nullptr, Layout.PrintableHeight() - footer->Height);
  };

  for (const TBandPrint& print : Bands) {
    const TReportBand* band = Layout.FindBand(print.Kind);
    if (band == nullptr) continue;
    if (print.Kind == TBandKind::kTitle && document.Pages.empty()) {
      startPage(&print);
      continue;
    }
    if (document.Pages.empty()) startPage(nullptr);
    // The contentTop test lets a band taller than the page go onto a fresh page, instead of
    // leaving that page empty and starting another.
    if (y + measureBand(*band, print) > bottom && y > contentTop) {
      endPage();
      startPage(nullptr);
    }
    y += place(*band, &print, y);
  }
  // Without bands there is still one page, with its header and footer.
  if (document.Pages.empty()) startPage(nullptr);
  endPage();
  std::string count = std::to_string(document.Pages.size());
  for (const auto& [page, item] : pageCounts) {
    document.Pages[page].Items[item].Text = "Page " + std::to_string(page + 1) + " of " + count;
  }
  return document;
}

TReportDocument RunReport(const TReportLayout& Layout, TDataSet& DataSet,
                          const std::string& PrintedAt, const TTextWidth& Width) {
  return LayOutReport(Layout, ReportBands(Layout, DataSet), PrintedAt, Width);
}

}  // namespace app
