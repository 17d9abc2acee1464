/*
 * Shows a text field of a dataset as a styled Qt document and writes it back, with TRichDocument
 * as the form in between. Dataset events arrive through TLink and end in LoadFromField. In the
 * other direction a key or a paste first passes BeginChange, which puts the dataset into edit mode
 * and sets modified_; UpdateRecord stores the text later, when the focus leaves or the dataset
 * asks for it. loading_ marks text set by the code itself, which must not start an edit. Without a
 * data source the same class is a plain editor, and ExecuteEditorDialog uses a second one that
 * way.
 */
#include "platform/gui/rich_edit.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace gui {

namespace {

// Color is read as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. An empty font name or a
// size of 0 sets no property, so the document's default font shows through.
QTextCharFormat FormatOf(const TRichRun& Run) {
  QTextCharFormat format;
  format.setFontWeight(Run.Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(Run.Italic);
  format.setFontUnderline(Run.Underline);
  format.setForeground(
      QColor::fromRgb((Run.Color >> 16) & 0xFF, (Run.Color >> 8) & 0xFF, Run.Color & 0xFF));
  if (!Run.FontName.empty()) format.setFontFamilies({ToQString(Run.FontName)});
  if (Run.Size > 0) format.setFontPointSize(Run.Size);
  return format;
}

// The way back from FormatOf. A family or size equal to Default is left unset in the run;
// otherwise text in the editor's own font would count as styled in HasStyledText and turn a plain
// memo into a rich one.
TRichRun RunOf(const QTextFragment& Fragment, const QFont& Default) {
  QTextCharFormat format = Fragment.charFormat();
  TRichRun run;
  run.Text = FromQString(Fragment.text());
  // FormatOf writes only Normal or Bold, but text styled elsewhere may have weights between them;
  // from DemiBold up they count as bold.
  run.Bold = format.fontWeight() >= QFont::DemiBold;
  run.Italic = format.fontItalic();
  run.Underline = format.fontUnderline();
  if (format.hasProperty(QTextFormat::ForegroundBrush)) {
    QRgb rgb = format.foreground().color().rgb();
    run.Color = static_cast<uint32_t>(rgb & 0xFFFFFF);
  }
  if (format.hasProperty(QTextFormat::FontFamilies)) {
    QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && families.front() != Default.family()) {
      run.FontName = FromQString(families.front());
    }
  }
  if (format.hasProperty(QTextFormat::FontPointSize)) {
    // Run sizes are whole points, so a fraction is rounded: 10.4 becomes 10 and 10.5 becomes 11.
    int size = static_cast<int>(format.fontPointSize() + 0.5);
    if (size != Default.pointSize()) run.Size = size;
  }
  return run;
}

// String fields are accepted beside the memo types; BeginChange refuses to edit a field of another
// type.
bool IsMemoField(TField* Field) {
  return Field != nullptr && (IsMemoType(Field->DataType()) || Field->DataType() == ftString);
}

}  // namespace

class TDBRichEdit::TLink : public TDataLink {
 public:
  explicit TLink(TDBRichEdit& Edit) : edit_(Edit) {}

 protected:
  void ActiveChanged() override { edit_.LoadFromField(); }
  void LayoutChanged() override { edit_.LoadFromField(); }
  // A null Field means the change is not tied to one field, so the text is reloaded; a change to
  // some other field leaves the editor and its caret alone.
  void RecordChanged(TField* Field) override {
    if (Field == nullptr || Field == edit_.Field()) edit_.LoadFromField();
  }
  void UpdateData() override {
    if (edit_.modified_) edit_.UpdateRecord();
  }
  // Once the dataset has left edit mode, nothing typed is pending any more. Were the flag kept,
  // the next loss of focus would put the dataset back into edit mode to write it.
  void EditingChanged() override {
    if (!Editing()) edit_.modified_ = false;
  }

 private:
  TDBRichEdit& edit_;
};

TDBRichEdit::TDBRichEdit(QWidget* Parent)
    : QTextEdit(Parent), link_(std::make_unique<TLink>(*this)) {
  // Pasted text comes in without its formatting; styles are given in the editor dialog or by code.
  setAcceptRichText(false);
  SetWordWrap(false);
}

TDBRichEdit::~TDBRichEdit() {
  // Detached while the editor's members still exist, since TLink calls back into them.
  link_->SetDataSource(nullptr);
}

TDataSource* TDBRichEdit::DataSource() const {
  return link_->DataSource();
}

void TDBRichEdit::SetDataSource(TDataSource* Source) {
  link_->SetDataSource(Source);
  LoadFromField();
}

