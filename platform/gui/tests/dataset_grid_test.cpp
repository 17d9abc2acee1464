#include "platform/gui/dataset_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/qt_ui.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/rtl/ini_file.h"

namespace gui {
namespace {

// A table that counts the records it hands out.
class TCountingTable : public memtable::TlumMemTable {
 public:
  using memtable::TlumMemTable::TlumMemTable;
  int64_t Reads = 0;

 protected:
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
    ++Reads;
    return memtable::TlumMemTable::GetRecord(Buffer, GetMode, DoCheck);
  }
};

// True when Widget is a date cell editor's typing line.
bool InDateEntry(QWidget* Widget) {
  return Widget != nullptr && dynamic_cast<TDateEntry*>(Widget->parentWidget()) != nullptr;
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::App();
    SetUi(&ui_);
    table_.FieldDefs().Add("ID", ftInteger);
    table_.FieldDefs().Add("Name", ftString, 20);
    table_.FieldDefs().Add("Paid", ftBoolean);
    table_.FieldDefs().Add("Dates", ftDate);
    table_.Open();
    source_.SetDataSet(&table_);
  }
  void TearDown() override { SetUi(nullptr); }

  void Fill(int Count) {
    table_.DisableControls();
    for (int i = 1; i <= Count; ++i) {
      table_.AppendRecord({Variant(i), Variant("name " + std::to_string(i)), Variant(i % 2 == 0),
                           Variant::FromDateTime(37000.0 + i)});
    }
    table_.First();
    table_.EnableControls();
  }

  TQtUi ui_;
  TCountingTable table_;
  TDataSource source_{nullptr};
};

TEST_F(GridTest, LargeTableOpensWithoutReadingEveryRow) {
  Fill(100000);
  TDBGrid grid;
  grid.resize(600, 400);
  table_.Reads = 0;
  grid.SetDataSource(&source_);
  grid.show();
  guitest::Pump();
  EXPECT_EQ(grid.Model().rowCount(), 100000);
  EXPECT_TRUE(grid.Model().Sequenced());
  EXPECT_LT(table_.Reads, 1000);
  EXPECT_EQ(grid.Model().data(grid.Model().index(0, 1), Qt::DisplayRole).toString(), "name 1");

  // Scrolling to the end reads a block there, not the rows between.
  table_.Reads = 0;
  grid.scrollToBottom();
  guitest::Pump();
  EXPECT_EQ(grid.Model().data(grid.Model().index(99999, 0), Qt::DisplayRole).toString(), "100000");
  EXPECT_LT(table_.Reads, 1000);
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 1) << "reading moved the current record";
  guitest::SaveGrab(grid, "grid_large");
}

TEST_F(GridTest, FilteredTableGrowsByBlocksAsItScrolls) {
  Fill(500);
  table_.SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("ID")->AsInteger() % 5 == 0; });
  table_.SetFiltered(true);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  EXPECT_FALSE(grid.Model().Sequenced());
  EXPECT_EQ(grid.Model().rowCount(), TDataSetGridModel::kBlockSize);
  EXPECT_TRUE(grid.Model().canFetchMore(QModelIndex()));
  while (grid.Model().canFetchMore(QModelIndex())) grid.Model().fetchMore(QModelIndex());
  EXPECT_EQ(grid.Model().rowCount(), 100);
  EXPECT_EQ(grid.Model().data(grid.Model().index(99, 0), Qt::DisplayRole).toString(), "500");
}

TEST_F(GridTest, ViewRowAndCurrentRecordFollowEachOther) {
  Fill(50);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.show();
  table_.MoveBy(9);
  guitest::Pump();
  EXPECT_EQ(grid.currentIndex().row(), 9);
  grid.setCurrentIndex(grid.Model().index(20, 1));
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 21);
}

