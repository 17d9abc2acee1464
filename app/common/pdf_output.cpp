/*
 * Turns a laid-out report document into painted pages, and measures text so that the layout can
 * wrap by the same font the painter uses. Positions and widths in the document are millimetres;
 * they become device units only here, through the device's logical dots per inch. WriteReportPdf
 * runs the full order for a file: set the page layout, begin the painter, paint, end. Measuring
 * and painting both take their font from ReportFont, so changing it there changes both together.
 */
#include "app/common/pdf_output.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/gui/qt_text.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

// The report's printing font.
QFont ReportFont(int FontSize, bool Bold) {
  QFont font("Helvetica", FontSize);
  font.setBold(Bold);
  return font;
}

}  // namespace

TTextWidth ReportTextWidth() {
  // The image is made on the first call and reused. Its width comes back in device units: 600
  // units at 1200 dpi is 600 * 25.4 / 1200 = 12.7 mm.
  return [](const std::string& Text, int FontSize, bool Bold) {
    // A device of the PDF writer's resolution, so that the widths are those of the page.
    static const QImage device = [] {
      QImage image(1, 1, QImage::Format_Mono);
      image.setDotsPerMeterX(47244);  // 1200 dpi
      image.setDotsPerMeterY(47244);
      return image;
    }();
    QFontMetricsF metrics(ReportFont(FontSize, Bold), &device);
    return metrics.horizontalAdvance(ToQString(Text)) * 25.4 / device.logicalDpiX();
  };
}

void PrepareReportDevice(const TReportDocument& Document, QPagedPaintDevice& Device) {
  // With FuzzyMatch a size slightly off a standard paper is still taken as that paper.
  QPageSize size(QSizeF(Document.PageWidth, Document.PageHeight), QPageSize::Millimeter, QString(),
                 QPageSize::FuzzyMatch);
  double margin = Document.Margin;
  Device.setPageLayout(QPageLayout(size, QPageLayout::Portrait,
                                   QMarginsF(margin, margin, margin, margin),
                                   QPageLayout::Millimeter));
}

void PaintReport(const TReportDocument& Document, QPainter& Painter, QPagedPaintDevice& Device) {
  // Device units per millimetre: at 1200 dpi about 47.24, so an item with Left 10 starts near unit
  // 472.
  double scale = Device.logicalDpiX() / 25.4;
  QPen pen(Qt::black);
  pen.setWidthF(0.3 * scale);
  for (size_t page = 0; page < Document.Pages.size(); ++page) {
    // The device already starts on its first page; a new page before it would leave a blank sheet.
    if (page > 0) Device.newPage();
    for (const TPlacedItem& item : Document.Pages[page].Items) {
      QRectF box(item.Left * scale, item.Top * scale, item.Width * scale, item.Height * scale);
      if (item.Line) {
        Painter.setPen(pen);
        Painter.drawLine(box.topLeft(), box.topRight());
        continue;
      }
      Painter.setFont(ReportFont(item.FontSize, item.Bold));
      Painter.setPen(Qt::black);
      Qt::Alignment alignment = item.Alignment == TItemAlignment::kRight    ? Qt::AlignRight
                                : item.Alignment == TItemAlignment::kCenter ? Qt::AlignHCenter
                                                                            : Qt::AlignLeft;
      const bool wrapped = item.Text.find('\n') != std::string::npos;
      Painter.save();
      // The clip cuts off text larger than its box. Without the save and restore around it, the
      // clip would stay on and cut later lines.
      Painter.setClipRect(box);
      Painter.drawText(box,
                       static_cast<int>(alignment | (wrapped ? Qt::AlignTop : Qt::AlignVCenter)),
                       ToQString(item.Text));
      Painter.restore();
    }
  }
}

void WriteReportPdf(const TReportDocument& Document, const std::string& FileName,
                    const std::string& Title) {
  QPdfWriter writer(ToQString(FileName));
  writer.setTitle(ToQString(Title));
  writer.setCreator("Information and Checks");
  PrepareReportDevice(Document, writer);
  // Declared after the writer so that it is destroyed first if painting throws.
  QPainter painter;
  if (!painter.begin(&writer)) throw EInOutError("Cannot create " + FileName);
  PaintReport(Document, painter, writer);
  if (!painter.end()) throw EInOutError("Cannot write " + FileName);
}

}  // namespace app