void TDBRichEdit::SetDataField(const std::string& FieldName) {
  dataField_ = FieldName;
  LoadFromField();
}

// Looked up anew at each call and not kept, so the pointer cannot outlast a dataset that was
// closed or replaced. Null when no field is named, the link is not active or the dataset has no
// such field.
TField* TDBRichEdit::Field() const {
  if (dataField_.empty() || !link_->Active() || link_->DataSet() == nullptr) return nullptr;
  return link_->DataSet()->FindField(dataField_);
}

// Replaces the text with the field's value and drops what was typed but not written. A null value
// or a missing field shows as empty text, and a missing field also makes the editor read-only.
void TDBRichEdit::LoadFromField() {
  // An editor bound to nothing keeps the text and read-only state its owner gave it.
  if (dataField_.empty() && link_->DataSource() == nullptr) return;
  TField* field = Field();
  loading_ = true;
  try {
    std::string text = field != nullptr && !field->IsNull() ? field->AsString() : std::string();
    // Remembered for UpdateRecord: a field that held rich text is written back as rich text even
    // when no style is left in it.
    fieldWasRich_ = IsRichText(text);
    LoadMemoText(text);
  } catch (...) {
    // Left set, the flag would make BeginChange allow typing without putting the dataset into edit
    // mode.
    loading_ = false;
    throw;
  }
  loading_ = false;
  modified_ = false;
  setReadOnly(field == nullptr || !field->CanModify());
}

// Asks whether the text may change now, and must be called before the change is made. True at once
// while loading or without a data source; otherwise the field must be a memo or string and the
// dataset must be in edit mode or enter it.
bool TDBRichEdit::BeginChange() {
  if (loading_) return true;
  if (link_->DataSource() == nullptr) return true;
  TField* field = Field();
  if (field == nullptr || !IsMemoField(field)) return false;
  if (!link_->Editing() && !link_->Edit()) return false;
  // Set only after Edit(), because a reload during that call would clear it again.
  modified_ = true;
  return true;
}

// Does nothing unless a change is pending, so callers need not check first. If the dataset refuses
// to edit or the field throws, modified_ stays set and a later call tries again.
void TDBRichEdit::UpdateRecord() {
  TField* field = Field();
  if (field == nullptr || !modified_) return;
  if (!link_->Editing() && !link_->Edit()) return;
  // Plain text stays plain in the field until a style appears: one bold word in a plain memo is
  // enough to store the whole as rich text.
  bool rich = fieldWasRich_ || HasStyledText();
  loading_ = true;
  try {
    field->SetAsString(MemoText(rich));
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  modified_ = false;
}

void TDBRichEdit::SetRichDocument(const TRichDocument& Document) {
  // LoadFromField calls this with loading_ already set, so the former value is put back instead of
  // false.
  bool wasLoading = loading_;
  loading_ = true;
  clear();
  QTextCursor cursor(document());
  bool first = true;
  for (const TRichParagraph& paragraph : Document.Paragraphs) {
    // A cleared document already has one empty block, so three paragraphs need only two new ones.
    if (!first) cursor.insertBlock();
    first = false;
    for (const TRichRun& run : paragraph.Runs)
      cursor.insertText(ToQString(run.Text), FormatOf(run));
  }
  moveCursor(QTextCursor::Start);
  loading_ = wasLoading;
}

TRichDocument TDBRichEdit::RichDocument() const {
  TRichDocument result;
  QFont defaultFont = document()->defaultFont();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    TRichParagraph paragraph;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      TRichRun run = RunOf(fragment, defaultFont);
      // Qt may split text by properties a run does not hold. Neighbours that end up with the same
      // style are joined: "ab" at 10 pt and "cd" at 10.4 pt become one run "abcd".
      if (!paragraph.Runs.empty() && paragraph.Runs.back().SameStyle(run)) {
        paragraph.Runs.back().Text += run.Text;
      } else {
        paragraph.Runs.push_back(run);
      }
    }
    result.Paragraphs.push_back(paragraph);
  }
  if (result.Paragraphs.empty()) result.Paragraphs.emplace_back();
  return result;
}

void TDBRichEdit::LoadMemoText(const std::string& Text) {
  SetRichDocument(ReadRichText(Text).Document);
}

std::string TDBRichEdit::MemoText(bool Rich) const {
  TRichDocument rich = RichDocument();
  return Rich ? WriteRichText(rich) : rich.PlainText();
}

