/*
 * Prints text documents on one shared QPrinter, to paper or to PDF. The dialogs and SetOutputFile
 * change that printer's settings, which stay for later prints; PrintDocument then sets the
 * margins, begins a painter and has PaintDocumentPages draw the pages. The margins come before the
 * painting because the page layout is measured from the device's paint rectangle. The preview uses
 * the same printer but leaves the drawing to its caller.
 */
#include "platform/gui/printing.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QGuiApplication>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QTextDocument>
#include <memory>

#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace gui {

TPrinterChoices& TPrinterChoices::Instance() {
  // Never deleted, so no QPrinter is destroyed at program exit after the QApplication is gone.
  static TPrinterChoices* choices = new TPrinterChoices();
  return *choices;
}

TPrinterChoices::TPrinterChoices() = default;

TPrinterChoices::~TPrinterChoices() {
  delete printer_;
}

QPrinter& TPrinterChoices::Printer() {
  // Made on first use, as a QPrinter needs the application to exist.
  if (printer_ == nullptr) printer_ = new QPrinter(QPrinter::HighResolution);
  return *printer_;
}

bool TPrinterChoices::PageSetupDialog(QWidget* Parent) {
  QPageSetupDialog dialog(&Printer(), Parent);
  return dialog.exec() == QDialog::Accepted;
}

bool TPrinterChoices::PrintDialog(QWidget* Parent, const TPrintDialogOptions& Options) {
  QPrinter& printer = Printer();
  if (Options.PrintToFile && printer.outputFileName().isEmpty()) {
    printer.setOutputFileName(QDir::homePath() + "/print.pdf");
  }
  QPrintDialog dialog(&printer, Parent);
  QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile;
  if (Options.PageNumbers) options |= QAbstractPrintDialog::PrintPageRange;
  if (Options.Selection) options |= QAbstractPrintDialog::PrintSelection;
  dialog.setOptions(options);
  return dialog.exec() == QDialog::Accepted;
}

void TPrinterChoices::SetOutputFile(const std::string& FileName) {
  QPrinter& printer = Printer();
  printer.setOutputFileName(ToQString(FileName));
  // An empty name ends printing to a file; the format goes back with it, so the chosen printer is
  // used again.
  if (FileName.empty()) printer.setOutputFormat(QPrinter::NativeFormat);
}

std::string TPrinterChoices::OutputFile() const {
  return printer_ == nullptr ? std::string() : FromQString(printer_->outputFileName());
}

void TPrinterChoices::PrintDocument(const QTextDocument& Document, const TPrintMargins& Margins,
                                    const std::string& JobTitle) {
  QPrinter& printer = Printer();
  // Without an installed printer Qt writes PDF; with no file chosen either, ask where to.
  if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
    if (!PrintDialog(nullptr, {.PrintToFile = true})) throw EAbort();
  }
  SetPageMarginsInches(printer, Margins);
  printer.setDocName(ToQString(JobTitle));
  QPainter painter;
  if (!painter.begin(&printer)) {
    std::string target = printer.outputFileName().isEmpty() ? FromQString(printer.printerName())
                                                            : FromQString(printer.outputFileName());
    throw EPrinter("Printing could not start on " + target);
  }
  PaintDocumentPages(Document, painter, printer);
  if (!painter.end()) throw EPrinter("Printing did not finish");
}

void SetPageMarginsInches(QPagedPaintDevice& Device, const TPrintMargins& Margins) {
  Device.setPageMargins(QMarginsF(Margins.Left, Margins.Top, Margins.Right, Margins.Bottom),
                        QPageLayout::Inch);
}

void PaintDocumentPages(const QTextDocument& Document, QPainter& Painter,
                        QPagedPaintDevice& Device) {
  std::unique_ptr<QTextDocument> copy(Document.clone());
  // A font sized in screen pixels keeps its size on paper, not its pixel count.
  QFont font = Document.defaultFont();
  if (font.pointSizeF() <= 0 && font.pixelSize() > 0) {
    QScreen* screen = QGuiApplication::primaryScreen();
    double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    // A 16-pixel font at 96 dots per inch becomes 16 * 72 / 96 = 12 points.
    font.setPointSizeF(font.pixelSize() * 72.0 / dpi);
  }
  copy->setDefaultFont(font);
  copy->documentLayout()->setPaintDevice(&Device);
  // The paint rectangle already leaves out the printer's margins; the document's own would add to
  // them.
  copy->setDocumentMargin(0);
  QRect page = Device.pageLayout().paintRectPixels(Device.logicalDpiX());
  QSizeF size(page.width(), page.height());
  copy->setPageSize(size);
  int pages = copy->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) Device.newPage();
    Painter.save();
    // The copy is one tall strip of pages: with a height of 3000, page index 1 is moved up by 3000
    // and clipped to 3000 through 6000, so it lands at the top of the sheet.
    Painter.translate(0, -i * size.height());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, i * size.height(), size.width(), size.height());
    // The application's palette may have light text, which would vanish on paper.
    context.palette.setColor(QPalette::Text, Qt::black);
    copy->documentLayout()->draw(&Painter, context);
    Painter.restore();
  }
}

void ShowPrintPreview(QWidget* Parent, const std::string& Caption,
                      const std::function<void(QPrinter& Printer)>& Paint) {
  QPrintPreviewDialog dialog(&TPrinterChoices::Instance().Printer(), Parent);
  dialog.setWindowTitle(ToQString(Caption));
  // Qt asks for the pages again when the preview's settings change, so Paint may run several
  // times. Holding it by reference is enough, as exec returns only once the preview has closed.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                   Guarded([&Paint](QPrinter* Printer) { Paint(*Printer); }));
  dialog.exec();
}

}  // namespace gui