// While one record is inserted or edited the others cannot be read: they go on showing what they
// showed, on a table the grid counts and on a filtered one it walks, and are read afresh after.
TEST_F(GridTest, OtherRowsKeepTheirTextsWhileARecordIsInsertedOrEdited) {
  struct Case {
    const char* What;
    bool Filtered;
    bool Insert;
    // The edited record is reached by its number, a move after which the table resyncs.
    bool ByNumber = false;
  };
  const Case cases[] = {{"insert", false, true},
                        {"edit", false, false},
                        {"edit after a move by number", false, false, true},
                        {"insert, filtered", true, true},
                        {"edit, filtered", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    table_.EmptyTable();
    Fill(5);
    table_.SetOnFilterRecord(
        [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("ID")->AsInteger() != 4; });
    table_.SetFiltered(c.Filtered);
    table_.First();
    TDBGrid grid;
    grid.SetDataSource(&source_);
    grid.show();
    TDataSetGridModel& model = grid.Model();
    const int rows = model.rowCount();
    auto names = [&model](int Count) {
      std::vector<std::string> texts;
      for (int row = 0; row < Count; ++row) {
        texts.push_back(model.data(model.index(row, 1), Qt::DisplayRole).toString().toStdString());
      }
      return texts;
    };
    const std::vector<std::string> before = names(rows);
    ASSERT_EQ(before.front(), "name 1");
    if (c.Insert) {
      table_.Append();
      guitest::Pump();
      EXPECT_EQ(model.rowCount(), rows + 1);
    } else {
      if (c.ByNumber) {
        table_.SetRecNo(2);
      } else {
        table_.Next();
      }
      table_.Edit();
      guitest::Pump();
      EXPECT_EQ(model.rowCount(), rows);
    }
    table_.FieldByName("Name")->SetAsString("typed");
    guitest::Pump();
    std::vector<std::string> during = names(rows);
    const int current = c.Insert ? rows : 1;
    EXPECT_EQ(model.data(model.index(current, 1), Qt::DisplayRole).toString(), "typed");
    if (!c.Insert) during[1] = before[1];
    EXPECT_EQ(during, before);

    table_.Cancel();
    guitest::Pump();
    EXPECT_EQ(model.rowCount(), rows);
    EXPECT_EQ(names(rows), before);
    table_.SetFiltered(false);
  }
}

TEST_F(GridTest, ACheckBoxClickedOnAnotherRowLeavesTheOtherRowsShown) {
  Fill(5);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.resize(600, 300);
  grid.show();
  guitest::Pump();
  TDataSetGridModel& model = grid.Model();
  auto names = [&model] {
    std::vector<std::string> texts;
    for (int row = 0; row < model.rowCount(); ++row) {
      texts.push_back(model.data(model.index(row, 1), Qt::DisplayRole).toString().toStdString());
    }
    return texts;
  };
  const std::vector<std::string> before = names();
  ASSERT_EQ(before.size(), 5u);
  // The user clicks the box of the third row, then the box of the first.
  for (int row : {2, 0}) {
    SCOPED_TRACE(row);
    guitest::ClickCheckBox(grid, model.index(row, 2));
    guitest::Pump();
    EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), row + 1);
    EXPECT_EQ(names(), before);
  }
  table_.Post();
  // Rows 1 and 3 were unpaid (odd IDs): both clicks ticked them.
  std::vector<bool> paid;
  for (table_.First(); !table_.Eof(); table_.Next()) {
    paid.push_back(table_.FieldByName("Paid")->AsBoolean());
  }
  EXPECT_EQ(paid, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(GridTest, CellEditPostsWhenTheRowIsLeft) {
  Fill(10);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.show();
  QModelIndex name = grid.Model().index(2, 1);
  ASSERT_TRUE(grid.Model().setData(name, "changed", Qt::EditRole));
  EXPECT_EQ(table_.State(), dsEdit);
  EXPECT_EQ(grid.Model().data(name, Qt::DisplayRole).toString(), "changed");
  grid.setCurrentIndex(grid.Model().index(5, 1));
  EXPECT_EQ(table_.State(), dsBrowse);
  table_.SetRecNo(3);
  EXPECT_EQ(table_.FieldByName("Name")->AsString(), "changed");

  // A check box cell sets the Boolean; Escape cancels the edit.
  QModelIndex paid = grid.Model().index(0, 2);
  EXPECT_EQ(grid.Model().data(paid, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  ASSERT_TRUE(grid.Model().setData(paid, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(table_.FieldByName("Paid")->AsBoolean());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&grid, &escape);
  EXPECT_EQ(table_.State(), dsBrowse);
  EXPECT_FALSE(table_.FieldByName("Paid")->AsBoolean());
}

TEST_F(GridTest, ACellEditorTakesNoMoreCharactersThanItsFieldHolds) {
  // What the field cannot hold would be cut off silently when the row is posted.
  Fill(3);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.show();
  QModelIndex name = grid.Model().index(0, 1);
  grid.setCurrentIndex(name);
  grid.edit(name);
  guitest::Pump();
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->maxLength(), 20);
  editor->selectAll();
  QTest::keyClicks(editor, QString(25, 'x'));
  EXPECT_EQ(editor->text().toStdString(), std::string(20, 'x'));
}

TEST_F(GridTest, TheTextOfAnOpenCellGoesWithAPostFromElsewhereAndNowhereElse) {
  Fill(4);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.show();
  TDBNavigator navigator;
  navigator.SetDataSource(&source_);
  // Types Text over the name cell of the current record, leaving the editor open.
  auto type = [&](const QString& Text) {
    QModelIndex name = grid.Model().index(grid.Model().CurrentRow(), 1);
    grid.setCurrentIndex(name);
    grid.edit(name);
    guitest::Pump();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, Text);
  };
  auto names = [&] {
    std::vector<std::string> all;
    TBookmark place = table_.GetBookmark();
    for (table_.First(); !table_.Eof(); table_.Next()) {
      all.push_back(table_.FieldByName("Name")->AsString());
    }
    table_.GotoBookmark(place);
    return all;
  };
  struct TStep {
    const char* Name;
    int Id;  // the record the text is typed into; 0: a record inserted
    const char* Text;
    TNavigateBtn Button;  // pressed while the editor is open
    std::vector<std::string> Names;
    int CurrentId;  // the record current afterwards
  };
  const TStep steps[] = {
      {"post", 1, "typed", nbPost, {"typed", "name 2", "name 3", "name 4"}, 1},
      {"moved away", 2, "moved", nbNext, {"typed", "moved", "name 3", "name 4"}, 3},
      {"cancelled", 3, "dropped", nbCancel, {"typed", "moved", "name 3", "name 4"}, 3},
      {"inserted", 0, "new", nbPost, {"typed", "moved", "name 3", "new", "name 4"}, 0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    if (step.Id == 0) {
      // Inserted before the last record.
      table_.Last();
      navigator.BtnClick(nbInsert);
      guitest::Pump();
    } else {
      ASSERT_TRUE(table_.Locate("ID", Variant(step.Id), {}));
    }
    type(step.Text);
    // Typing puts the record into edit: the navigator offers to post or cancel it.
    EXPECT_TRUE(navigator.ButtonEnabled(nbPost));
    EXPECT_TRUE(navigator.ButtonEnabled(nbCancel));
    navigator.BtnClick(step.Button);
    guitest::Pump();
    // The editor left behind writes nothing later, when the focus moves on.
    grid.clearFocus();
    navigator.setFocus();
    guitest::Pump();
    EXPECT_EQ(table_.State(), dsBrowse);
    EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), step.CurrentId);
    EXPECT_EQ(names(), step.Names);
  }

  // Escape in the cell whose typing started the edit leaves the record as it was.
  ASSERT_TRUE(table_.Locate("ID", Variant(4), {}));
  type("escaped");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  guitest::Pump();
  EXPECT_EQ(table_.State(), dsBrowse);
  EXPECT_EQ(table_.FieldByName("Name")->AsString(), "name 4");
}

// A cell editor the user opens and leaves unchanged writes nothing: a date cell without a date
// keeps none, whether the editor closes as another cell is chosen or a post from elsewhere
// comes while it is open.
TEST_F(GridTest, ACellEditorLeftUnchangedWritesNothing) {
  Fill(2);
  table_.Edit();
  table_.FieldByName("Dates")->Clear();
  table_.Post();
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.show();
  TDBNavigator navigator;
  navigator.SetDataSource(&source_);
  for (const bool postedFromElsewhere : {false, true}) {
    SCOPED_TRACE(postedFromElsewhere ? "posted from elsewhere" : "closed");
    table_.First();
    if (postedFromElsewhere) {
      table_.Edit();
      table_.FieldByName("Name")->SetAsString("renamed");
    }
    QModelIndex dates = grid.Model().index(0, 3);
    grid.setCurrentIndex(dates);
    grid.edit(dates);
    guitest::Pump();
    ASSERT_TRUE(InDateEntry(QApplication::focusWidget()));
    if (postedFromElsewhere) navigator.BtnClick(nbPost);
    // Another cell of the row: the editor closes.
    grid.setCurrentIndex(grid.Model().index(0, 1));
    guitest::Pump();
    EXPECT_FALSE(InDateEntry(QApplication::focusWidget()));
    EXPECT_EQ(table_.State(), dsBrowse);
    table_.First();
    EXPECT_TRUE(table_.FieldByName("Dates")->IsNull());
    EXPECT_EQ(table_.FieldByName("Name")->AsString(), postedFromElsewhere ? "renamed" : "name 1");
  }
}

TEST_F(GridTest, DisabledControlsGiveOneResetWhenEnabled) {
  Fill(20);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  int before = grid.Model().ResetCount();
  table_.DisableControls();
  table_.DisableControls();
  table_.DisableControls();
  table_.First();
  for (int i = 0; i < 5; ++i) table_.Next();
  table_.Append();
  table_.FieldByName("ID")->SetAsInteger(99);
  table_.Post();
  EXPECT_EQ(grid.Model().ResetCount(), before);
  table_.EnableControls();
  table_.EnableControls();
  EXPECT_EQ(grid.Model().ResetCount(), before);
  table_.EnableControls();
  EXPECT_EQ(grid.Model().ResetCount(), before + 1);
  EXPECT_EQ(grid.Model().rowCount(), 21);
}

TEST_F(GridTest, DeleteAsksFirst) {
  Fill(3);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  for (auto [pressed, remaining] : {std::pair{QMessageBox::Cancel, 3}, {QMessageBox::Ok, 2}}) {
    guitest::WhenModalOpens([pressed = pressed](QWidget* Dialog) {
      qobject_cast<QMessageBox*>(Dialog)->button(pressed)->click();
    });
    grid.DeleteCurrentRecord();
    EXPECT_EQ(table_.RecordCount(), remaining);
  }
}

TEST_F(GridTest, CtrlDeleteAsksAndDeletesOnlyWhereDeletingIsOn) {
  Fill(3);
  TDBGrid grid;
  grid.SetDataSource(&source_);
  grid.SetAllowDelete(false);
  // One answer for the one question: a question asked while deleting is off would take it.
  int asked = 0;
  guitest::WhenModalOpens([&asked](QWidget* Dialog) {
    ++asked;
    qobject_cast<QMessageBox*>(Dialog)->button(QMessageBox::Ok)->click();
  });
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(table_.RecordCount(), 3);
  grid.SetAllowDelete(true);
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(table_.RecordCount(), 2);
}

TEST_F(GridTest, TitleClickReportsTheFieldAndLayoutRoundTrips) {
  Fill(3);
  TDBGrid grid;
  grid.setObjectName("wwDBGrid1");
  grid.SetDataSource(&source_);
  TField* clicked = nullptr;
  grid.OnTitleButtonClick = [&](TField* F) { clicked = F; };
  emit grid.horizontalHeader()->sectionClicked(1);
  ASSERT_NE(clicked, nullptr);
  EXPECT_EQ(clicked->FieldName(), "Name");
  grid.HighlightTitle("Name", QColor(Qt::green));
  EXPECT_EQ(grid.Model().headerData(1, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
            QColor(Qt::green));
  EXPECT_FALSE(grid.Model().headerData(0, Qt::Horizontal, Qt::BackgroundRole).isValid());
  // The other titles in a colour of their own.
  grid.HighlightTitle("ID", QColor(Qt::green), QColor(Qt::gray));
  EXPECT_EQ(grid.Model().headerData(0, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
            QColor(Qt::green));
  EXPECT_EQ(grid.Model().headerData(1, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
            QColor(Qt::gray));

  std::string dir = testing::TempDir();
  grid.SetColumns({{.FieldName = "Name", .Title = "Who", .Width = 12},
                   {.FieldName = "ID", .Title = "No", .Width = 4, .ReadOnly = true}});
  grid.SaveLayout(dir, "TForm1");
  TDBGrid other;
  other.setObjectName("wwDBGrid1");
  other.SetDataSource(&source_);
  other.LoadLayout(dir, "TForm1");
  ASSERT_EQ(other.ShownColumns().size(), 2u);
  EXPECT_EQ(other.ShownColumns()[0].Title, "Who");
  EXPECT_EQ(other.ShownColumns()[1].FieldName, "ID");
  EXPECT_TRUE(other.ShownColumns()[1].ReadOnly);

  // Every window saves its layout on closing and reads it on opening: the widths must come back
  // as they were, not a little wider each time.
  for (int round = 0; round < 3; ++round) {
    other.SaveLayout(dir, "TForm1");
    other.LoadLayout(dir, "TForm1");
  }
  EXPECT_EQ(other.ShownColumns()[0].Width, 12);
  EXPECT_EQ(other.ShownColumns()[1].Width, 4);
  EXPECT_EQ(other.columnWidth(0), grid.columnWidth(0));
  EXPECT_EQ(other.columnWidth(1), grid.columnWidth(1));

  // Another delimiter between the parts; a title may hold the one-character kind.
  grid.SetLayoutDelimiter(";;");
  grid.SetColumns({{.FieldName = "Name", .Title = "Who; when", .Width = 12}});
  grid.SaveLayout(dir, "TForm2");
  TMemIniFile stored(dir + "/" + TDBGrid::kLayoutFileName);
  EXPECT_EQ(stored.ReadString("TForm2.wwDBGrid1", "Column0", ""), "Name;;12;;0;;Who; when");
  TDBGrid third;
  third.setObjectName("wwDBGrid1");
  third.SetLayoutDelimiter(";;");
  third.SetDataSource(&source_);
  third.LoadLayout(dir, "TForm2");
  ASSERT_EQ(third.ShownColumns().size(), 1u);
  EXPECT_EQ(third.ShownColumns()[0].Title, "Who; when");
  EXPECT_EQ(third.ShownColumns()[0].Width, 12);
}

TEST_F(GridTest, ANarrowFieldUnderAWideTitleShowsTheWholeTitle) {
  Fill(1);
  TDBGrid grid;
  grid.SetColumns({{.FieldName = "Paid", .Title = "WWWWWWWW", .CheckBox = true},
                   {.FieldName = "Name", .Title = "WWWWWWWW", .Width = 2}});
  grid.SetDataSource(&source_);
  QFontMetrics header = grid.horizontalHeader()->fontMetrics();
  EXPECT_GT(grid.columnWidth(0), header.horizontalAdvance("WWWWWWWW"));
  // A width set for the column is kept, title or not.
  EXPECT_LT(grid.columnWidth(1), header.horizontalAdvance("WWWWWWWW"));
}

// How many pixels of the cell's rectangle are near the colour (the text is antialiased, so its
// pixels are blends of the text and background colours).
int PixelsNear(const QImage& Image, const QRect& Cell, const QColor& Colour) {
  int count = 0;
  for (int y = Cell.top(); y <= Cell.bottom(); ++y) {
    for (int x = Cell.left(); x <= Cell.right(); ++x) {
      QColor pixel = Image.pixelColor(x, y);
      if (std::abs(pixel.red() - Colour.red()) < 40 &&
          std::abs(pixel.green() - Colour.green()) < 40 &&
          std::abs(pixel.blue() - Colour.blue()) < 40) {
        ++count;
      }
    }
  }
  return count;
}

TEST_F(GridTest, CellTextColourFromTheHookExceptWhenSelected) {
  Fill(3);
  TDBGrid grid;
  grid.resize(500, 200);
  grid.SetColumns({{.FieldName = "ID"}, {.FieldName = "Name", .Width = 12}});
  // Names of odd rows in red.
  grid.OnCalcCellColors = [](TField* Field, TGridCellStyle& Style) {
    if (Field->FieldName() == "Name" && Field->DataSet()->FieldByName("ID")->AsInteger() % 2 == 1) {
      Style.HasForeground = true;
      Style.Foreground = 0xFF0000;
    }
  };
  grid.SetDataSource(&source_);
  grid.show();
  guitest::Pump();
  TDataSetGridModel& model = grid.Model();
  EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_FALSE(model.data(model.index(1, 1), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());

  // Painted: the red text of row 3 (not selected) is red; row 1 selected shows its text in the
  // highlighted-text colour (white) and no red.
  grid.setCurrentIndex(model.index(0, 1));
  guitest::Pump();
  ASSERT_TRUE(grid.selectionModel()->isSelected(model.index(0, 1)));
  QImage picture = grid.viewport()->grab().toImage();
  QRect selected = grid.visualRect(model.index(0, 1));
  QRect plain = grid.visualRect(model.index(2, 1));
  const QColor red(255, 0, 0);
  EXPECT_GT(PixelsNear(picture, plain, red), 0);
  EXPECT_EQ(PixelsNear(picture, selected, red), 0);
  EXPECT_GT(PixelsNear(picture, selected, QColor(Qt::white)), 0);
}

TEST_F(GridTest, ADateColumnShowsTheWholeDate) {
  Fill(1);
  TDBGrid grid;
  grid.SetColumns({{.FieldName = "Dates"}, {.FieldName = "ID"}});
  grid.SetDataSource(&source_);
  grid.show();
  guitest::Pump();
  // Ten digits and separators with the cell's margins.
  EXPECT_GT(grid.columnWidth(0), grid.fontMetrics().horizontalAdvance("00/00/0000") + 6)
      << grid.fontMetrics().averageCharWidth();
}

TEST_F(GridTest, NavigatorButtonsFollowTheDataSetState) {
  Fill(3);
  TDBNavigator navigator;
  navigator.SetDataSource(&source_);
  struct TStep {
    const char* Name;
    std::function<void()> Act;
    std::vector<TNavigateBtn> Enabled;
  };
  const TStep steps[] = {
      {"first record",
       [&] { table_.First(); },
       {nbNext, nbNextPage, nbLast, nbInsert, nbDelete, nbEdit, nbRefresh, nbSaveBookmark}},
      {"last record",
       [&] { table_.Last(); },
       {nbFirst, nbPriorPage, nbPrior, nbInsert, nbDelete, nbEdit, nbRefresh, nbSaveBookmark}},
      {"editing",
       [&] { table_.Edit(); },
       {nbFirst, nbPriorPage, nbPrior, nbInsert, nbDelete, nbPost, nbCancel, nbSaveBookmark}},
      {"source disabled",
       [&] {
         table_.Cancel();
         source_.SetEnabled(false);
       },
       {}},
  };
  for (const TStep& step : steps) {
    step.Act();
    for (int b = 0; b < kNavigateButtonCount; ++b) {
      bool want = std::find(step.Enabled.begin(), step.Enabled.end(), b) != step.Enabled.end();
      EXPECT_EQ(navigator.ButtonEnabled(static_cast<TNavigateBtn>(b)), want)
          << step.Name << " button " << b;
    }
  }
  source_.SetEnabled(true);
  navigator.BtnClick(nbLast);
  navigator.BtnClick(nbSaveBookmark);
  navigator.BtnClick(nbFirst);
  EXPECT_TRUE(navigator.ButtonEnabled(nbRestoreBookmark));
  navigator.BtnClick(nbRestoreBookmark);
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 3);
  TDataSource other(nullptr);
  navigator.SetDataSource(&other);
  EXPECT_FALSE(navigator.ButtonEnabled(nbFirst));
}

}  // namespace
}  // namespace gui