// A run counts as styled when it differs from a default-made TRichRun in style; its text plays no
// part.
bool TDBRichEdit::HasStyledText() const {
  for (const TRichParagraph& paragraph : RichDocument().Paragraphs) {
    for (const TRichRun& run : paragraph.Runs) {
      if (!run.SameStyle(TRichRun())) return true;
    }
  }
  return false;
}

std::vector<std::string> TDBRichEdit::Lines() const {
  std::vector<std::string> lines;
  // An empty document still has one block; without this check it would give one empty line instead
  // of none. Two empty paragraphs do give two empty lines.
  if (document()->isEmpty()) return lines;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines.push_back(FromQString(block.text()));
  }
  return lines;
}

// Appends straight to the document without BeginChange, so a bound dataset is neither put into
// edit mode nor given the line.
void TDBRichEdit::AddLine(const std::string& Text, bool Bold, const QColor& Color) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!document()->isEmpty() || document()->blockCount() > 1) {
    cursor.insertBlock();
  } else {
    // The empty first paragraph takes the line, in its own style.
    cursor.setBlockCharFormat(QTextCharFormat());
  }
  QTextCharFormat format;
  format.setFontWeight(Bold ? QFont::Bold : QFont::Normal);
  format.setForeground(Color);
  cursor.setCharFormat(format);
  cursor.insertText(ToQString(Text), format);
}

// Index counts paragraphs from 0, not the lines seen on screen after wrapping; one out of range is
// ignored. Only the colour is merged in, so bold and font stay.
void TDBRichEdit::SetLineColor(int Index, const QColor& Color) {
  QTextBlock block = document()->findBlockByNumber(Index);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setForeground(Color);
  cursor.mergeCharFormat(format);
}

void TDBRichEdit::SetWordWrap(bool Value) {
  wordWrap_ = Value;
  ApplyWrap();
}

void TDBRichEdit::SetPrintMargins(const TPrintMargins& Margins) {
  printMargins_ = Margins;
  // The wrap width depends on the margins, so it is worked out again.
  ApplyWrap();
}

int TDBRichEdit::PrintPageWidthPixels() const {
  QPageLayout layout = TPrinterChoices::Instance().Printer().pageLayout();
  double inches =
      layout.fullRect(QPageLayout::Inch).width() - printMargins_.Left - printMargins_.Right;
  return std::max(1, static_cast<int>(inches * logicalDpiX()));
}

// With word wrap, lines break at the widget's edge and need no sideways scrolling. Without it they
// break where the printed page would, which may be wider than the widget.
void TDBRichEdit::ApplyWrap() {
  if (wordWrap_) {
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else {
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(PrintPageWidthPixels());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->update();
}

void TDBRichEdit::Print(const std::string& JobTitle) {
  TPrinterChoices::Instance().PrintDocument(*document(), printMargins_, JobTitle);
}

// Edits a copy in a second, unbound editor, so Cancel leaves this text untouched. Read-only text
// can be viewed, but the result is then false. True means the text was taken over and, with a data
// source, handed to UpdateRecord at once.
bool TDBRichEdit::ExecuteEditorDialog() {
  QDialog dialog(window());
  dialog.setWindowTitle(ToQString(dialogCaption_));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tools = new QToolBar(&dialog);
  auto* editor = new TDBRichEdit(&dialog);
  editor->setObjectName("EditorDialogEdit");
  editor->setFont(font());
  // Both documents need the same default font: runs leave out a family or size equal to it, and
  // would otherwise change their look on the way between the editors.
  editor->document()->setDefaultFont(document()->defaultFont());
  editor->SetPrintMargins(printMargins_);
  editor->SetWordWrap(true);
  editor->setReadOnly(isReadOnly());
  editor->SetRichDocument(RichDocument());
  auto toggle = [editor](const char* Caption,
                         const std::function<void(QTextCharFormat&, bool)>& Apply) {
    auto* action = new QAction(Caption, editor);
    action->setCheckable(true);
    QObject::connect(action, &QAction::toggled, editor, [editor, Apply](bool On) {
      QTextCharFormat format;
      Apply(format, On);
      // Only the one property set by Apply is merged, so switching bold leaves italic, underline
      // and font as they are.
      editor->mergeCurrentCharFormat(format);
    });
    return action;
  };
  QAction* bold = toggle("Bold", [](QTextCharFormat& F, bool On) {
    F.setFontWeight(On ? QFont::Bold : QFont::Normal);
  });
  QAction* italic = toggle("Italic", [](QTextCharFormat& F, bool On) { F.setFontItalic(On); });
  QAction* underline =
      toggle("Underline", [](QTextCharFormat& F, bool On) { F.setFontUnderline(On); });
  for (QAction* action : {bold, italic, underline}) tools->addAction(action);
  // The buttons show the style where the caret stands.
  QObject::connect(editor, &QTextEdit::currentCharFormatChanged, editor,
                   [bold, italic, underline](const QTextCharFormat& Format) {
                     const std::pair<QAction*, bool> states[] = {
                         {bold, Format.fontWeight() >= QFont::DemiBold},
                         {italic, Format.fontItalic()},
                         {underline, Format.fontUnderline()}};
                     for (const auto& [action, on] : states) {
                       // Without the blocker, setChecked would fire toggled and apply the style to
                       // the text just because the caret or selection moved.
                       QSignalBlocker block(action);
                       action->setChecked(on);
                     }
                   });
  QAction* fontAction = tools->addAction("Font...");
  QObject::connect(fontAction, &QAction::triggered, editor, [editor, &dialog] {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, editor->currentFont(), &dialog, "Font",
                                        QFontDialog::DontUseNativeDialog);
    if (!ok) return;
    QTextCharFormat format;
    format.setFontFamilies({chosen.family()});
    // A font sized in pixels reports a point size of -1, which a text format cannot use; 10 points
    // stand in for it.
    format.setFontPointSize(chosen.pointSizeF() > 0 ? chosen.pointSizeF() : 10);
    editor->mergeCurrentCharFormat(format);
  });
  layout->addWidget(tools);
  layout->addWidget(editor);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.resize(640, 480);
  if (OnCreateDialog) OnCreateDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || isReadOnly()) return false;
  // Comes before the text is replaced, since entering edit mode may reload this editor from the
  // field.
  if (!BeginChange()) return false;
  TRichDocument edited = editor->RichDocument();
  bool wasLoading = loading_;
  loading_ = true;
  SetRichDocument(edited);
  loading_ = wasLoading;
  if (link_->DataSource() != nullptr) {
    modified_ = true;
    UpdateRecord();
  }
  return true;
}

