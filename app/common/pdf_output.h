// Printing the report and the text window's lines to PDF with Qt.
//
// The report is laid out on Letter paper with 6.35 mm margins: the heading centred, the column
// titles with the subheading, the lines (subtotals and the total in bold), and a footer with
// the print date and "Page n of m" (a first pass counts the pages). The text window's lines use
// its print margins (1.0 inch top and bottom, 0.7 left, 0.6 right), the heading line in black.
// Failures to create the file raise EInOutError. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "app/common/printing_text.h"
#include "app/common/report_model.h"

namespace app {

void WriteReportPdf(const TReportContent& Content, const std::string& FileName,
                    const std::string& PrintedAt);
void WriteTextPdf(const std::vector<TPrintingLine>& Lines, const std::string& FileName,
                  const std::string& Title);

}  // namespace app
