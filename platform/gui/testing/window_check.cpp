/*
 * Lays a window out as it would appear and measures whether its captions fit. LayoutProblems first
 * brings the sizes to their final state, then checks the window itself, then walks its descendants
 * and hands them to the check for their kind. A check compares the pixels a text needs, from font
 * metrics or a size hint, with the pixels it has, and adds a line to the shared list when it needs
 * more. Measuring before the layouts have run would judge stale sizes.
 */
#include "platform/gui/testing/window_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

#include "platform/gui/window_fit.h"

namespace guitest {

namespace {

// Class name, then the object name when there is one: "QPushButton OKButton", or just "QLabel".
std::string Name(const QWidget& Widget) {
  std::string name = Widget.metaObject()->className();
  if (!Widget.objectName().isEmpty()) name += " " + Widget.objectName().toStdString();
  return name;
}

std::string Size(QSize Value) {
  return std::to_string(Value.width()) + "x" + std::to_string(Value.height());
}

void Add(TLayoutProblems& Problems, const QWidget& Widget, const QString& Text, int Needed,
         int Has) {
  Problems.push_back(Name(Widget) + " \"" + Text.toStdString() + "\" needs " +
                     std::to_string(Needed) + " pixels, has " + std::to_string(Has));
}

// isVisibleTo tells whether the widget would show if Window did, so what is hidden inside the
// window is left out even while the window itself is hidden.
bool Shown(const QWidget& Widget, const QWidget& Window) {
  return Widget.isVisibleTo(&Window) && Widget.width() > 0;
}

// Whether a caption (a label's text, a button's, a group box's title) shows in Widget.
bool HoldsCaption(const QWidget& Widget) {
  if (auto* label = qobject_cast<const QLabel*>(&Widget)) return !label->text().isEmpty();
  // Asked before QAbstractButton, which a tool button also is; tool buttons are not judged by
  // their text.
  if (qobject_cast<const QToolButton*>(&Widget) != nullptr) return false;
  if (auto* button = qobject_cast<const QAbstractButton*>(&Widget)) {
    return !button->text().isEmpty();
  }
  if (auto* box = qobject_cast<const QGroupBox*>(&Widget)) return !box->title().isEmpty();
  return false;
}

// Whether part of Widget lies outside a widget that holds it, up to Window, and is cut off
// there unseen. What a scroll area holds is reached by scrolling and is never cut off.
bool RunsOff(const QWidget& Widget, const QWidget& Window) {
  // Both rectangles move together into each holder's coordinates, and seen is also clipped there,
  // so a lost part shows as a difference in size. A widget 100 wide at x = 50 in a holder 120 wide
  // keeps 70. Window must be an ancestor of Widget, or the walk would run past the top to a null
  // parent.
  QRect place = Widget.rect();
  QRect seen = place;
  for (const QWidget* child = &Widget; child != &Window; child = child->parentWidget()) {
    const QWidget* holder = child->parentWidget();
    if (qobject_cast<const QAbstractScrollArea*>(holder) != nullptr) return false;
    place.translate(child->pos());
    seen.translate(child->pos());
    seen &= holder->rect();
  }
  return seen.size() != place.size();
}

void CheckLabel(const QLabel& Label, TLayoutProblems& Problems) {
  if (Label.text().isEmpty() || !Label.pixmap().isNull()) return;
  const QRect room = Label.contentsRect();
  // Wrapped text takes more lines when narrow, so its height is what can run short.
  if (Label.wordWrap()) {
    const int needed = Label.heightForWidth(Label.width());
    if (needed > Label.height()) Add(Problems, Label, Label.text(), needed, Label.height());
    return;
  }
  const int needed = Label.minimumSizeHint().width();
  if (needed > Label.width()) Add(Problems, Label, Label.text(), needed, room.width());
}

void CheckButton(const QAbstractButton& Button, TLayoutProblems& Problems) {
  if (Button.text().isEmpty()) return;
  QString text = Button.text();
  // The ampersand marks the shortcut letter and is not drawn: "&Add" is measured as "Add".
  text.remove('&');
  if (qobject_cast<const QPushButton*>(&Button) == nullptr) {
    // A check box's or radio button's indicator and text.
    const int needed = Button.sizeHint().width();
    if (needed > Button.width()) Add(Problems, Button, Button.text(), needed, Button.width());
    return;
  }
  // A push button draws its text within the style's contents rectangle and cuts off the rest.
  QStyleOptionButton option;
  option.initFrom(&Button);
  option.text = text;
  const int room =
      Button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &Button).width();
  const int needed = Button.fontMetrics().horizontalAdvance(text);
  if (needed > room) Add(Problems, Button, Button.text(), needed, room);
}

void CheckPlaceholder(const QLineEdit& Edit, TLayoutProblems& Problems) {
  if (Edit.placeholderText().isEmpty() || !Edit.text().isEmpty()) return;
  // The style's contents rectangle, less the text margins and the editor's own 2 pixels a side.
  QStyleOptionFrame option;
  option.initFrom(&Edit);
  option.lineWidth = Edit.hasFrame() ? 1 : 0;
  const QMargins margins = Edit.textMargins();
  // With contents 100 wide and text margins of 3 on each side, 100 - 3 - 3 - 4 leaves 90.
  const int room =
      Edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &Edit).width() -
      margins.left() - margins.right() - 4;
  const int needed = Edit.fontMetrics().horizontalAdvance(Edit.placeholderText());
  if (needed > room) Add(Problems, Edit, Edit.placeholderText(), needed, room);
}

