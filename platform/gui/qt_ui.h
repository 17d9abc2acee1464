// TQtUi: the user-interface services of IUi over Qt Widgets, for the desktop build.
//
// Message boxes are QMessageBox, the input boxes small QDialogs of our own, the file, folder
// and font dialogs Qt's own (not the desktop's native ones, so that every call behaves alike
// everywhere); each belongs to the window the person works in (DialogParent). The screen cursor
// lives on Qt's override-cursor stack: this object pushes at most one level and removes it when
// the default cursor comes back, so no level is left behind. Texts arrive and leave in
// Windows-1252. Lives on the user-interface thread; needs a QApplication.
#pragma once

#include <QPoint>
#include <QStringList>
#include <vector>

#include "platform/ui/ui.h"

class QWidget;

namespace gui {

// The program's title, as the work areas name it: the caption of a message box that has no
// caption of its own. It is kept apart from Qt's application display name, which Qt would append
// to the title of every window and so change the captions the windows give. Until one is set,
// the application's name.
void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();

// The window a dialog or a message box opened now belongs to, and shows over: the active window,
// or, while none is active (a dialog just closed and the window under it not active again yet),
// the window active last that still shows; none before any window was active. Follows the
// activations from the first TQtUi made while the application exists on.
QWidget* DialogParent();

class TQtUi : public IUi {
 public:
  TQtUi();
  ~TQtUi() override;

  TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons) override;
  void ShowMessage(const std::string& Msg) override;
  int32_t MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) override;
  bool InputQuery(const std::string& Caption, const std::string& Prompt,
                  std::string& Value) override;
  bool InputChecked(const std::string& Caption, const std::string& Prompt, std::string& Value,
                    const TInputCheck& Check) override;
  bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                 int32_t MaxLength, TDialogPosition& Position) override;
  bool InputMemo(const std::string& Caption, const std::string& Prompt,
                 std::string& Value) override;
  bool InputPassword(const std::string& Caption, const std::string& Prompt,
                     std::string& Value) override;
  bool ChooseFromList(const std::string& Caption, const std::vector<std::string>& Items,
                      std::string& Choice) override;
  bool OpenDialog(const TFileDialogOptions& Options, std::string& FileName) override;
  bool SaveDialog(const TFileDialogOptions& Options, std::string& FileName) override;
  bool BrowseForFolder(const std::string& Caption, const std::string& StartFolder,
                       std::string& Folder) override;
  bool FontDialog(const std::string& Title, bool FixedPitchOnly, TFontChoice& Font) override;
  bool LoginDialog(const std::string& Caption, std::string& UserName,
                   std::string& Password) override;
  bool StorePasswordDialog(TStorePasswordModel& Model) override;
  std::string ClipboardText() override;
  void SetClipboardText(const std::string& Text) override;
  TCursor ScreenCursor() override { return cursor_; }
  void SetScreenCursor(TCursor Cursor) override;
  void Beep(TBeepSound Sound) override;
  void ProcessMessages() override;
  bool Terminated() override;
  void BringToFront() override;

 private:
  bool FileDialog(const TFileDialogOptions& Options, bool Save, std::string& FileName);
  TCursor cursor_ = crDefault;
  bool overridePushed_ = false;
};

// The "description|pattern|description|pattern" filter of a file dialog as Qt name filters.
// The pattern "*.exe" stands for executable files, which on Linux have no extension: its entry
// lists every file and ExecutableOnly is set for it.
struct TQtFileFilter {
  QStringList NameFilters;
  std::vector<bool> ExecutableOnly;
};
TQtFileFilter TranslateFileFilter(const std::string& Filter);

}  // namespace gui
