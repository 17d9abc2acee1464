#include "platform/gui/window_fit.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace gui {

namespace {

// The title as a window manager shows it: Qt adds the application's display name after a dash
// unless the title holds it already.
QString ShownTitle(const QString& Title) {
  const QString name = QGuiApplication::applicationDisplayName();
  if (name.isEmpty() || Title.contains(name)) return Title;
  return Title + QString::fromUtf8(" \u2014 ") + name;
}

}  // namespace

int TitleBarWidth(const QString& Title) {
  // Title bars use the desktop's window title font, commonly a bold one; the application's font
  // in bold stands in for it.
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(ShownTitle(Title)) + kTitleBarReserve;
}

void FitWindow(QWidget& Window) {
  Window.ensurePolished();
  if (Window.layout() != nullptr) Window.layout()->activate();
  // A size the window was given stands; otherwise the size its contents ask for.
  QSize size = Window.testAttribute(Qt::WA_Resized) ? Window.size() : Window.sizeHint();
  QScreen* screen = Window.screen() != nullptr ? Window.screen() : QApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize limit(area.width(), std::max(0, area.height() - kWindowFrameHeight));
  size.setWidth(
      std::max(size.width(), std::min(TitleBarWidth(Window.windowTitle()), limit.width())));
  size = size.boundedTo(limit).expandedTo(Window.minimumSizeHint().boundedTo(limit));
  Window.resize(size);
  // A dialog is centred over its parent by Qt, within the screen; a window is placed here, so
  // that its title bar and its bottom are both on the screen.
  if (qobject_cast<QDialog*>(&Window) != nullptr) return;
  QPoint place = Window.testAttribute(Qt::WA_Moved)
                     ? Window.pos()
                     : QPoint(area.left() + (area.width() - size.width()) / 2,
                              area.top() + (limit.height() - size.height()) / 2);
  place.setX(std::clamp(place.x(), area.left(), area.left() + area.width() - size.width()));
  place.setY(std::clamp(place.y(), area.top(), area.top() + limit.height() - size.height()));
  Window.move(place);
}

void ShowWindow(QWidget& Window) {
  if (!Window.isVisible()) FitWindow(Window);
  Window.show();
  Window.raise();
  Window.activateWindow();
}

}  // namespace gui
