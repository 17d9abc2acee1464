/*
 * Turns the records of a dataset into rows and cells for a Qt view, and writes edited cells back
 * to the fields. Dataset notifications enter through TLink and end in a reset, a refresh of one
 * row or a change of current row. The view's requests are answered from cache_; a missing row is
 * read by a visit that moves the dataset and then returns it. Visits raise g_reading, which the
 * Link handlers test first so that a read does not restart the model. rows_, bookmarks_ and cache_
 * share zero-based row numbers, so a full reset rebuilds them together.
 */
#include "platform/gui/dataset_grid_model.h"

#include <QDate>
#include <QFont>
#include <algorithm>

#include "platform/data/field.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/rich_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/rtl/datetime.h"

namespace gui {

namespace {

// A count, not a flag: if visits nest, the end of the inner one must not clear the mark of the
// outer one.
int g_reading = 0;

// A visit of other records: controls disabled, scroll events held back, and the current
// record put back at the end, also on failure.
class TVisit {
 public:
  // The count goes up before DisableControls, so notifications caused by setting up the visit are
  // ignored too. An empty dataset leaves the bookmark empty, and then there is no record to return
  // to.
  explicit TVisit(TDataSet& DataSet) : dataset_(DataSet) {
    ++g_reading;
    dataset_.DisableControls();
    before_ = std::move(dataset_.BeforeScroll);
    after_ = std::move(dataset_.AfterScroll);
    // Cleared explicitly, because a moved-from handler is not guaranteed to be empty.
    dataset_.BeforeScroll = nullptr;
    dataset_.AfterScroll = nullptr;
    if (!dataset_.IsEmpty()) bookmark_ = dataset_.GetBookmark();
  }
  // The record is restored while the scroll handlers are still held back, and EnableControls runs
  // while g_reading is still raised, so the update it brings starts no reset. An exception must
  // not leave a destructor, hence the catch-all.
  ~TVisit() {
    try {
      if (!bookmark_.Empty() && dataset_.BookmarkValid(bookmark_)) dataset_.GotoBookmark(bookmark_);
    } catch (...) {
      // The record is gone: the dataset stays where the visit left it.
    }
    dataset_.BeforeScroll = std::move(before_);
    dataset_.AfterScroll = std::move(after_);
    dataset_.EnableControls();
    --g_reading;
  }
  TVisit(const TVisit&) = delete;
  TVisit& operator=(const TVisit&) = delete;

 private:
  TDataSet& dataset_;
  TDataSetNotifyEvent before_;
  TDataSetNotifyEvent after_;
  TBookmark bookmark_;
};

// Cuts at the first carriage return or line feed: "ab\r\ncd" gives "ab", and a text that starts
// with a line break gives an empty string.
QString FirstLine(const std::string& Text) {
  size_t end = Text.find_first_of("\r\n");
  return ToQString(end == std::string::npos ? Text : Text.substr(0, end));
}

}  // namespace

bool GridReadInProgress() {
  return g_reading > 0;
}

class TDataSetGridModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetGridModel& Model) : model_(Model) {}

 protected:
  void ActiveChanged() override { model_.LinkActiveChanged(); }
  void DataSetChanged() override { model_.LinkDataSetChanged(); }
  void DataSetScrolled(int32_t Distance) override {
    (void)Distance;
    model_.LinkScrolled();
  }
  void RecordChanged(TField* Field) override {
    (void)Field;
    model_.LinkRecordChanged();
  }
  // A change of state alters the row mark and may add or remove the insert row, so it takes the
  // same path as a changed record.
  void EditingChanged() override { model_.LinkRecordChanged(); }
  void LayoutChanged() override { model_.LinkLayoutChanged(); }
  void UpdateData() override {
    if (model_.OnUpdateData) model_.OnUpdateData();
  }

 private:
  TDataSetGridModel& model_;
};

TDataSetGridModel::TDataSetGridModel(QObject* Parent)
    : QAbstractTableModel(Parent), link_(std::make_unique<TLink>(*this)) {}

TDataSetGridModel::~TDataSetGridModel() {
  // Detached while the model's members still exist, since the link holds a reference to the model
  // and calls back into it.
  link_->SetDataSource(nullptr);
}

TDataSource* TDataSetGridModel::DataSource() const {
  return link_->DataSource();
}

