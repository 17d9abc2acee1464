#include "app/common/pdf_output.h"

#include <QFont>
#include <QFontMetrics>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/gui/qt_text.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

// Column starts of the report as shares of the page width; the amounts end at their column's
// right edge.
const double kColumns[] = {0.0, 0.14, 0.28, 0.42, 0.56, 0.78, 1.0};

void CheckPainter(QPainter& Painter, const std::string& FileName) {
  if (!Painter.isActive()) throw EInOutError("Cannot create " + FileName);
}

// Lays the report out; with Painter null it only counts the pages.
int LayOutReport(const TReportContent& Content, QPainter* Painter, const QRect& Page,
                 const std::string& PrintedAt, int PageCount, QPdfWriter* Writer) {
  QFont plain("Helvetica", 9);
  QFont bold = plain;
  bold.setBold(true);
  QFont title("Helvetica", 14, QFont::Bold);
  QFontMetrics metrics(plain, Writer);
  int lineHeight = metrics.height() + metrics.height() / 4;
  int footerTop = Page.bottom() - 2 * lineHeight;
  int pages = 1;
  int y = 0;
  auto column = [&Page](int Index) {
    return Page.left() + static_cast<int>(kColumns[Index] * Page.width());
  };
  auto cell = [&](int Index, const std::string& Text, bool Right) {
    if (Painter == nullptr) return;
    QRect box(column(Index), y, column(Index + 1) - column(Index) - 40, lineHeight);
    Painter->drawText(box, (Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                      ToQString(Text));
  };
  auto header = [&] {
    y = Page.top();
    if (Painter != nullptr) {
      Painter->setFont(title);
      QRect box(Page.left(), y, Page.width(), 2 * lineHeight);
      Painter->drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, ToQString(Content.Heading));
      Painter->setFont(plain);
    }
    y += 2 * lineHeight;
    if (Painter != nullptr) {
      Painter->drawText(
          QRect(Page.left(), y, Page.width(), lineHeight), Qt::AlignRight,
          ToQString("Page " + std::to_string(pages) + " of " + std::to_string(PageCount)));
      Painter->drawText(QRect(Page.left(), y, Page.width(), lineHeight), Qt::AlignLeft,
                        ToQString(Content.Subheading));
    }
    y += lineHeight;
    if (Painter != nullptr) Painter->setFont(bold);
    cell(0, "Budget", false);
    cell(1, "Dates", false);
    cell(2, "Spent", true);
    cell(3, "Deposit", true);
    cell(4, "Paid to-From", false);
    cell(5, "Comments", false);
    y += lineHeight;
    if (Painter != nullptr) {
      Painter->drawLine(Page.left(), y, Page.right(), y);
      Painter->setFont(plain);
    }
    y += lineHeight / 4;
  };
  auto footer = [&] {
    if (Painter == nullptr) return;
    Painter->drawLine(Page.left(), footerTop, Page.right(), footerTop);
    Painter->drawText(QRect(Page.left(), footerTop, Page.width(), lineHeight), Qt::AlignLeft,
                      ToQString(PrintedAt));
  };
  header();
  for (const TReportLine& line : Content.Lines) {
    if (y + lineHeight > footerTop) {
      footer();
      ++pages;
      if (Painter != nullptr) Writer->newPage();
      header();
    }
    bool sum = line.Kind != TReportLine::kDetail;
    if (Painter != nullptr) Painter->setFont(sum ? bold : plain);
    cell(0, line.Budget, false);
    cell(1, line.Dates, false);
    cell(2, line.Spent, true);
    cell(3, line.Deposit, true);
    cell(4, line.PaidToFrom, false);
    cell(5, line.Comments, false);
    y += lineHeight;
  }
  footer();
  return pages;
}

}  // namespace

void WriteReportPdf(const TReportContent& Content, const std::string& FileName,
                    const std::string& PrintedAt) {
  QPdfWriter writer(ToQString(FileName));
  writer.setPageSize(QPageSize(QPageSize::Letter));
  writer.setPageMargins(QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter);
  writer.setTitle("Report");
  QRect page(QPoint(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
  int pages = LayOutReport(Content, nullptr, page, PrintedAt, 0, &writer);
  QPainter painter(&writer);
  CheckPainter(painter, FileName);
  LayOutReport(Content, &painter, page, PrintedAt, pages, &writer);
}

void WriteTextPdf(const std::vector<TPrintingLine>& Lines, const std::string& FileName,
                  const std::string& Title) {
  QPdfWriter writer(ToQString(FileName));
  writer.setPageSize(QPageSize(QPageSize::Letter));
  writer.setPageMargins(QMarginsF(0.7, 1.0, 0.6, 1.0), QPageLayout::Inch);
  writer.setTitle(ToQString(Title));
  QRect page(QPoint(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
  QPainter painter(&writer);
  CheckPainter(painter, FileName);
  QFont plain("Courier New", 10);
  plain.setStyleHint(QFont::Monospace);
  QFont bold = plain;
  bold.setBold(true);
  QFontMetrics metrics(plain, &writer);
  int y = 0;
  for (const TPrintingLine& line : Lines) {
    if (y + metrics.height() > page.height()) {
      writer.newPage();
      y = 0;
    }
    // The heading prints black (it shows red on screen).
    painter.setPen(Qt::black);
    painter.setFont(line.Heading ? bold : plain);
    painter.drawText(QPoint(0, y + metrics.ascent()), ToQString(line.Text));
    y += metrics.height();
  }
}

}  // namespace app
