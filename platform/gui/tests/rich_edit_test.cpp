/*
 * Checks the memo editor both bound to the Notes field and on its own, with lines added by code.
 * Bound, it follows the table's current record: typing puts the table in dsEdit, and the stored
 * memo keeps its plain or rich form. The editor dialog works on a second editor, whose text comes
 * back on accept. Unbound, the text is printed to a PDF file, which is read back for its words and
 * the place and height of the first one.
 */
#include "platform/gui/rich_edit.h"

#include <QTest>

#include "platform/gui/printing.h"
#include "platform/gui/testing/window_check.h"
#include "platform/gui/tests/widget_fixture.h"

namespace gui {
namespace {

class RichEditTest : public WidgetTest {
 protected:
  void Bind(TDBRichEdit& Edit) {
    Edit.SetDataSource(&source_);
    Edit.SetDataField("Notes");
  }
  // Takes the ids to run from 1 in table order: GoTo(3) goes to the first record and moves by 2.
  void GoTo(int Id) {
    table_.First();
    table_.MoveBy(Id - 1);
  }
  // Reads the field, not the editor, so the tests see what the record holds.
  std::string Notes() { return table_.FieldByName("Notes")->AsString(); }
};

TEST_F(RichEditTest, ShowsTheMemoOfTheCurrentRecord) {
  TDBRichEdit edit;
  Bind(edit);
  EXPECT_EQ(edit.Lines(), (std::vector<std::string>{"plain note"}));
  EXPECT_FALSE(edit.HasStyledText());
  GoTo(2);
  EXPECT_EQ(edit.Lines(), (std::vector<std::string>{"bold note"}));
  TRichDocument shown = edit.RichDocument();
  ASSERT_EQ(shown.Paragraphs.size(), 1u);
  ASSERT_EQ(shown.Paragraphs[0].Runs.size(), 2u);
  EXPECT_TRUE(shown.Paragraphs[0].Runs[0].Bold);
  EXPECT_EQ(shown.Paragraphs[0].Runs[0].Text, "bold");
  GoTo(3);
  EXPECT_TRUE(edit.Lines().empty());
}

TEST_F(RichEditTest, TypingEditsTheRecordAndPostingStoresTheMemoInItsForm) {
  // A plain memo stays plain, a rich one stays rich and an empty one becomes plain. Each case
  // posts to its own record, and record 1 then holds the text that the cancel check expects.
  const struct {
    int Id;
    bool Rich;
    const char* Plain;
  } cases[] = {{1, false, "Xplain note"}, {2, true, "Xbold note"}, {3, false, "X"}};
  for (const auto& c : cases) {
    TDBRichEdit edit;
    Bind(edit);
    GoTo(c.Id);
    edit.setFocus();
    edit.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&edit, "X");
    EXPECT_EQ(table_.State(), dsEdit) << c.Id;
    table_.Post();
    EXPECT_EQ(IsRichText(Notes()), c.Rich) << Notes();
    EXPECT_EQ(MemoPlainText(Notes()), c.Plain);
  }
  // Cancelling the record shows the memo as it was.
  TDBRichEdit edit;
  Bind(edit);
  GoTo(1);
  QTest::keyClicks(&edit, "Z");
  table_.Cancel();
  EXPECT_EQ(edit.Lines(), (std::vector<std::string>{"Xplain note"}));
}

TEST_F(RichEditTest, EditorDialogTakesTheTextBackOnlyOnOk) {
  // The rejected round goes first and must leave "plain note" for the accepted one to extend.
  for (bool ok : {false, true}) {
    TDBRichEdit edit;
    Bind(edit);
    edit.SetEditorDialogCaption("To be printed");
    std::string created;
    edit.OnCreateDialog = [&](QDialog& Dialog) { created = Dialog.windowTitle().toStdString(); };
    guitest::WhenModalOpens([ok](QWidget* Dialog) {
      auto* editor = Dialog->findChild<TDBRichEdit*>("EditorDialogEdit");
      editor->moveCursor(QTextCursor::End);
      QTest::keyClicks(editor, " more");
      guitest::SaveGrab(*Dialog, "rich_edit_dialog");
      EXPECT_EQ(guitest::LayoutProblems(*Dialog), guitest::NoProblems());
      if (ok) {
        static_cast<QDialog*>(Dialog)->accept();
      } else {
        static_cast<QDialog*>(Dialog)->reject();
      }
    });
    EXPECT_EQ(edit.ExecuteEditorDialog(), ok);
    EXPECT_EQ(created, "To be printed");
    EXPECT_EQ(Notes(), ok ? "plain note more" : "plain note");
    if (ok) table_.Post();
  }
  EXPECT_EQ(Notes(), "plain note more");
}

// The box of the first word of a PDF, in points: left edge and height.
std::pair<double, double> FirstWordBox(const std::string& File) {
  std::string text = guitest::CommandOutput("pdftotext -bbox '" + File + "' -");
  size_t at = text.find("<word xMin=\"");
  // A file with no word gives -1 for both numbers, which fails the caller's checks.
  if (at == std::string::npos) return {-1, -1};
  auto value = [&text, at](const char* Name) {
    // Skips the name and the two characters =" after it; stod then stops at the closing quote.
    size_t start = text.find(Name, at) + std::string(Name).size() + 2;
    return std::stod(text.substr(start));
  };
  return {value("xMin"), value("yMax") - value("yMin")};
}

TEST_F(RichEditTest, UnboundLinesPrintWithTheEditorsMargins) {
  TDBRichEdit edit;
  // Sized in pixels, as the text window's editor is.
  QFont font("Courier New");
  font.setPixelSize(11);
  edit.document()->setDefaultFont(font);
  edit.AddLine("Heading line", true, Qt::red);
  edit.AddLine("");
  edit.AddLine("body text");
  EXPECT_EQ(edit.Lines(), (std::vector<std::string>{"Heading line", "", "body text"}));
  TRichDocument document = edit.RichDocument();
  EXPECT_TRUE(document.Paragraphs[0].Runs[0].Bold);
  EXPECT_EQ(document.Paragraphs[0].Runs[0].Color, 0xFF0000u);
  edit.SetLineColor(0, Qt::black);
  EXPECT_EQ(edit.RichDocument().Paragraphs[0].Runs[0].Color, 0u);

  edit.SetPrintMargins({.Top = 1.0, .Left = 0.7, .Bottom = 1.0, .Right = 0.6});
  // Without word wrap the lines break at the width of the printed page instead of the widget's.
  edit.SetWordWrap(false);
  EXPECT_EQ(edit.lineWrapMode(), QTextEdit::FixedPixelWidth);
  EXPECT_EQ(edit.lineWrapColumnOrWidth(), edit.PrintPageWidthPixels());
  edit.SetWordWrap(true);
  EXPECT_EQ(edit.lineWrapMode(), QTextEdit::WidgetWidth);

  std::string file = testing::TempDir() + "rich_edit_print.pdf";
  // A file left by an earlier run could satisfy the checks even if nothing were printed.
  std::remove(file.c_str());
  TPrinterChoices::Instance().SetOutputFile(file);
  edit.Print(" ");
  TPrinterChoices::Instance().SetOutputFile("");
  std::string text = guitest::PdfText(file);
  EXPECT_NE(text.find("Heading line"), std::string::npos) << text;
  EXPECT_NE(text.find("body text"), std::string::npos) << text;
  auto [left, height] = FirstWordBox(file);
  // The left margin is in inches: 0.7 of an inch is 50.4 points, and the first word must start
  // within 2 points of it.
  EXPECT_NEAR(left, 0.7 * 72, 2.0);
  EXPECT_GT(height, 6.0) << "the text printed at its size on the screen";
}

}  // namespace
}  // namespace gui