void TDataSetGridModel::SetDataSource(TDataSource* Source) {
  link_->SetDataSource(Source);
  Reset();
}

// A closed dataset counts as none, so callers need a single null test.
TDataSet* TDataSetGridModel::DataSet() const {
  return link_->Active() ? link_->DataSet() : nullptr;
}

void TDataSetGridModel::SetColumns(const std::vector<TGridColumn>& Columns) {
  columns_ = Columns;
  Reset();
}

// Column indexes shown_, not columns_: the two differ when a configured field is missing from the
// dataset.
TField* TDataSetGridModel::ColumnField(int Column) const {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr || Column < 0 || Column >= static_cast<int>(shown_.size())) {
    return nullptr;
  }
  return dataset->FindField(shown_[static_cast<size_t>(Column)].FieldName);
}

void TDataSetGridModel::BuildColumns() {
  shown_.clear();
  TDataSet* dataset = DataSet();
  if (dataset == nullptr) return;
  if (!columns_.empty()) {
    for (const TGridColumn& column : columns_) {
      if (dataset->FindField(column.FieldName) != nullptr) shown_.push_back(column);
    }
    // Configured columns rule out the defaults even when none of their fields exist; the grid then
    // has no columns.
    return;
  }
  for (TField* field : dataset->Fields()) {
    if (!field->Visible()) continue;
    TGridColumn column;
    column.FieldName = field->FieldName();
    column.Title = field->DisplayLabel();
    column.ReadOnly = field->ReadOnly();
    column.CheckBox = field->DataType() == ftBoolean;
    shown_.push_back(column);
  }
}

// Compares field names alone, since cached cells are matched to columns by position; a new title
// or width does not count as a difference.
bool TDataSetGridModel::SameFields(const std::vector<TGridColumn>& A,
                                   const std::vector<TGridColumn>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].FieldName != B[i].FieldName) return false;
  }
  return true;
}

// The moving_ test keeps notifications raised in the middle of MoveToRow from starting a visit. A
// visit disables the controls itself, so this also stops one from starting inside another on the
// same dataset.
bool TDataSetGridModel::CanRead() const {
  TDataSet* dataset = DataSet();
  return dataset != nullptr && !dataset->ControlsDisabled() && dataset->State() == dsBrowse &&
         !moving_;
}

// Also decides sequenced_ as a side effect, so callers test that flag after the call. A failing or
// negative RecordCount makes the dataset unsequenced, with one row per known bookmark; a count of
// 0 is still sequenced.
int TDataSetGridModel::CountRows() {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr) return 0;
  int32_t count = -1;
  sequenced_ = false;
  try {
    if (dataset->IsSequenced()) count = dataset->RecordCount();
  } catch (...) {
    count = -1;
  }
  if (count >= 0) {
    sequenced_ = true;
    return count;
  }
  return static_cast<int>(bookmarks_.size());
}

void TDataSetGridModel::Reset() {
  TDataSet* dataset = DataSet();
  beginResetModel();
  ++resetCount_;
  // Copied before BuildColumns overwrites shown_, for the comparison that decides whether the
  // cached rows still fit.
  const std::vector<TGridColumn> before = shown_;
  BuildColumns();
  // While a record is inserted or edited no other record can be read: the rows keep what they
  // showed (the reset that ends the insert or edit reads them afresh), unless the columns changed.
  const bool keep = dataset != nullptr &&
                    (dataset->State() == dsInsert || dataset->State() == dsEdit) &&
                    SameFields(before, shown_) && (rows_ > (insertRow_ ? 1 : 0));
  if (keep) {
    // Here insertRow_ still describes the state before this reset. With 10 records and an insert
    // row, rows_ goes from 11 to 10 and cached rows from 10 upwards are dropped; the insert row is
    // counted again below if it still applies.
    if (insertRow_) --rows_;
    cache_.erase(cache_.lower_bound(rows_), cache_.end());
  } else {
    cache_.clear();
    bookmarks_.clear();
    bookmarkRows_.clear();
    complete_ = false;
    // Needs bookmarks_ cleared first: for an unsequenced dataset the count comes from its size,
    // which is now 0.
    rows_ = CountRows();
    if (!sequenced_ && dataset != nullptr && CanRead()) {
      // ReadMore rather than fetchMore, because row insertions may not be announced inside a model
      // reset.
      ReadMore(kBlockSize);
      rows_ = static_cast<int>(bookmarks_.size());
    } else {
      ReadAround(CurrentRow());
    }
  }
  insertRow_ = dataset != nullptr && dataset->State() == dsInsert;
  if (insertRow_) ++rows_;
  endResetModel();
  // Forgetting the reported row makes LinkScrolled announce the current one again, even if its
  // number is unchanged. It is called after endResetModel, when indexes are valid again.
  reportedCurrent_ = -1;
  LinkScrolled();
}

