// TReportDesigner: the report window's designer, as small as the report needs: a list of the
// layout's bands and their items in which the user edits an item's text, field, width,
// alignment and display format, a preview, and Open, Save and Save As of a template file
// (report_template.h). It never adds bands or places items on a canvas.
//
// The designer edits the layout and template file name the report window owns. An edit the
// item cannot take (a width beyond the page, a format that cannot be read, a field on an item
// that shows none) is refused with an error box and the list shows the item as it was. A
// template that cannot be read keeps the layout shown, with an error box and a line in the
// activity log. The window's place and size are kept in "RBuilder.ini" in the application
// directory (an entry that cannot be used gives the defaults).
//
// Owned by the report window. User-interface thread only; failures in its commands go to the
// application's exception handler.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

#include "app/common/report_layout.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

// The columns of the designer's list.
enum class TDesignerColumn { kName, kKind, kText, kField, kWidth, kAlignment, kFormat };

class TReportDesigner : public QMainWindow {
 public:
  static constexpr const char* kSettingsName = "RBuilder";
  static constexpr const char* kCaption = "Report Designer";

  TReportDesigner(TReportLayout& Layout, std::string& TemplateFile, QWidget* Parent = nullptr);
  ~TReportDesigner() override;

  // Shows the layout's bands and items again.
  void Reload();
  // Whether the column of that item may be edited.
  static bool Editable(const TReportItem& Item, TDesignerColumn Column);
  // Applies one edit; false, with an error box, when the item cannot take the value.
  bool EditItem(const std::string& ItemName, TDesignerColumn Column, const std::string& Value);

  // Reads the template in place of the layout; false (layout kept) when it cannot be read.
  bool OpenTemplate(const std::string& FileName);
  void Open1Click();
  // Saves to the template file name; without one, as Save As.
  void Save1Click();
  void SaveAs1Click();
  void Preview1Click();

  std::function<void()> OnPreview;
  std::function<void()> OnLayoutChanged;

  QTreeWidget* Items;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void LoadSettings();
  void SaveSettings();
  void ItemChanged(QTreeWidgetItem* Row, int Column);
  void ShowTemplateName();
  void SaveTo(const std::string& FileName);

  TReportLayout& layout_;
  std::string& templateFile_;
  QLabel* templateLabel_ = nullptr;
  bool loading_ = false;
};

}  // namespace app
