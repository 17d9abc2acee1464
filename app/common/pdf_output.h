// Painting the report window's pages with Qt: on any paged device (the printer, the print
// preview, a PDF file), each item at its place in millimetres within the page's margins, texts
// in their box line under line (a text the layout wrapped), lines along their top edge; and the
// width of a text in the printing font, for the layout to wrap what would not fit.
//
// WriteReportPdf makes the PDF file of the report (Letter paper, the layout's margins) and
// raises EInOutError when the file cannot be created. User-interface thread only.
#pragma once

#include <string>

#include "app/common/report_engine.h"

class QPagedPaintDevice;
class QPainter;

namespace app {

// The width of a text in the report's printing font, in millimetres, as a high-resolution
// device lays it out.
TTextWidth ReportTextWidth();
// Sets the device's paper and margins for the document (before its painter begins).
void PrepareReportDevice(const TReportDocument& Document, QPagedPaintDevice& Device);
// Paints every page on a device already begun by Painter.
void PaintReport(const TReportDocument& Document, QPainter& Painter, QPagedPaintDevice& Device);
void WriteReportPdf(const TReportDocument& Document, const std::string& FileName,
                    const std::string& Title);

}  // namespace app
