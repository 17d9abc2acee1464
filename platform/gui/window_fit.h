// Keeps a window whole on the screen it opens on: no taller or wider than the screen's free
// area (with the frame and title bar a window manager adds), and wide enough for its title to
// show unshortened in the title bar.
//
// Pure sizing over Qt's widgets; user-interface thread only.
#pragma once

class QWidget;
class QString;

namespace gui {

// What a title bar takes besides its text: the window's icon and its three buttons.
inline constexpr int kTitleBarReserve = 120;
// The height of a window manager's title bar and frame around a window.
inline constexpr int kWindowFrameHeight = 36;

// The width a window needs for Title to show whole in its title bar.
int TitleBarWidth(const QString& Title);

// Widens the window for its title and then keeps it within the free area of its screen, as far
// as its minimum size allows; a window (not a dialog, which Qt centres over its parent) is also
// placed so that it shows whole: centred on its screen, or where it was put, moved onto the
// screen. Call it once the window's contents are in place, before it shows.
void FitWindow(QWidget& Window);

// Shows a window and brings it to the front, active; a window not yet on the screen is fitted
// to it first (FitWindow).
void ShowWindow(QWidget& Window);

}  // namespace gui
