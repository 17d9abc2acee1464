// TDBRichEdit: the windows' rich-text editor, a QTextEdit bound to a memo field or standing on
// its own, with a larger editing dialog and printing.
//
// Bound to a memo (DataSource and DataField), it shows the memo of the current record (rich
// text read through the memo reader, plain text as it is) and writes the edited text back when
// the record is posted or the editor loses the focus: rich text when the memo held rich text or
// the document has styled runs, else plain text with CR LF line breaks. The first change to the
// text puts the dataset into edit mode; a dataset that cannot be edited leaves the editor
// read-only. Unbound, it is a text editor with line helpers.
//
// The editor dialog (the context menu's "Edit...") edits a copy of the document; OK takes it
// back. OnCreateDialog runs as the dialog is being created, before it shows. Print sends the
// document to the shared printer with the editor's print margins. With word wrap off the lines
// are as wide as the printed page (both scroll bars); with word wrap on they wrap at the
// editor's width (vertical scroll bar only).
//
// Owned by its parent widget; the data source is not owned. User-interface thread only.
// Failures of the dataset in handlers go to the application's exception handler.
#pragma once

#include <QColor>
#include <QDialog>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/gui/printing.h"
#include "platform/gui/rich_text.h"

namespace gui {

class TDBRichEdit : public QTextEdit {
 public:
  explicit TDBRichEdit(QWidget* Parent = nullptr);
  ~TDBRichEdit() override;

  // --- Binding ---
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Source);
  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& FieldName);
  // Writes the edited text to the field now (the dataset stays in edit mode).
  void UpdateRecord();

  // --- Content ---
  void SetRichDocument(const TRichDocument& Document);
  TRichDocument RichDocument() const;
  // A memo's text: rich text is read, plain text shown as it is.
  void LoadMemoText(const std::string& Text);
  // The text as a memo stores it: rich text, or plain text with CR LF breaks.
  std::string MemoText(bool Rich) const;
  // True when some run has a style other than the default.
  bool HasStyledText() const;
  std::vector<std::string> Lines() const;
  // Appends a paragraph in that style (the first paragraph of an empty editor is reused).
  void AddLine(const std::string& Text, bool Bold = false, const QColor& Color = Qt::black);
  // Gives the whole paragraph at Index this colour.
  void SetLineColor(int Index, const QColor& Color);

  // --- Layout and printing ---
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool Value);
  const TPrintMargins& PrintMargins() const { return printMargins_; }
  void SetPrintMargins(const TPrintMargins& Margins);
  // The width of the printed lines at the screen's resolution, in pixels.
  int PrintPageWidthPixels() const;
  void Print(const std::string& JobTitle);

  // --- Editor dialog ---
  const std::string& EditorDialogCaption() const { return dialogCaption_; }
  void SetEditorDialogCaption(const std::string& Caption) { dialogCaption_ = Caption; }
  // Shows the editor dialog modally; OK takes the edited document (and writes a bound memo).
  bool ExecuteEditorDialog();
  std::function<void(QDialog& Dialog)> OnCreateDialog;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void insertFromMimeData(const QMimeData* Source) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  class TLink;
  friend class TLink;
  TField* Field() const;
  void LoadFromField();
  // Puts the dataset into edit mode before a change; false when it cannot be edited.
  bool BeginChange();
  void ApplyWrap();

  std::unique_ptr<TLink> link_;
  std::string dataField_;
  bool loading_ = false;
  bool modified_ = false;
  bool fieldWasRich_ = false;
  bool wordWrap_ = false;
  TPrintMargins printMargins_;
  std::string dialogCaption_ = "Edit Rich Text";
};

}  // namespace gui
