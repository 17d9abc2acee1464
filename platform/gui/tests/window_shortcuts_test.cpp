// A key that the main window's menu gives to every window (an application shortcut) and a
// child window's menu gives to that window: the window in front runs its own item, and the main
// window's item runs wherever no window claims the key.
#include "platform/gui/window_shortcuts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <memory>

#include "platform/gui/testing/gui_test_support.h"

namespace gui {
namespace {

struct TWindow {
  std::unique_ptr<QMainWindow> Window = std::make_unique<QMainWindow>();
  QAction* Item = nullptr;
  int Runs = 0;

  // A menu item of the window with Key (none: no item), application-wide when Everywhere.
  TWindow(const char* Name, const char* Key, bool Everywhere) {
    Window->setObjectName(Name);
    Window->setWindowTitle(Name);
    QMenu* menu = Window->menuBar()->addMenu("Menu");
    if (Key != nullptr) {
      Item = menu->addAction("Item");
      Item->setShortcut(QKeySequence(Key));
      if (Everywhere) Item->setShortcutContext(Qt::ApplicationShortcut);
      QObject::connect(Item, &QAction::triggered, [this] { ++Runs; });
    }
    Window->resize(300, 200);
    Window->show();
  }
  void Activate() {
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
};

TEST(WindowShortcutsTest, TheActiveWindowsItemWinsAndTheMainWindowsRunsElsewhere) {
  guitest::App();
  InstallWindowShortcuts();
  TWindow main("main", "Alt+T", true);
  TWindow child("child", "Alt+T", false);
  TWindow other("other", nullptr, false);
  struct Case {
    TWindow* active;
    int mainRuns;
    int childRuns;
  };
  const Case cases[] = {{&child, 0, 1}, {&main, 1, 1}, {&other, 2, 1}, {&child, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active->Window->objectName().toStdString());
    c.active->Activate();
    QTest::keyClick(c.active->Window.get(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(main.Runs, c.mainRuns);
    EXPECT_EQ(child.Runs, c.childRuns);
  }
  // A disabled item of the window in front leaves the key to the main window.
  child.Item->setEnabled(false);
  child.Activate();
  QTest::keyClick(child.Window.get(), Qt::Key_T, Qt::AltModifier);
  EXPECT_EQ(main.Runs, 3);
  EXPECT_EQ(child.Runs, 2);
}

}  // namespace
}  // namespace gui
