/*
 * Writes a report layout as rows of key=value under [Band] and [Item] headings, and reads such
 * text back. The reader is a single pass over the rows with a current section: a heading closes
 * the section before it, and a value row goes to the newest band or item. Limits for bands and
 * items come from the page settings, so those have to stand first, and a band's own rows have to
 * precede its items. Faults leave through Fail as exceptions, so a half-read layout is not
 * returned.
 */
#include "app/common/report_template.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <set>

#include "general/file_utils.h"
#include "platform/rtl/format.h"

namespace app {

namespace {

constexpr const char* kFormatLine = "Format=Report template 1";

// to_chars writes the shortest digits that read back as the same double, with a point whatever the
// locale, so 6.35 stays "6.35". The buffer is not null-terminated, hence the explicit end.
std::string Number(double Value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
  return std::string(buffer, result.ptr);
}

// A line break inside a value would start a new row and be parsed as a key or a heading.
std::string OneLine(std::string Text) {
  for (char& c : Text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return Text;
}

[[noreturn]] void Fail(int Line, const std::string& What) {
  throw ETemplateError("Report template line " + std::to_string(Line) + ": " + What);
}

double ParseNumber(int Line, const std::string& Key, const std::string& Value, double Min,
                   double Max) {
  double number = 0;
  const char* end = Value.data() + Value.size();
  auto result = std::from_chars(Value.data(), end, number);
  // The whole value must be consumed, so "12mm" is refused. Infinity is caught here, and so is
  // NaN, which would slip through both comparisons of the range check below.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(number)) {
    Fail(Line, Key + " is not a number: " + Value);
  }
  if (number < Min || number > Max) Fail(Line, Key + " is out of range: " + Value);
  return number;
}

// Accepts 1 to 64 ASCII characters; the explicit ranges keep the answer independent of the locale.
bool ValidName(const std::string& Name) {
  if (Name.empty() || Name.size() > 64) return false;
  for (char c : Name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// What the reader checks once a band or an item is complete.
void CheckItem(int Line, const TReportLayout& Layout, const TReportBand& Band,
               const TReportItem& Item) {
  if (!ValidName(Item.Name)) Fail(Line, "an item needs a name of letters, digits and _");
  // Left and Width were each bounded alone, so their sum is tested here. With the default page the
  // limit is 203.2 mm: 150 + 60 is refused. The 0.01 absorbs rounding when an item ends exactly at
  // the edge.
  if (Item.Left + Item.Width > Layout.PrintableWidth() + 0.01) {
    Fail(Line, "item " + Item.Name + " reaches beyond the page");
  }
  if (Item.Top > Band.Height) Fail(Line, "item " + Item.Name + " lies below its band");
  bool needsField = Item.Kind == TItemKind::kField || Item.Kind == TItemKind::kSum;
  if (needsField && Item.Field.empty()) Fail(Line, "item " + Item.Name + " needs a field");
  if (Item.Kind == TItemKind::kSystem && Item.Text != kPrintDate && Item.Text != kPageCount) {
    Fail(Line, "unknown system value: " + Item.Text);
  }
  try {
    // A trial run whose result is dropped; what matters is whether the format raises EConvertError
    // now rather than when a report is printed.
    FormatFloat(Item.Format, 1);
  } catch (const EConvertError&) {
    Fail(Line, "item " + Item.Name + " has a broken format: " + Item.Format);
  }
}

}  // namespace

// The order of the rows matters to ParseTemplate: page settings first, then each band with its
// height before its items.
std::string TemplateText(const TReportLayout& Layout) {
  std::string text = std::string(kFormatLine) + "\n";
  text += "PageWidth=" + Number(Layout.PageWidth) + "\n";
  text += "PageHeight=" + Number(Layout.PageHeight) + "\n";
  text += "Margin=" + Number(Layout.Margin) + "\n";
  text += "GroupField=" + OneLine(Layout.GroupField) + "\n";
  for (const TReportBand& band : Layout.Bands) {
    text += "\n[Band]\n";
    text += std::string("Kind=") + BandName(band.Kind) + "\n";
    text += "Height=" + Number(band.Height) + "\n";
    for (const TReportItem& item : band.Items) {
      text += "\n[Item]\n";
      text += "Name=" + item.Name + "\n";
      text += std::string("Kind=") + ItemKindName(item.Kind) + "\n";
      text += "Text=" + OneLine(item.Text) + "\n";
      text += "Field=" + OneLine(item.Field) + "\n";
      text += "Left=" + Number(item.Left) + "\n";
      text += "Top=" + Number(item.Top) + "\n";
      text += "Width=" + Number(item.Width) + "\n";
      text += std::string("Alignment=") + AlignmentName(item.Alignment) + "\n";
      text += "Format=" + OneLine(item.Format) + "\n";
      text += std::string("Bold=") + (item.Bold ? "1" : "0") + "\n";
      text += "FontSize=" + std::to_string(item.FontSize) + "\n";
    }
  }
  return text;
}

TReportLayout ParseTemplate(const std::string& Text) {
  if (Text.size() > kMaxTemplateBytes) Fail(0, "the file is too large");
  TReportLayout layout;
  enum class TSection { kNone, kHead, kBand, kItem } section = TSection::kNone;
  // Item names are unique across the whole layout, and band kinds too, so these two sets live for
  // the entire parse; keys holds the current section's keys and is emptied by close.
  std::set<std::string> names;
  std::set<TBandKind> kinds;
  std::set<std::string> keys;
  size_t items = 0;
  int line = 0;
  int sectionLine = 0;
  // Checks of the section just ended.
  auto close = [&] {
    // Without this check a band lacking a Kind row would silently stay a detail band, the default.
    if (section == TSection::kBand && !keys.count("Kind")) Fail(sectionLine, "a band needs a kind");
    if (section == TSection::kItem) {
      if (!keys.count("Kind")) Fail(sectionLine, "an item needs a kind");
      CheckItem(sectionLine, layout, layout.Bands.back(), layout.Bands.back().Items.back());
      if (!names.insert(layout.Bands.back().Items.back().Name).second) {
        Fail(sectionLine, "two items are named " + layout.Bands.back().Items.back().Name);
      }
    }
    keys.clear();
  };
  size_t start = 0;
  // The test is <= so that an empty text still yields one empty row, which fails as not a
  // template. A final line break likewise yields an empty row, which is skipped.
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string row = Text.substr(start, end - start);
    start = end + 1;
    ++line;
    // Accepts rows that end in CR LF as well as plain LF.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    // The format line must be the very first row; blank rows and # comments are skipped only after
    // it.
    if (section == TSection::kNone) {
      if (row != kFormatLine) Fail(line, "not a report template");
      section = TSection::kHead;
      continue;
    }
    if (row.empty() || row[0] == '#') continue;
    if (row == "[Band]") {
      close();
      if (layout.Bands.size() >= std::size(kAllBands)) Fail(line, "too many bands");
      // Tested at the band heading because page size and margin may come in any order. A page 50
      // wide with a margin of 25 leaves nothing. The head cannot be reopened later, so the sizes
      // stay fixed from here on.
      if (layout.PageWidth <= 2 * layout.Margin || layout.PageHeight <= 2 * layout.Margin) {
        Fail(line, "the margins leave no page");
      }
      layout.Bands.emplace_back();
      section = TSection::kBand;
      sectionLine = line;
      continue;
    }
    if (row == "[Item]") {
      close();
      if (layout.Bands.empty()) Fail(line, "an item outside a band");
      if (++items > kMaxTemplateItems) Fail(line, "too many items");
      layout.Bands.back().Items.emplace_back();
      section = TSection::kItem;
      sectionLine = line;
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them.
    size_t equals = row.find('=');
    if (equals == std::string::npos) Fail(line, "a line without a value");
    std::string key = row.substr(0, equals);
    std::string value = row.substr(equals + 1);
    if (value.size() > kMaxTemplateText) Fail(line, key + " is too long");
    if (!keys.insert(key).second) Fail(line, key + " is given twice");
    if (section == TSection::kHead) {
      if (key == "PageWidth") {
        layout.PageWidth = ParseNumber(line, key, value, 50, 1000);
      } else if (key == "PageHeight") {
        layout.PageHeight = ParseNumber(line, key, value, 50, 1000);
      } else if (key == "Margin") {
        layout.Margin = ParseNumber(line, key, value, 0, 50);
      } else if (key == "GroupField") {
        layout.GroupField = value;
      } else {
        Fail(line, "unknown setting " + key);
      }
    } else if (section == TSection::kBand) {
      TReportBand& band = layout.Bands.back();
      if (key == "Kind") {
        if (!BandOfName(value, band.Kind)) Fail(line, "unknown band " + value);
        if (!kinds.insert(band.Kind).second) Fail(line, "two bands of kind " + value);
      } else if (key == "Height") {
        // A band may take at most half the printable height, 133.35 mm on the default page.
        band.Height = ParseNumber(line, key, value, 0, layout.PrintableHeight() / 2);
      } else {
        Fail(line, "unknown band setting " + key);
      }
    } else {
      TReportItem& item = layout.Bands.back().Items.back();
      if (key == "Name") {
        item.Name = value;
      } else if (key == "Kind") {
        if (!ItemKindOfName(value, item.Kind)) Fail(line, "unknown item kind " + value);
      } else if (key == "Text") {
        item.Text = value;
      } else if (key == "Field") {
        item.Field = value;
      } else if (key == "Left") {
        // These limits hold for each number alone; how it fits with Width is left to CheckItem,
        // since the rows of an item may come in any order.
        item.Left = ParseNumber(line, key, value, 0, layout.PrintableWidth());
      } else if (key == "Top") {
        item.Top = ParseNumber(line, key, value, 0, layout.PrintableHeight());
      } else if (key == "Width") {
        item.Width = ParseNumber(line, key, value, 0.1, layout.PrintableWidth());
      } else if (key == "Alignment") {
        if (!AlignmentOfName(value, item.Alignment)) Fail(line, "unknown alignment " + value);
      } else if (key == "Format") {
        item.Format = value;
      } else if (key == "Bold") {
        if (value != "0" && value != "1") Fail(line, "Bold is 0 or 1");
        item.Bold = value == "1";
      } else if (key == "FontSize") {
        // A fraction is cut off, so 9.5 becomes 9.
        item.FontSize = static_cast<int>(ParseNumber(line, key, value, 4, 72));
      } else {
        Fail(line, "unknown item setting " + key);
      }
    }
  }
  if (section == TSection::kNone) Fail(1, "not a report template");
  // No heading follows the last section, so its checks run here.
  close();
  return layout;
}

// The text is complete before the file is touched.
void SaveReportTemplate(const TReportLayout& Layout, const std::string& FileName) {
  general::ReplaceFileContent(FileName, TemplateText(Layout), false);
}

TReportLayout LoadReportTemplate(const std::string& FileName) {
  // Binary mode keeps the bytes as they are, so the size limit counts what is really in the file.
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw ETemplateError("Cannot open the report template " + FileName);
  std::string text;
  char buffer[8192];
  // The last, short block makes read fail although it delivered bytes; gcount keeps that block
  // from being lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Stops during reading, so an oversized file is not loaded whole before it is refused.
    if (text.size() > kMaxTemplateBytes) throw ETemplateError("Report template too large");
  }
  try {
    return ParseTemplate(text);
  } catch (const ETemplateError& Error) {
    // ParseTemplate knows the row but not the file, so the name is added here.
    throw ETemplateError(Error.Message() + " (" + FileName + ")");
  }
}

}  // namespace app
