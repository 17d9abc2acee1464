// The check every window's test makes of how the window looks on a small screen: whether it
// fits a 1280 x 800 screen with the frame and title bar a window manager adds, and whether any
// caption it shows is cut short (its title in the title bar, a label, a button, a check box, a
// group box's title, a column title, an empty field's placeholder, the menu bar) or pushed past
// the edge of the window by what holds it.
//
// Used by the GUI tests of every folder:
//   EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems());
// Each problem is one line naming the widget and what does not fit, so a failure says what to
// mend. Needs the offscreen QApplication of gui_test_support.h.
#pragma once

#include <QSize>
#include <string>
#include <vector>

class QWidget;

namespace guitest {

// The smallest screen the windows are made for.
inline constexpr QSize kSmallScreen(1280, 800);

using TLayoutProblems = std::vector<std::string>;
inline TLayoutProblems NoProblems() {
  return {};
}

// Lays the window out as it would show (without showing it when it is hidden) and lists what
// does not fit: the window or its minimum size larger than Screen, every visible caption that
// has less room than its text needs, and every caption that runs off the window's edge.
TLayoutProblems LayoutProblems(QWidget& Window, QSize Screen = kSmallScreen);

}  // namespace guitest
