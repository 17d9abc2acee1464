/*
 * Watches shortcut events on the whole application and steps in only for ambiguous ones: it looks
 * the key up among the active window's actions and triggers the first enabled match. All else goes
 * on to QObject's own filter.
 */
#include "platform/gui/window_shortcuts.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>

namespace gui {

namespace {

class TShortcutFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::Shortcut) return QObject::eventFilter(Watched, Event);
    auto* shortcut = static_cast<QShortcutEvent*>(Event);
    if (!shortcut->isAmbiguous()) return QObject::eventFilter(Watched, Event);
    QWidget* window = QApplication::activeWindow();
    QAction* action = window != nullptr ? WindowShortcutAction(*window, shortcut->key()) : nullptr;
    if (action == nullptr) return QObject::eventFilter(Watched, Event);
    action->activate(QAction::Trigger);
    // True ends the event here, so the widget it was sent to does not handle it as well.
    return true;
  }
};

}  // namespace

QAction* WindowShortcutAction(QWidget& Window, const QKeySequence& Key) {
  for (QAction* action : Window.findChildren<QAction*>()) {
    if (action->isEnabled() && action->shortcuts().contains(Key)) return action;
  }
  return nullptr;
}

void InstallWindowShortcuts() {
  // A new application (tests make one per program) gets the filter again.
  static QPointer<TShortcutFilter> filter;
  // The filter is a child of qApp and dies with it, which turns the QPointer null.
  if (filter != nullptr || qApp == nullptr) return;
  filter = new TShortcutFilter(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace gui