void CheckGroupBox(const QGroupBox& Box, TLayoutProblems& Problems) {
  if (Box.title().isEmpty()) return;
  // A title 90 pixels wide needs 106.
  const int needed = Box.fontMetrics().horizontalAdvance(Box.title()) + 16;
  if (needed > Box.width()) Add(Problems, Box, Box.title(), needed, Box.width());
}

void CheckHeader(const QHeaderView& Header, TLayoutProblems& Problems) {
  QAbstractItemModel* model = Header.model();
  if (model == nullptr) return;
  for (int section = 0; section < Header.count(); ++section) {
    if (Header.isSectionHidden(section) || Header.sectionSize(section) == 0) continue;
    const QString text = model->headerData(section, Header.orientation()).toString();
    if (text.isEmpty()) continue;
    // A column title must fit the section's width; a row title needs the section to be one text
    // line high.
    const int needed = Header.orientation() == Qt::Horizontal
                           ? Header.fontMetrics().horizontalAdvance(text) + 8
                           : Header.fontMetrics().height();
    if (needed > Header.sectionSize(section)) {
      Add(Problems, Header, text, needed, Header.sectionSize(section));
    }
  }
}

void CheckMenuBar(const QMenuBar& Bar, TLayoutProblems& Problems) {
  // A menu bar narrower than its hint moves entries into an extension menu, where they are not
  // seen at once.
  const int needed = Bar.sizeHint().width();
  if (needed > Bar.width()) Add(Problems, Bar, "menu bar", needed, Bar.width());
}

}  // namespace

TLayoutProblems LayoutProblems(QWidget& Window, QSize Screen) {
  TLayoutProblems problems;
  // Laid out as it shows: polished, its layouts run, without putting it on the screen.
  const bool hidden = !Window.isVisible();
  if (hidden) Window.setAttribute(Qt::WA_DontShowOnScreen, true);
  Window.show();
  Window.ensurePolished();
  if (Window.layout() != nullptr) Window.layout()->activate();
  // Delivers the posted resize and layout events, so the sizes read below are settled.
  QCoreApplication::processEvents();

  const QSize limit(Screen.width(), Screen.height() - gui::kWindowFrameHeight);
  if (Window.width() > limit.width() || Window.height() > limit.height()) {
    problems.push_back(Name(Window) + " is " + Size(Window.size()) + ", more than the " +
                       Size(limit) + " a " + Size(Screen) + " screen leaves it");
  }
  // The larger value of the set minimum and the layout's, per dimension: 300x200 and 250x400 give
  // 300x400.
  const QSize minimum = Window.minimumSize().expandedTo(Window.minimumSizeHint());
  if (minimum.width() > limit.width() || minimum.height() > limit.height()) {
    problems.push_back(Name(Window) + " cannot shrink below " + Size(minimum));
  }
  const int titleWidth = gui::TitleBarWidth(Window.windowTitle());
  if (!Window.windowTitle().isEmpty() && titleWidth > Window.width()) {
    Add(problems, Window, Window.windowTitle(), titleWidth, Window.width());
  }
  for (QWidget* widget : Window.findChildren<QWidget*>()) {
    // findChildren also returns dialogs and popups owned by the window; they are windows of their
    // own and are skipped.
    if (!Shown(*widget, Window) || widget->window() != &Window) continue;
    if (HoldsCaption(*widget) && RunsOff(*widget, Window)) {
      problems.push_back(Name(*widget) + " runs off the edge of the window");
      // Already cut off by a holder, so it is reported once and not measured as well.
      continue;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      CheckLabel(*label, problems);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (qobject_cast<QToolButton*>(widget) == nullptr) CheckButton(*button, problems);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      CheckPlaceholder(*edit, problems);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      CheckGroupBox(*box, problems);
    } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
      CheckHeader(*header, problems);
    } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
      CheckMenuBar(*bar, problems);
    }
  }
  // Puts a window that came in hidden back as it was; one already visible stays shown.
  if (hidden) {
    Window.hide();
    Window.setAttribute(Qt::WA_DontShowOnScreen, false);
  }
  return problems;
}

}  // namespace guitest
