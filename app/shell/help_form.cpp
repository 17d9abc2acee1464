/*
 * Shows a help page in a single reusable window. HelpFormInstance makes the window on demand, and
 * closing clears HelpForm at once, before Qt deletes the object, so that the next request makes a
 * new window.
 */
#include "app/shell/help_form.h"

#include <QCloseEvent>
#include <QFile>
#include <QTextBrowser>
#include <QUrl>

#include "platform/gui/qt_text.h"
#include "platform/rtl/native_path.h"

namespace app {

THelpForm* HelpForm = nullptr;

THelpForm& HelpFormInstance() {
  if (HelpForm == nullptr) HelpForm = new THelpForm();
  return *HelpForm;
}

THelpForm::THelpForm(QWidget* Parent) : QMainWindow(Parent), browser_(new QTextBrowser(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("HelpForm");
  setWindowTitle("Help");
  browser_->setObjectName("HelpBrowser");
  browser_->setOpenExternalLinks(true);
  setCentralWidget(browser_);
  resize(760, 640);
}

THelpForm::~THelpForm() {
  if (HelpForm == this) HelpForm = nullptr;
}

bool THelpForm::ShowPage(const std::string& Page, std::string& Reason) {
  const QString name = QString::fromStdString(NativeFileName(Page));
  QFile file(name);
  // Opened just to learn whether the file can be read: setSource returns no result, and the old
  // page must stay on failure.
  if (!file.open(QIODevice::ReadOnly)) {
    Reason = Page + ": " + FromQString(file.errorString());
    return false;
  }
  file.close();
  browser_->setSource(QUrl::fromLocalFile(name), QTextDocument::HtmlResource);
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
  return true;
}

void THelpForm::closeEvent(QCloseEvent* Event) {
  // A repeated close event must not run OnClosed twice.
  if (!closed_) {
    closed_ = true;
    if (OnClosed) OnClosed();
    if (HelpForm == this) HelpForm = nullptr;
  }
  QMainWindow::closeEvent(Event);
}

}  // namespace app
