// TDataSetGridModel: the Qt item model of a dataset grid. It follows a data source through a
// TDataLink and reads the dataset lazily: a grid never copies a table.
//
// A sequenced dataset (RecNo tells the place among RecordCount records) has RecordCount rows,
// and a block of records is read from the place RecNo gives. Any other dataset (a filtered one,
// say) grows as the view scrolls: the model walks on from the last record it knows, keeping one
// bookmark per row it has seen. Only the values of the rows read lately are kept (a few blocks).
// Reading moves the dataset and comes back to the current record with the controls disabled and
// the scroll events held back, so that nothing else sees the visit; it is never done while the
// controls are disabled, or while a record is being edited. So a model that starts afresh (the
// dataset changed, or resynced on a move) reads the rows around the current record at once: an
// edit that follows would leave every other row it had not read yet blank until the post.
//
// While the dataset's controls are disabled the model hears nothing; enabling them brings one
// reset. The model tells the view when the current record moves (OnCurrentRowChanged) and moves
// the dataset when the view's current row changes (MoveToRow). Edits go to the current record;
// the view posts them when the row is left.
//
// Owned by its view; the data source is not owned. User-interface thread only. Failures of the
// dataset while reading leave the affected rows empty; failures of edits are handed to the
// application's exception handler.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace gui {

// One column of a grid. Width is in characters (0: the field's display width).
struct TGridColumn {
  std::string FieldName;
  std::string Title;
  int32_t Width = 0;
  bool ReadOnly = false;
  // Shown as a check box: a Boolean field, or a text field holding CheckedText or
  // UncheckedText.
  bool CheckBox = false;
  std::string CheckedText = "Y";
  std::string UncheckedText = "N";
};

// What a cell-colour hook may change; the hook runs with the dataset on the cell's record.
// Colours are 0xRRGGBB. The text colour is that of the cell when it is not selected: a selected
// cell keeps the view's highlighted-text colour, so that it stays readable on the highlight.
struct TGridCellStyle {
  bool HasBackground = false;
  uint32_t Background = 0xFFFFFF;
  bool HasForeground = false;
  uint32_t Foreground = 0x000000;
  bool Bold = false;
};

class TDataSetGridModel : public QAbstractTableModel {
 public:
  // Records read at once, and the most rows whose values are kept.
  static constexpr int kBlockSize = 64;
  static constexpr int kMaxCachedRows = 4 * kBlockSize;

  explicit TDataSetGridModel(QObject* Parent = nullptr);
  ~TDataSetGridModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Source);
  TDataSet* DataSet() const;

  // The columns; empty means one per visible field, built when the dataset opens.
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  void SetColumns(const std::vector<TGridColumn>& Columns);
  // The columns shown now (the defaults when none were set).
  const std::vector<TGridColumn>& ShownColumns() const { return shown_; }
  TField* ColumnField(int Column) const;

  // The view row of the current record; -1 when none.
  int CurrentRow();
  // Makes the row's record current (the view's current row changed).
  void MoveToRow(int Row);
  // Whether row count and places come from RecNo and RecordCount.
  bool Sequenced() const { return sequenced_; }

  // The title of this field's column drawn in Color (invalid: none), the other titles in Others
  // (invalid: the view's own colour).
  void SetTitleHighlight(const std::string& FieldName, const QColor& Color,
                         const QColor& Others = QColor());
  // Texts of memo fields show their first line only, unless word wrap is on.
  void SetWordWrap(bool Value) { wordWrap_ = Value; }

  std::function<void(int Row)> OnCurrentRowChanged;
  // The dataset asks for the values still held by the view (before a post, say).
  std::function<void()> OnUpdateData;
  std::function<void(TField* Field, TGridCellStyle& Style)> OnCalcCellColors;

  // How often the model was reset and how many records it read (for tests and diagnostics).
  int ResetCount() const { return resetCount_; }
  int64_t RecordsRead() const { return recordsRead_; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  // What setData does, a failure raised to the caller: the record of Index made current and put
  // into edit, the value written to the cell's field. False when the cell takes no value.
  bool WriteCell(const QModelIndex& Index, const QVariant& Value, int Role);
  // Puts the current record into edit, as the user starts changing a cell of Row; false when
  // Row is not the current record's or the dataset cannot be edited.
  bool EditRow(int Row);
  bool canFetchMore(const QModelIndex& Parent) const override;
  void fetchMore(const QModelIndex& Parent) override;

 private:
  class TLink;
  friend class TLink;
  struct TCell {
    QString Text;
    int Check = -1;  // -1: no check box; else Qt::CheckState
    TGridCellStyle Style;
  };
  using TRow = std::vector<TCell>;

  // Link notifications.
  void LinkActiveChanged();
  void LinkDataSetChanged();
  void LinkScrolled();
  void LinkRecordChanged();
  void LinkLayoutChanged();

  void Reset();
  // Reads the block of rows around Row of a sequenced dataset, unless Row is known already.
  void ReadAround(int Row);
  void BuildColumns();
  bool CanRead() const;
  // The same fields in the same order.
  static bool SameFields(const std::vector<TGridColumn>& A, const std::vector<TGridColumn>& B);
  TRow ReadCurrent() const;
  TCell ReadCell(TField* Field, const TGridColumn& Column) const;
  // Reads the block around Row into the cache (sequenced or by bookmark).
  void ReadBlock(int Row);
  // Walks on from the last known record, adding at most Count rows.
  void ReadMore(int Count);
  void Remember(int Row, TRow Values);
  void EvictAround(int Row);
  int FindBookmarkRow(const TBookmark& Bookmark);
  int CountRows();

  std::unique_ptr<TLink> link_;
  std::vector<TGridColumn> columns_;
  std::vector<TGridColumn> shown_;
  std::map<int, TRow> cache_;
  std::vector<TBookmark> bookmarks_;
  std::map<std::vector<uint8_t>, int> bookmarkRows_;
  bool complete_ = false;
  bool sequenced_ = false;
  int rows_ = 0;
  // rows_ counts the record being inserted as its last row.
  bool insertRow_ = false;
  int reportedCurrent_ = -1;
  bool wordWrap_ = false;
  std::map<std::string, QColor> highlights_;
  QColor otherTitles_;
  int resetCount_ = 0;
  mutable int64_t recordsRead_ = 0;
  bool moving_ = false;
};

// True while any grid model is visiting records (their own notifications are ignored).
bool GridReadInProgress();

}  // namespace gui