void TDataSetGridModel::LinkActiveChanged() {
  if (GridReadInProgress()) return;
  Reset();
}

void TDataSetGridModel::LinkDataSetChanged() {
  if (GridReadInProgress()) return;
  Reset();
}

void TDataSetGridModel::LinkLayoutChanged() {
  if (GridReadInProgress()) return;
  Reset();
}

void TDataSetGridModel::LinkRecordChanged() {
  if (GridReadInProgress()) return;
  TDataSet* dataset = DataSet();
  if (dataset == nullptr || dataset->IsEmpty()) return;
  bool inserting = dataset->State() == dsInsert;
  // With 10 records an insert makes 11 wanted rows. The count is compared only for sequenced
  // datasets, as an unsequenced one simply has not been walked to its end yet.
  int wanted = CountRows() + (inserting ? 1 : 0);
  if ((wanted != rows_ && sequenced_) || inserting != insertRow_) {
    Reset();
    return;
  }
  int row = CurrentRow();
  if (row < 0) return;
  // The stale values are dropped before the signal, so the view's next request reads the record
  // afresh.
  cache_.erase(row);
  if (columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  emit headerDataChanged(Qt::Vertical, row, row);
}

void TDataSetGridModel::LinkScrolled() {
  if (GridReadInProgress()) return;
  int row = CurrentRow();
  if (row == reportedCurrent_) return;
  int previous = reportedCurrent_;
  // Stored before any signal or hook runs, so a nested call for the same row returns at the test
  // above.
  reportedCurrent_ = row;
  if (previous >= 0 && previous < rows_) emit headerDataChanged(Qt::Vertical, previous, previous);
  if (row >= 0) {
    cache_.erase(row);
    if (columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  }
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

int TDataSetGridModel::CurrentRow() {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr || dataset->IsEmpty()) return -1;
  // The record being inserted is the last row once the rows count it.
  if (dataset->State() == dsInsert) return insertRow_ ? rows_ - 1 : -1;
  if (sequenced_) {
    int32_t recNo = dataset->RecNo();
    // RecNo counts from 1 and rows from 0: RecNo 5 is row 4. A place outside the known rows gives
    // -1.
    return recNo >= 1 && recNo <= rows_ ? recNo - 1 : -1;
  }
  int row = FindBookmarkRow(dataset->GetBookmark());
  return row;
}

int TDataSetGridModel::FindBookmarkRow(const TBookmark& Bookmark) {
  if (Bookmark.Empty()) return -1;
  auto found = bookmarkRows_.find(Bookmark.Bytes);
  if (found != bookmarkRows_.end()) return found->second;
  // The record lies beyond the rows seen so far: walk on, a bounded number of blocks.
  for (int blocks = 0; blocks < 256 && !complete_ && CanRead(); ++blocks) {
    // Goes through fetchMore so that the view hears of the added rows. The limit is 256 blocks of
    // 64, or 16,384 records; a record further on is reported as having no row.
    fetchMore(QModelIndex());
    found = bookmarkRows_.find(Bookmark.Bytes);
    if (found != bookmarkRows_.end()) return found->second;
  }
  return -1;
}

void TDataSetGridModel::MoveToRow(int Row) {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr || Row < 0 || Row >= rows_ || Row == CurrentRow()) return;
  // Blocks reading until the move is over. It is lowered on failure as well, or the model could
  // read nothing afterwards; the exception, for instance from a refused post, goes on to the
  // caller.
  moving_ = true;
  try {
    if (dataset->State() == dsEdit || dataset->State() == dsInsert) dataset->Post();
    if (sequenced_) {
      dataset->SetRecNo(Row + 1);
    } else if (Row < static_cast<int>(bookmarks_.size())) {
      dataset->GotoBookmark(bookmarks_[static_cast<size_t>(Row)]);
    }
  } catch (...) {
    moving_ = false;
    throw;
  }
  moving_ = false;
  // The move may have made the model start afresh (a dataset that resyncs on a move): the rows
  // around are read now, before an edit of the new row makes reading impossible.
  ReadAround(Row);
  // Reports the new row if the dataset's own notification has not done so already.
  LinkScrolled();
}

void TDataSetGridModel::ReadAround(int Row) {
  // ReadBlock steps back by another quarter block, which makes the half: for row 100 it gets 84,
  // starts at 68 and reads up to row 131.
  if (!sequenced_ || Row < 0 || cache_.count(Row) != 0) return;
  // A block from half a block before the row: the rows a view following it shows.
  ReadBlock(std::max(0, Row - kBlockSize / 4));
}

TDataSetGridModel::TCell TDataSetGridModel::ReadCell(TField* Field,
                                                     const TGridColumn& Column) const {
  TCell cell;
  if (Field == nullptr) return cell;
  if (Column.CheckBox) {
    bool checked = false;
    if (!Field->IsNull()) {
      // Any text other than CheckedText shows as unchecked, and so does null.
      checked = Field->DataType() == ftBoolean ? Field->AsBoolean()
                                               : Field->AsString() == Column.CheckedText;
    }
    cell.Check = checked ? Qt::Checked : Qt::Unchecked;
    // Leaves before the colour hook, so check box cells keep the default style.
    return cell;
  }
  if (IsMemoType(Field->DataType())) {
    std::string text = Field->IsNull() ? std::string() : MemoPlainText(Field->AsString());
    cell.Text = wordWrap_ ? ToQString(text) : FirstLine(text);
  } else {
    cell.Text = ToQString(Field->DisplayText());
  }
  if (OnCalcCellColors) OnCalcCellColors(Field, cell.Style);
  return cell;
}

// Gives one cell per shown column, in order, which lets data index the row by column. A field that
// fails yields an empty cell without losing the rest of the record.
TDataSetGridModel::TRow TDataSetGridModel::ReadCurrent() const {
  TRow row;
  TDataSet* dataset = DataSet();
  ++recordsRead_;
  for (const TGridColumn& column : shown_) {
    TField* field = dataset == nullptr ? nullptr : dataset->FindField(column.FieldName);
    try {
      row.push_back(ReadCell(field, column));
    } catch (...) {
      row.push_back(TCell{});
    }
  }
  return row;
}

void TDataSetGridModel::Remember(int Row, TRow Values) {
  cache_[Row] = std::move(Values);
}

void TDataSetGridModel::EvictAround(int Row) {
  // Trims only past 256 rows, then keeps those within 128 of Row. After five blocks read in
  // sequence, rows 0 to 319 are cached; with Row 319, rows 191 to 319 stay. Bookmarks are kept, so
  // dropped rows can be read again.
  if (static_cast<int>(cache_.size()) <= kMaxCachedRows) return;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (std::abs(it->first - Row) > kMaxCachedRows / 2) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

void TDataSetGridModel::ReadBlock(int Row) {
  TDataSet* dataset = DataSet();
  if (!CanRead() || dataset->IsEmpty()) return;
  int start = std::max(0, Row - kBlockSize / 4);
  try {
    // Declared inside the try block, so a failure first puts the dataset back and is then
    // swallowed. Rows remembered before the failure stay cached.
    TVisit visit(*dataset);
    if (sequenced_) {
      dataset->SetRecNo(start + 1);
      // If the dataset did not land on the requested record, nothing is cached, as the values
      // would go under wrong row numbers.
      if (dataset->RecNo() != start + 1) return;
      for (int r = start; r < std::min(rows_, start + kBlockSize) && !dataset->Eof(); ++r) {
        Remember(r, ReadCurrent());
        dataset->Next();
      }
    } else {
      // Without record numbers the block starts at Row itself, or at the last known row if Row
      // lies beyond it.
      start = std::min(Row, static_cast<int>(bookmarks_.size()) - 1);
      if (start < 0) return;
      dataset->GotoBookmark(bookmarks_[static_cast<size_t>(start)]);
      int end = std::min(static_cast<int>(bookmarks_.size()), start + kBlockSize);
      for (int r = start; r < end && !dataset->Eof(); ++r) {
        Remember(r, ReadCurrent());
        dataset->Next();
      }
    }
  } catch (...) {
    // A record that cannot be read shows empty; the grid stays usable.
  }
  EvictAround(Row);
}

void TDataSetGridModel::ReadMore(int Count) {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr || complete_ || !CanRead()) return;
  if (dataset->IsEmpty()) {
    complete_ = true;
    return;
  }
  try {
    TVisit visit(*dataset);
    if (bookmarks_.empty()) {
      dataset->First();
    } else {
      // Resumes from the last known record; stepping past it reaches either the first unknown
      // record or the end.
      dataset->GotoBookmark(bookmarks_.back());
      dataset->Next();
    }
    for (int added = 0; added < Count; ++added) {
      if (dataset->Eof()) {
        complete_ = true;
        break;
      }
      TBookmark bookmark = dataset->GetBookmark();
      int row = static_cast<int>(bookmarks_.size());
      // The bytes are used as the key before the next line moves the bookmark away.
      bookmarkRows_[bookmark.Bytes] = row;
      bookmarks_.push_back(std::move(bookmark));
      Remember(row, ReadCurrent());
      dataset->Next();
    }
    // Catches an end reached exactly on the last allowed record, which saves an empty fetch later.
    if (dataset->Eof()) complete_ = true;
  } catch (...) {
    // A failed walk counts as finished, so that neither the view nor FindBookmarkRow keeps asking
    // for more.
    complete_ = true;
  }
  EvictAround(static_cast<int>(bookmarks_.size()) - 1);
}

int TDataSetGridModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : rows_;
}

int TDataSetGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant TDataSetGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rows_ || Index.column() >= columnCount()) return {};
  // Qt declares data const, but answering may fill the cache or walk on to find the current row.
  auto* self = const_cast<TDataSetGridModel*>(this);
  TDataSet* dataset = DataSet();
  const TRow* row = nullptr;
  TRow live;
  bool current =
      dataset != nullptr && dataset->State() != dsBrowse && Index.row() == self->CurrentRow();
  if (current) {
    // The record being edited is read straight from the dataset at each request and not cached, so
    // unsaved values show at once. It needs no move, so it works while CanRead is false.
    live = ReadCurrent();
    row = &live;
  } else {
    auto found = cache_.find(Index.row());
    if (found == cache_.end()) {
      self->ReadBlock(Index.row());
      found = cache_.find(Index.row());
    }
    // Still missing after the read, for instance while another record is being edited: the cell
    // stays blank.
    if (found == cache_.end()) return {};
    row = &found->second;
  }
  const TCell& cell = (*row)[static_cast<size_t>(Index.column())];
  const TGridColumn& column = shown_[static_cast<size_t>(Index.column())];
  switch (Role) {
    case Qt::DisplayRole:
      return cell.Check >= 0 ? QVariant() : QVariant(cell.Text);
    case Qt::EditRole: {
      TField* field = current ? ColumnField(Index.column()) : nullptr;
      // The field's editing text is available only for the live record; other rows fall back to
      // the cached display text.
      if (field != nullptr) return ToQString(field->Text());
      return cell.Text;
    }
    case Qt::CheckStateRole:
      return cell.Check >= 0 ? QVariant(cell.Check) : QVariant();
    case Qt::BackgroundRole:
      return cell.Style.HasBackground ? QVariant(QColor::fromRgb(cell.Style.Background))
                                      : QVariant();
    case Qt::ForegroundRole:
      return cell.Style.HasForeground ? QVariant(QColor::fromRgb(cell.Style.Foreground))
                                      : QVariant();
    case Qt::FontRole:
      if (cell.Style.Bold) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::TextAlignmentRole: {
      TField* field = ColumnField(Index.column());
      if (field != nullptr && field->Alignment() == taRightJustify) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
      }
      (void)column;
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
      return {};
  }
}

