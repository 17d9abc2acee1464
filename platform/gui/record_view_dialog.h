// TRecordViewDialog: one record of a dataset shown as a column of labelled editors, for the
// user to read or edit it: a check box for a Boolean, a date editor with a calendar for a date
// when the date-picker option (bit 0x2000) is set, a rich-text editor for a memo, a line editor
// for anything else (read-only where the field cannot be changed). The editors stand one under
// the other with the fields' display names, or in rows of labelled fields when rows are given.
//
// A change in an editor puts the dataset into edit mode and goes to its field (a value the
// field does not take is reported and stays in the editor). OK writes what is pending and posts
// the record; a failing post is reported and the dialog stays. Cancel, Escape and closing the
// window cancel the record. The dialog is modal (Execute waits for the answer) or not (Execute
// shows it and returns). OnInitDialog runs once the editors are made, before the dialog shows.
//
// Owns the window it shows; the data source is not owned and must outlive the window.
// User-interface thread only; failures in handlers go to the application's exception handler.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"

class QWidget;

namespace gui {

class TRecordViewWindow;

// One field of a row: its label (empty: the field's display name) and whether the dialog
// keeps it from being changed even when the field could be.
struct TRecordViewField {
  std::string FieldName;
  std::string Label;
  bool ReadOnly = false;
};
using TRecordViewRow = std::vector<TRecordViewField>;

class TRecordViewDialog {
 public:
  // The option that gives date fields a date editor with a calendar.
  static constexpr uint32_t kDatePickerOption = 0x2000;

  explicit TRecordViewDialog(QWidget* Parent = nullptr);
  virtual ~TRecordViewDialog();

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* Source) { dataSource_ = Source; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }
  uint32_t Options() const { return options_; }
  void SetOptions(uint32_t Value) { options_ = Value; }
  bool Modal() const { return modal_; }
  void SetModal(bool Value) { modal_ = Value; }
  // The fields shown, in order; empty: every visible field.
  const std::vector<std::string>& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::vector<std::string>& Names) { fieldNames_ = Names; }
  // The fields in rows, side by side within a row; when set, they are shown instead of
  // FieldNames.
  const std::vector<TRecordViewRow>& Rows() const { return rows_; }
  void SetRows(const std::vector<TRecordViewRow>& Rows) { rows_ = Rows; }

  // Modal: true when the record was posted with OK. Not modal: shows the window, true.
  bool Execute();
  // The window on screen, if any.
  QDialog* Window() const;

  std::function<void(QDialog& Dialog)> OnInitDialog;

 private:
  QWidget* parent_;
  TDataSource* dataSource_ = nullptr;
  std::string caption_;
  uint32_t options_ = 0;
  bool modal_ = true;
  std::vector<std::string> fieldNames_;
  std::vector<TRecordViewRow> rows_;
  QPointer<QDialog> window_;
};

}  // namespace gui
