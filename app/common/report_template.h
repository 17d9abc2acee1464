// Report templates (".rtm"): the report window's layout saved to a text file and read back.
// The format is described in docs/formats/report-template.md.
//
// Template files are untrusted: the reader bounds the file's size, the number of bands and
// items and the length of every text, checks every number against the page, every name and
// every keyword, and refuses the whole file on the first fault (ETemplateError naming the line),
// so that a caller keeps the layout it had. The writer keeps texts on one line (line breaks
// become blanks). Pure functions.
#pragma once

#include <string>

#include "app/common/report_layout.h"
#include "platform/rtl/exceptions.h"

namespace app {

RTL_DECLARE_EXCEPTION(ETemplateError, Exception)

inline constexpr const char* kTemplateExtension = ".rtm";
inline constexpr size_t kMaxTemplateBytes = 1 << 20;
inline constexpr size_t kMaxTemplateItems = 500;
inline constexpr size_t kMaxTemplateText = 255;

std::string TemplateText(const TReportLayout& Layout);
// Raises ETemplateError.
TReportLayout ParseTemplate(const std::string& Text);

// Raises EInOutError when the file cannot be written.
void SaveReportTemplate(const TReportLayout& Layout, const std::string& FileName);
// Raises ETemplateError (also for a file that cannot be read).
TReportLayout LoadReportTemplate(const std::string& FileName);

}  // namespace app
