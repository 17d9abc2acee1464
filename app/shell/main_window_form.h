// TMainWindowForm: the main window "Information and Checks" on the screen. It lays out the
// line of purpose, the version and clock labels, the picture, the SQL box, the date picker, the
// Exit, Stop, Quit and Prev buttons, the menu bar and the three status panels, shows the state
// that TMainForm1 (main_form1.h) keeps for each of them, and hands every click, key, activation,
// mouse press and close to it.
//
// The form owns the logic and the timers it runs on. Every handler runs as a guarded slot, so
// a failure reaches the application's exception handler. User-interface thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/shell/main_form1.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/qt_timers.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace gui {
class TStatusPanels;
}

namespace app {

class TMainWindowForm : public QMainWindow, public IMainView {
 public:
  explicit TMainWindowForm(const TShellModules& Modules);
  ~TMainWindowForm() override;

  TMainForm1& Logic() { return *logic_; }
  // Runs the creation steps; the window is shown afterwards by the caller.
  void FormCreate();

  // Runs once the window has closed (the program then ends).
  std::function<void()> OnClosed;

  QGroupBox* SQLGroupBox1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  gui::TDateEntry* DateTimePicker1 = nullptr;
  gui::TStatusPanels* fcStatusBar1 = nullptr;

  // IMainView.
  void CloseWindow() override;
  void SetWindowEnabled(bool Enabled) override;
  void ShowWindow() override;
  void Minimize() override;
  void SetApplicationTitle(const std::string& Title) override;
  void FocusSqlBox() override;
  void Repaint() override;
  void SetPickerDate(TDateTime Date) override;
  void SetPickerShortFormat(bool Short) override;
  void DateFormatChanged() override;

  // The widget or action bound to a control or menu item, by its name.
  QWidget* ControlWidget(const std::string& Name) const;
  QAction* ItemAction(const std::string& Name) const;

 protected:
  bool event(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BindButton(TControl& Control, QPushButton* Button);
  void BindLabel(TControl& Control, QLabel* Label);
  void BindItem(TMenuItem& Item, QAction* Action);
  void SyncItems();

  gui::TQtTimerSource timers_;
  std::unique_ptr<TMainForm1> logic_;
  // The picker shows the short date format, the one in which typed text is read as a date.
  bool pickerShort_ = false;
  std::vector<std::pair<TMenuItem*, QAction*>> actions_;
  std::vector<std::pair<TControl*, QWidget*>> widgets_;
  bool closed_ = false;
  bool shown_ = false;
};

}  // namespace app
