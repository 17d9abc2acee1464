#include "platform/gui/window_fit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>

#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"

namespace gui {
namespace {

// The frame of a window as a window manager draws it: its title bar above it.
QRect Frame(const QWidget& Window) {
  return QRect(Window.pos(), QSize(Window.width(), Window.height() + kWindowFrameHeight));
}

TEST(WindowFitTest, AWindowShowsWholeOnItsScreenWhereverItWasPut) {
  guitest::App();
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen.size(), guitest::kSmallScreen) << "the tests' screen";
  const struct {
    const char* Name;
    QSize Size;
    QPoint Place;  // (-1, -1): not placed
  } cases[] = {
      {"too tall, placed low", QSize(900, 700), QPoint(0, 216)},
      {"not placed", QSize(900, 560), QPoint(-1, -1)},
      {"larger than the screen", QSize(1600, 1000), QPoint(-1, -1)},
      {"off the right edge", QSize(600, 400), QPoint(1000, 100)},
  };
  for (const auto& c : cases) {
    QMainWindow window;
    window.setWindowTitle("Info Line");
    window.resize(c.Size);
    if (c.Place.x() >= 0) window.move(c.Place);
    ShowWindow(window);
    guitest::Pump();
    EXPECT_TRUE(screen.contains(Frame(window))) << c.Name;
    EXPECT_EQ(window.size(),
              c.Size.boundedTo(QSize(screen.width(), screen.height() - kWindowFrameHeight)))
        << c.Name << ": only what does not fit is taken off";
    EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems()) << c.Name;
  }
}

TEST(WindowFitTest, AWindowIsWideEnoughForItsTitle) {
  guitest::App();
  QDialog dialog;
  dialog.setWindowTitle("Select keywords to find. Uses OR to find any.");
  dialog.resize(200, 100);
  FitWindow(dialog);
  EXPECT_GE(dialog.width(), TitleBarWidth(dialog.windowTitle()));
  EXPECT_EQ(guitest::LayoutProblems(dialog), guitest::NoProblems());
}

// A caption that its row pushes past the edge of the window is cut off unseen, however wide the
// caption itself is; one that a scroll area holds beyond its view is only scrolled away.
TEST(WindowFitTest, ACaptionPushedPastTheWindowsEdgeIsFoundAndAScrolledOneIsNot) {
  guitest::App();
  const struct {
    const char* Name;
    bool InScrollArea;
    guitest::TLayoutProblems Expected;
  } cases[] = {
      {"status bar",
       false,
       {"QLabel second runs off the edge of the window",
        "QLabel third runs off the edge of the window"}},
      {"scroll area", true, {}},
  };
  for (const auto& c : cases) {
    QMainWindow window;
    window.setWindowTitle("Work table");
    window.resize(600, 300);
    // Three panels of 400 pixels each in a row.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char* name : {"first", "second", "third"}) {
      auto* label = new QLabel(QString("Total withd = $40.00"));
      label->setObjectName(name);
      label->setMinimumWidth(400);
      layout->addWidget(label);
    }
    if (c.InScrollArea) {
      auto* area = new QScrollArea;
      area->setWidget(row);
      window.setCentralWidget(area);
    } else {
      window.statusBar()->addWidget(row);
    }
    ShowWindow(window);
    guitest::Pump();
    EXPECT_EQ(guitest::LayoutProblems(window), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace gui