// A key that would change the text first needs BeginChange, and is swallowed when that answers
// false. Arrow keys carry no text and pass on. Letters with Ctrl do not count as typing, so Ctrl+C
// copies without starting an edit; cut, paste, undo and redo are therefore matched by name.
void TDBRichEdit::keyPressEvent(QKeyEvent* Event) {
  bool control = (Event->modifiers() & Qt::ControlModifier) != 0;
  bool changes = (!Event->text().isEmpty() && !control) || Event->key() == Qt::Key_Backspace ||
                 Event->key() == Qt::Key_Delete || Event->key() == Qt::Key_Return ||
                 Event->key() == Qt::Key_Enter || Event->matches(QKeySequence::Cut) ||
                 Event->matches(QKeySequence::Paste) || Event->matches(QKeySequence::Undo) ||
                 Event->matches(QKeySequence::Redo);
  if (changes && !isReadOnly()) {
    bool allowed = true;
    GuardSlot([&] { allowed = BeginChange(); });
    if (!allowed) return;
  }
  QTextEdit::keyPressEvent(Event);
}

// Qt brings both pastes and drops here, so a paste from the context menu or a drag, which press no
// key, still put the dataset into edit mode.
void TDBRichEdit::insertFromMimeData(const QMimeData* Source) {
  bool allowed = true;
  GuardSlot([&] { allowed = BeginChange(); });
  if (allowed) QTextEdit::insertFromMimeData(Source);
}

void TDBRichEdit::focusOutEvent(QFocusEvent* Event) {
  // Guarded, so that a refused value does not throw through Qt's event handling and the base class
  // still sees the focus go.
  if (modified_) GuardSlot([this] { UpdateRecord(); });
  QTextEdit::focusOutEvent(Event);
}

void TDBRichEdit::contextMenuEvent(QContextMenuEvent* Event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(Event->pos()));
  // The new entries go above Qt's own; with a null first, insertAction appends them instead.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().front();
  auto* edit = new QAction("Edit...", menu.get());
  auto* print = new QAction("Print", menu.get());
  menu->insertAction(first, edit);
  menu->insertAction(first, print);
  menu->insertSeparator(first);
  // Null when the menu is dismissed, so neither branch runs. The menu owns both actions and lives
  // until the end of the method, which keeps the pointers valid for comparing.
  QAction* chosen = menu->exec(Event->globalPos());
  if (chosen == edit) GuardSlot([this] { ExecuteEditorDialog(); });
  if (chosen == print) GuardSlot([this] { Print(FromQString(window()->windowTitle())); });
}

}  // namespace gui