QVariant TDataSetGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Vertical) {
    if (Role != Qt::DisplayRole) return {};
    auto* self = const_cast<TDataSetGridModel*>(this);
    TDataSet* dataset = DataSet();
    if (dataset == nullptr || Section != self->CurrentRow()) return QString();
    switch (dataset->State()) {
      case dsEdit:
        return QString("I");
      case dsInsert:
        return QString("*");
      default:
        return QString(QChar(0x25B6));
    }
  }
  if (Section < 0 || Section >= columnCount()) return {};
  const TGridColumn& column = shown_[static_cast<size_t>(Section)];
  if (Role == Qt::DisplayRole) {
    // A column without a title shows its field name.
    return ToQString(column.Title.empty() ? column.FieldName : column.Title);
  }
  if (Role == Qt::BackgroundRole) {
    auto found = highlights_.find(column.FieldName);
    if (found != highlights_.end() && found->second.isValid()) return found->second;
    if (otherTitles_.isValid()) return otherTitles_;
  }
  return {};
}

void TDataSetGridModel::SetTitleHighlight(const std::string& FieldName, const QColor& Color,
                                          const QColor& Others) {
  // At most one field is highlighted at a time, and an invalid Color leaves none.
  highlights_.clear();
  otherTitles_ = Others;
  if (Color.isValid()) highlights_[FieldName] = Color;
  if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

Qt::ItemFlags TDataSetGridModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TGridColumn& column = shown_[static_cast<size_t>(Index.column())];
  TField* field = ColumnField(Index.column());
  TDataSet* dataset = DataSet();
  bool editable = field != nullptr && !column.ReadOnly && !field->ReadOnly() &&
                  dataset != nullptr && dataset->CanModify() && !link_->ReadOnly();
  if (column.CheckBox) {
    flags |= Qt::ItemIsUserCheckable;
  } else if (editable) {
    flags |= Qt::ItemIsEditable;
  }
  if (!editable) flags &= ~Qt::ItemIsUserCheckable;
  if (column.CheckBox && editable) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool TDataSetGridModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  // Set only once WriteCell returns, so a write that raises is reported as false.
  bool done = false;
  GuardSlot([&] { done = WriteCell(Index, Value, Role); });
  return done;
}

