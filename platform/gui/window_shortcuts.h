// Shortcuts that two windows claim at once: the main window's menu shortcuts reach every window
// of the program (application shortcuts), while a child window's own menu may give the same key
// another meaning in that window. Qt reports such a key as ambiguous and runs neither; the
// filter installed here runs the action of the active window instead, so that the window in front
// decides, and the main window's action still runs where no window claims the key.
//
// One filter for the application, installed once; it lives until the application ends.
// User-interface thread only.
#pragma once

class QAction;
class QKeySequence;
class QWidget;

namespace gui {

// Installs the filter on the application (a second call does nothing).
void InstallWindowShortcuts();

// The enabled action of Window (a top-level window) whose shortcut is Key, or null.
QAction* WindowShortcutAction(QWidget& Window, const QKeySequence& Key);

}  // namespace gui
