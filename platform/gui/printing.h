// The printer the windows share, and printing a text document or painted pages on it.
//
// One QPrinter serves the whole program, so the choices the user makes in the page set-up and
// print dialogs (the printer, the paper, printing to a file) stay for the next print. The
// print dialog only records choices; printing happens when a window prints. Margins are each
// print's own (in inches), set on the printer for that print. Pages can also be shown in the
// print preview, from which the user prints.
//
// A printer that cannot start (no printer installed and no file chosen, a file that cannot be
// created) raises EPrinter with the reason; nothing is half-printed silently. User-interface
// thread only; needs a QApplication.
#pragma once

#include <QMarginsF>
#include <functional>
#include <string>

#include "platform/rtl/exceptions.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QTextDocument;
class QWidget;

namespace gui {

// Printing failed to start or to finish.
class EPrinter : public Exception {
 public:
  using Exception::Exception;
};

// Print margins in inches.
struct TPrintMargins {
  double Top = 1.0;
  double Left = 1.0;
  double Bottom = 1.0;
  double Right = 1.0;
};

// What a print dialog offers besides the printer: the page-number range, printing only the
// selection, and whether printing to a file is preset.
struct TPrintDialogOptions {
  bool PrintToFile = false;
  bool PageNumbers = true;
  bool Selection = false;
};

class TPrinterChoices {
 public:
  static TPrinterChoices& Instance();

  QPrinter& Printer();
  // The page set-up dialog; the choices stay on the printer. False when cancelled.
  bool PageSetupDialog(QWidget* Parent);
  // The print dialog: records the printer, range and print-to-file choices for the next print
  // without printing. False when cancelled.
  bool PrintDialog(QWidget* Parent, const TPrintDialogOptions& Options);
  // Sends the next prints to this PDF file (empty: back to the printer chosen).
  void SetOutputFile(const std::string& FileName);
  std::string OutputFile() const;

  // Prints the document with the margins under the job title. The document is laid out for
  // the printer's page; the one passed in is not changed.
  void PrintDocument(const QTextDocument& Document, const TPrintMargins& Margins,
                     const std::string& JobTitle);

  TPrinterChoices(const TPrinterChoices&) = delete;
  TPrinterChoices& operator=(const TPrinterChoices&) = delete;

 private:
  TPrinterChoices();
  ~TPrinterChoices();
  QPrinter* printer_ = nullptr;
};

// Sets the margins (inches) on a printer or PDF writer.
void SetPageMarginsInches(QPagedPaintDevice& Device, const TPrintMargins& Margins);

// Paints the document page by page on a device already begun by Painter: the device's paint
// rectangle is the page, the document is laid out for it (its default font kept).
void PaintDocumentPages(const QTextDocument& Document, QPainter& Painter,
                        QPagedPaintDevice& Device);

// Shows the print preview of what Paint draws on the printer it is given (with the shared
// printer's choices); the user prints from there. Returns when the preview closes.
void ShowPrintPreview(QWidget* Parent, const std::string& Caption,
                      const std::function<void(QPrinter& Printer)>& Paint);

}  // namespace gui
