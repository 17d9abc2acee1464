// THelpForm: the help page shown in a window of the program's own, so that Help works on a
// machine with no browser or desktop opener. Qt renders the page's HTML; links inside the page
// move within it, links to other sites go to the desktop's opener.
//
// One window at a time (HelpForm, made by HelpFormInstance); the main window keeps it among its
// child windows, and closing frees it. User-interface thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

class QTextBrowser;

namespace app {

class THelpForm : public QMainWindow {
 public:
  explicit THelpForm(QWidget* Parent = nullptr);
  ~THelpForm() override;

  // Shows the HTML file Page (the system's text, either separator). False with Reason, and the
  // window left as it was, when the file cannot be read.
  bool ShowPage(const std::string& Page, std::string& Reason);

  QTextBrowser& Browser() const { return *browser_; }

  std::function<void()> OnClosed;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  QTextBrowser* browser_;
  bool closed_ = false;
};

extern THelpForm* HelpForm;
THelpForm& HelpFormInstance();

}  // namespace app