bool TDataSetGridModel::WriteCell(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid() || (flags(Index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)) == 0) {
    return false;
  }
  if (Role != Qt::CheckStateRole && Role != Qt::EditRole) return false;
  // Comes before the field is put into edit, since the move posts a pending edit of another row
  // and changes the record that the fields refer to.
  if (Index.row() != CurrentRow()) MoveToRow(Index.row());
  TField* field = ColumnField(Index.column());
  if (field == nullptr || !link_->Edit()) return false;
  const TGridColumn& column = shown_[static_cast<size_t>(Index.column())];
  if (Role == Qt::CheckStateRole) {
    // A partially checked value is written as unchecked.
    bool checked = Value.toInt() == Qt::Checked;
    if (field->DataType() == ftBoolean) {
      field->SetAsBoolean(checked);
    } else {
      field->SetAsString(checked ? column.CheckedText : column.UncheckedText);
    }
  } else if (Value.typeId() == QMetaType::QDate) {
    QDate date = Value.toDate();
    // Picking a day keeps the time of day, the fraction of the value: 45000.75 leaves 0.75, so a
    // day encoded as 45010 is stored as 45010.75. A null field starts at midnight.
    double time =
        field->IsNull() ? 0.0 : field->AsDateTime() - static_cast<int64_t>(field->AsDateTime());
    field->SetAsDateTime(EncodeDate(date.year(), date.month(), date.day()) + time);
  } else {
    field->SetText(FromQString(Value.toString()));
  }
  LinkRecordChanged();
  return true;
}

bool TDataSetGridModel::EditRow(int Row) {
  // Unlike WriteCell it does not move the dataset; another row is refused.
  if (Row < 0 || Row != CurrentRow()) return false;
  return link_->Edit();
}

bool TDataSetGridModel::canFetchMore(const QModelIndex& Parent) const {
  return !Parent.isValid() && !sequenced_ && !complete_ && DataSet() != nullptr;
}

void TDataSetGridModel::fetchMore(const QModelIndex& Parent) {
  if (Parent.isValid() || !CanRead()) return;
  int before = static_cast<int>(bookmarks_.size());
  ReadMore(kBlockSize);
  int after = static_cast<int>(bookmarks_.size());
  if (after > before) {
    // rows_ changes only between the begin and end calls, as Qt requires. With 64 rows shown and
    // 64 more read, rows 64 to 127 are announced and rows_ becomes 128.
    beginInsertRows(QModelIndex(), rows_, rows_ + (after - before) - 1);
    rows_ += after - before;
    endInsertRows();
  }
}

}  // namespace gui
