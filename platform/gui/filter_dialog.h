// TFilterDialog: the filter the user builds field by field (filter_conditions.h) and the
// dialog in which he builds it.
//
// The dialog filters through the dataset's OnFilterRecord with Filtered on, so that a window's
// own Filter text works beside it and ClearTableFilter/SetTableFilter, which keep and put back
// the dataset's handler, keep the dialog's conditions with it. Applying conditions puts the
// dialog's handler in front of the handler the dataset had (which still runs after it);
// applying none takes it away again and puts the filtering switch back as it was. A handler
// kept elsewhere after the dialog is gone accepts every record and only runs the one it
// replaced.
//
// Execute shows the dialog on a copy of the conditions: OK converts every value first (a value
// that does not convert is reported and the dialog stays), then keeps and applies them; Cancel
// changes nothing. ClearFilter forgets the conditions without applying; ApplyFilter applies the
// conditions held.
//
// The data source is not owned. User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/gui/filter_conditions.h"

class QWidget;

namespace gui {

class TFilterDialog {
 public:
  explicit TFilterDialog(QWidget* Parent = nullptr);
  virtual ~TFilterDialog();

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* Source) { dataSource_ = Source; }
  TDataSet* DataSet() const;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }

  const std::vector<TFieldCondition>& Conditions() const { return conditions_; }
  // Replaces the conditions held (blank ones are dropped); nothing is applied yet.
  void SetConditions(const std::vector<TFieldCondition>& Conditions);
  // How many fields have a condition.
  int FieldInfoCount() const { return static_cast<int>(conditions_.size()); }

  bool Execute();
  void ClearFilter();
  // Raises EFilterValueError (nothing changed) when a value does not convert.
  void ApplyFilter();

  // Runs once the dialog's controls are made, before it shows.
  std::function<void(QDialog& Dialog)> OnInitDialog;

 private:
  struct TState;
  struct THandler;

  QWidget* parent_;
  TDataSource* dataSource_ = nullptr;
  std::string caption_ = "Filter";
  std::vector<TFieldCondition> conditions_;
  std::shared_ptr<TState> state_;
};

}  // namespace gui
