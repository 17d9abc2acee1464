// TPrintingForm: the text window. It shows any text under a bold red heading line with the
// moment of printing: a grid's dataset listed, a saved-query list for editing (written back to
// its file when the window closes), or other text the caller adds. The user prints it (the
// heading goes black for the print), sets up the printer, chooses printing to a file, clears it,
// switches word wrap and fixed or proportional font, or picks a font.
//
// The text's content and the write-back live in TPrintingText (printing_text.h); the window
// shows it in its rich-text editor, where the user may edit it. One window at a time: callers
// create it through PrintingFormInstance when the global reference is empty; closing the window
// frees it and clears the reference. User-interface thread only; failures in its commands go to
// the application's exception handler.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

#include "app/common/db_controls.h"
#include "app/common/printing_text.h"
#include "platform/gui/menu_action.h"

class QLabel;
class QPushButton;

namespace app {

class TPrintingForm : public QMainWindow {
 public:
  explicit TPrintingForm(QWidget* Parent = nullptr);
  ~TPrintingForm() override;

  const std::string& heading() const { return text_.heading(); }
  TPrintingText& Text() { return text_; }
  TwwDBRichEdit& Editor() const { return *wwDBRichEdit1; }

  void SetHeading(const std::string& Heading);
  // Adds a line below what is shown.
  void AddLine(const std::string& Line);
  // Shows a saved-query file under the heading for editing; its lines go back to the file when
  // the window closes. False when the file holds nothing.
  bool LoadForEditing(const std::string& Heading, const std::string& FileName);
  void ShowViewer();
  // Lists the grid's dataset into the window and shows it; an empty listing closes the window.
  bool PrintGrid(gui::TDBGrid* Grid);

  // Commands.
  void PrintForm();
  void PrinterSetup();
  void PrintDialog();
  void ClearForm();
  void WordWrap1Click();
  void FixedFont1Click();
  void Font1Click();
  void DialogCreate();

  // Runs when the window closes (before it is freed).
  std::function<void()> OnClosed;

  QLabel* Label1;
  TwwDBRichEdit* wwDBRichEdit1;
  QPushButton* PrintButton;
  QPushButton* SetupPrinterButton;
  QPushButton* Button2;
  QPushButton* ClearButton;
  QAction* Print1;
  QAction* WordWrap1;
  QAction* FixedFont1;
  QAction* Font1;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormCreate();
  void FormClose();
  // Shows the text's lines in the editor.
  void ShowText();
  void SetEditorFont(const std::string& Name, int32_t Size);

  TPrintingText text_;
  bool closed_ = false;
};

// The one text window, or none.
extern TPrintingForm* PrintingForm;
// The text window, created (hidden) when there is none.
TPrintingForm& PrintingFormInstance();

}  // namespace app
