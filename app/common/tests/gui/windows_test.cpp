/*
 * Drives the text window, the table display window, the report window with its designer, and some
 * routines over grids, filters and searches. Dialog answers are queued in ui_, or given to
 * WhenModalOpens, before the click that needs them, because that click runs the dialog to its end.
 * Printing goes to a PDF file whose text and colours are read back. Windows come from instance
 * functions and are gone after close() and a round of pending events, so tests fetch them again or
 * watch them through a QPointer. Settings, print list and day log are shared globals.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "app/common/display_form.h"
#include "app/common/printing_form.h"
#include "app/common/report_form.h"
#include "app/common/report_template.h"
#include "app/common/tests/store_fakes.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "platform/gui/printing.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "platform/rtl/testing/file_bytes.h"

namespace apptest {
namespace {

using namespace app;

// Pixels of a PDF's first page that are clearly red.
int RedPixels(const std::string& Pdf, const std::string& Png) {
  // With -singlefile pdftoppm converts one page and writes exactly Png plus .png, without a page
  // number in the name, which is the name loaded below.
  std::string command = "pdftoppm -png -r 40 -singlefile '" + Pdf + "' '" + Png + "'";
  // A failed conversion gives -1 and not 0, so a caller that expects 0 red pixels fails instead of
  // passing on a page that was never looked at.
  if (std::system(command.c_str()) != 0) return -1;
  QImage image(QString::fromStdString(Png + ".png"));
  if (image.isNull()) return -1;
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      // Pure red (255, 0, 0) counts, while black fails the first test and white the second. A
      // half-blended edge such as (255, 128, 128) is left out too.
      if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++red;
    }
  }
  return red;
}

class WindowsTest : public AppTest {
 protected:
  void SetUp() override {
    guitest::App();
    AppTest::SetUp();
    // Passing null hands back the handler that was in force, which is kept for TearDown. The GUI
    // handler goes in after that, otherwise it would be the one saved.
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
  }
  void TearDown() override {
    // The printer choices are one object for the whole process, so a file set by PrintToFile would
    // still catch the output of the next test.
    gui::TPrinterChoices::Instance().SetOutputFile("");
    SetApplicationExceptionHandler(previousHandler_);
    AppTest::TearDown();
  }
  // Prints to this PDF file instead of the printer.
  std::string PrintToFile(const std::string& Name) {
    std::string file = dir_.file(Name);
    // A file left from an earlier print would spoil the checks on whether something was printed,
    // so it goes first.
    std::remove(file.c_str());
    gui::TPrinterChoices::Instance().SetOutputFile(file);
    return file;
  }
  // Texts of the MessageDlg calls recorded so far. Nothing is cleared here, so a test that has
  // already caused messages compares with an earlier count.
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const UiCall& call : ui_.CallsOf("MessageDlg")) texts.push_back(call.Text);
    return texts;
  }
  bool Logged(const std::string& Text) {
    for (int32_t i = 0; i < general::DayLog->Count(); ++i) {
      if (general::DayLog->Strings(i).find(Text) != std::string::npos) return true;
    }
    return false;
  }
  // A work table of four records in two Food groups and a Rent group.
  void MakeWorkTable(TlumMemTable& Work) {
    // Grouping follows a change of Budget from one record to the next, so the Food row after Rent
    // starts a third group instead of joining the first. Together the groups spend 1000 + 234.5 +
    // 500 + 10 = 1744.50.
    OpenWorkTable(Work);
    const struct {
      const char* Budget;
      double Withd;
      double Dep;
    } rows[] = {{"Food", 1000, 0}, {"Food", 234.5, 0}, {"Rent", 500, 0}, {"Food", 10, 20}};
    for (const auto& row : rows) {
      Work.AppendRecord({Variant(row.Budget), Variant::FromDateTime(38047), Variant(row.Withd),
                         Variant(row.Dep), Variant("Grocer"), Variant("weekly")});
    }
    Work.First();
  }

  ApplicationExceptionHandler previousHandler_;
};

// --- The text window ---

TEST_F(WindowsTest, TextWindowPrintsItsLinesWithTheHeadingInBlack) {
  QPointer<TPrintingForm> form = &PrintingFormInstance();
  EXPECT_EQ(form->windowTitle(), "Printing Form");
  form->SetHeading("Checks");
  form->AddLine(" 1 Grocer              $5.00");
  form->ShowViewer();
  std::vector<std::string> lines = form->Editor().Lines();
  // One added line makes four, because the heading block takes the first three.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 6), "Checks");
  EXPECT_EQ(form->Editor().RichDocument().Paragraphs[0].Runs[0].Color, 0xFF0000u);
  guitest::SaveGrab(*form, "printing_form");

  // Answered No: nothing is printed.
  std::string file = PrintToFile("text.pdf");
  ui_.AnswerModal(mrNo);
  form->PrintForm();
  EXPECT_FALSE(std::ifstream(file).good());

  ui_.AnswerModal(mrYes);
  form->PrintForm();
  std::string text = guitest::PdfText(file);
  EXPECT_NE(text.find("Checks"), std::string::npos) << text;
  EXPECT_NE(text.find("1 Grocer"), std::string::npos) << text;
  // The heading is red in the editor but black on paper. The check after this one sees that
  // printing has not changed the editor's colour for good.
  EXPECT_EQ(RedPixels(file, dir_.file("text_page")), 0) << "the heading printed red";
  EXPECT_EQ(form->Editor().RichDocument().Paragraphs[0].Runs[0].Color, 0xFF0000u)
      << "the heading is red again on the screen";
  form->close();
  guitest::Pump();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(PrintingForm, nullptr);
}

TEST_F(WindowsTest, PrintGridListsTheDataSetOrClosesOnAnEmptyOne) {
  TlumMemTable temp;
  temp.SetName("lumTemp");
  temp.FieldDefs().Add("Dates", ftDate);
  temp.FieldDefs().Add("Withd", ftCurrency);
  temp.Open();
  temp.AddIndex("Dates", "Dates", {});
  temp.SetIndexName("Dates");
  TDataSource source(nullptr);
  source.SetDataSet(&temp);
  TwwDBGrid grid;
  grid.SetDataSource(&source);

  QPointer<TPrintingForm> form = &PrintingFormInstance();
  // With no records PrintGrid shows its message, returns false and closes the window by itself, so
  // a new instance is fetched further down.
  EXPECT_FALSE(form->PrintGrid(&grid));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].substr(0, 12), "Empty Table!");
  guitest::Pump();
  EXPECT_TRUE(form.isNull()) << "the window closes when there is nothing to show";

  temp.AppendRecord({Variant::FromDateTime(38047), Variant(0.1)});
  form = &PrintingFormInstance();
  EXPECT_TRUE(form->PrintGrid(&grid));
  EXPECT_TRUE(form->isVisible());
  std::vector<std::string> lines = form->Editor().Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 33), "Temp  Index: Dates - Memory Table");
  EXPECT_NE(lines[3].find("$0.10"), std::string::npos) << lines[3];
  form->close();
}

TEST_F(WindowsTest, ClosingWritesTheEditedSavedQueriesBack) {
  const std::string original = "select b\r\nselect a\r\n";
  struct TCase {
    const char* Name;
    std::function<void(TPrintingForm&)> Act;
    std::string Expected;
  };
  const TCase cases[] = {
      {"edited",
       [](TPrintingForm& F) {
         // Lines() includes the three heading lines. They stay in the rebuilt document, and the
         // expected file shows that only the queries are written. From b, a, z, a the save gives
         // a, b, z: sorted, with the repeated select a kept once.
         std::vector<std::string> lines = F.Editor().Lines();
         lines.push_back("select z");
         lines.push_back("select a");
         TRichDocument document;
         for (const std::string& line : lines) {
           document.Paragraphs.push_back({{TRichRun{line}}});
         }
         F.Editor().SetRichDocument(document);
       },
       "select a\r\nselect b\r\nselect z\r\n"},
      {"cleared", [](TPrintingForm& F) { F.ClearForm(); }, original},
      {"Activity after View Saved",
       [](TPrintingForm& F) {
         // A new heading puts the window to another use. Saving now would replace the queries with
         // activity lines, so the file has to stay as it was.
         F.SetHeading("Activity");
         F.AddLine("03/01/2004 10:00:00.000 AM Program Closed");
       },
       original},
  };
  for (const TCase& c : cases) {
    // Each case starts from a fresh file. Binary mode keeps the line ends as given, and the inner
    // block closes the stream so that the bytes are written before the form loads them.
    std::string file = dir_.file("query_checks.sql");
    { std::ofstream(file, std::ios::binary) << original; }
    TPrintingForm* form = &PrintingFormInstance();
    ASSERT_TRUE(form->LoadForEditing("Queries for Checks", file)) << c.Name;
    EXPECT_EQ(form->Editor().Lines().size(), 5u) << c.Name;
    c.Act(*form);
    form->close();
    guitest::Pump();
    EXPECT_EQ(testing_support::ReadFileBytes(file), c.Expected) << c.Name;
  }
}

TEST_F(WindowsTest, FontCommandsOfTheTextWindow) {
  TPrintingForm* form = &PrintingFormInstance();
  // The first click on the checked Fixed Font gives the proportional font.
  form->FixedFont1->trigger();
  EXPECT_FALSE(form->FixedFont1->isChecked());
  EXPECT_EQ(form->Editor().font().family(), "Times New Roman");
  EXPECT_EQ(form->Editor().font().pointSize(), 12);
  form->FixedFont1->trigger();
  EXPECT_EQ(form->Editor().font().family(), "Courier New");

  // A font dialog the user cancels changes nothing; a chosen font checks Font.
  ui_.AnswerCancel();
  // Triggering a checkable action flips its mark before the dialog answers, so a cancel has to
  // take the mark of Font off again.
  form->Font1->trigger();
  EXPECT_FALSE(form->Font1->isChecked());
  EXPECT_TRUE(form->FixedFont1->isChecked());
  ui_.AnswerFont({"DejaVu Sans", 14});
  form->Font1->trigger();
  EXPECT_TRUE(form->Font1->isChecked());
  EXPECT_FALSE(form->FixedFont1->isChecked());
  EXPECT_EQ(form->Editor().font().family(), "DejaVu Sans");

  form->WordWrap1->trigger();
  EXPECT_EQ(form->Editor().lineWrapMode(), QTextEdit::WidgetWidth);
  form->WordWrap1->trigger();
  EXPECT_EQ(form->Editor().lineWrapMode(), QTextEdit::FixedPixelWidth);
  form->close();
}

TEST_F(WindowsTest, SettingsFontsGoOnlyToEmptyEditors) {
  general::AppIni->WriteString("Font_section", "fixed_font", "DejaVu Sans Mono");
  general::AppIni->WriteInteger("Font_section", "fixed_size", 13);
  // The editors are children of this widget: ApplyIniFontToRichEdits gets only the window and has
  // to find them, and the window deletes them.
  QWidget window;
  auto* empty = new TwwDBRichEdit(&window);
  auto* holding = new TwwDBRichEdit(&window);
  holding->AddLine("text");
  QFont before = holding->font();
  ApplyIniFontToRichEdits(window, true);
  EXPECT_EQ(empty->font().family(), "DejaVu Sans Mono");
  EXPECT_EQ(empty->font().pointSize(), 13);
  EXPECT_EQ(holding->font(), before);
  ClearRichEdit(*holding);
  EXPECT_TRUE(holding->Lines().empty());
}

// --- The table display window ---

TEST_F(WindowsTest, DisplayWindowShowsAndPrintsThePrintList) {
  QPointer<TDisplayForm1> form = &DisplayFormInstance();
  EXPECT_EQ(form->windowTitle(), "Table Display");
  form->wwDBRichEdit1->AddLine("kept");
  form->ShowPrintList(false);
  EXPECT_FALSE(form->isVisible()) << "nothing listed: the window stays as it was";
  EXPECT_EQ(form->wwDBRichEdit1->Lines(), std::vector<std::string>{"kept"});

  // ShowPrintList takes no text: heading, stamp line and rows reach it through these globals, so
  // they are filled before the call.
  general::PrintHeading = "Table: Curency";
  general::PrintStampLine = "   03/01/2004  Mo  10:00:00 AM";
  general::PrintList->Add(" 1 Dollar");
  general::PrintList->Add(" 2 Euro");
  std::string file = PrintToFile("display.pdf");
  form->ShowPrintList(true);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->wwDBRichEdit1->Lines(),
            (std::vector<std::string>{"Table: Curency", "   03/01/2004  Mo  10:00:00 AM", "", "",
                                      " 1 Dollar", " 2 Euro"}));
  EXPECT_EQ(ui_.Cursor, crDefault);
  std::string text = guitest::PdfText(file);
  EXPECT_NE(text.find("Table: Curency"), std::string::npos) << text;
  EXPECT_NE(text.find("2 Euro"), std::string::npos) << text;
  guitest::SaveGrab(*form, "display_form");

  // The first print left this file, so it is removed; from here on its presence tells whether
  // Print1Click printed.
  std::remove(file.c_str());
  ui_.AnswerModal(mrNo);
  form->Print1Click();
  EXPECT_FALSE(form->Print1->isChecked());
  EXPECT_FALSE(std::ifstream(file).good());
  ui_.AnswerModal(mrYes);
  form->Print1Click();
  EXPECT_TRUE(form->Print1->isChecked());
  EXPECT_EQ(general::WorkText, "Table Display");
  EXPECT_TRUE(std::ifstream(file).good());

  form->close();
  guitest::Pump();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(DisplayForm1, nullptr);
}

// --- The report window ---

class ReportWindowTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    MakeWorkTable(work_);
  }
  // Fetches the report window and gives it the fixture's table. Settings that the window is to
  // pick up are written before this call.
  TReportForm1& Open() {
    TReportForm1& form = ReportFormInstance();
    form.SetWorkTable(&work_);
    return form;
  }
  TlumMemTable work_;
};

TEST_F(ReportWindowTest, HeadingsComeFromTheSettingsAndTheHeadingBox) {
  general::AppIni->WriteString("Report", "subheading", "Jo Smith");
  general::AppIni->WriteString("Report", "TemplateFile", dir_.file("tpl/mine.rtm"));
  TReportForm1& form = Open();
  EXPECT_EQ(form.Layout().FindItem(kHeadingLabel)->Text, kDefaultHeading);
  EXPECT_EQ(form.Layout().FindItem(kSubheadingLabel)->Text, "Jo Smith");
  EXPECT_EQ(form.TemplateFileName1->statusTip().toStdString(),
            "Current: " + dir_.file("tpl/mine.rtm"));
  // The test creates no such template: only its path is used, for the status tip and for the
  // folder the open dialog starts in.
  EXPECT_EQ(form.OpenDialogFolder(), dir_.file("tpl"));

  // Cancelled: the check mark goes, nothing is stored, the title stays.
  ui_.AnswerCancel();
  form.Heading1Click();
  EXPECT_FALSE(form.Heading1->isChecked());
  EXPECT_EQ(general::AppIni->ReadText("Report", "heading", ""), "");
  EXPECT_EQ(form.Layout().FindItem(kHeadingLabel)->Text, kDefaultHeading);
  ASSERT_EQ(ui_.CallsOf("InputQuery").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("InputQuery")[0].Caption, "Get the report header");
  EXPECT_EQ(ui_.CallsOf("InputQuery")[0].Text, kDefaultHeading);

  ui_.AnswerText("Household 2004");
  form.Heading1Click();
  EXPECT_TRUE(form.Heading1->isChecked());
  EXPECT_EQ(general::AppIni->ReadText("Report", "heading", ""), "Household 2004");
  EXPECT_EQ(form.Layout().FindItem(kHeadingLabel)->Text, "Household 2004");
  form.close();
}

TEST_F(ReportWindowTest, ExportWritesThePdfAndRemembersItsFolder) {
  general::AppIni->WriteString("Report", "heading", "Household 2004");
  TReportForm1& form = Open();
  std::string pdf = dir_.file("out/report.pdf");
  std::system(("mkdir -p '" + dir_.file("out") + "'").c_str());
  ui_.AnswerText(pdf);
  form.Exporttopdf1Click();
  ASSERT_EQ(ui_.CallsOf("SaveDialog").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("SaveDialog")[0].Caption, "Choose a directory for the pdf file");
  // Nothing is stored under Save yet, so the dialog starts in the program's folder. Afterwards
  // just the folder is remembered, without report.pdf.
  EXPECT_EQ(ui_.CallsOf("SaveDialog")[0].Folder, general::AppDir);
  EXPECT_EQ(general::AppIni->ReadText("Report", "Save", ""), dir_.file("out"));
  std::string text = guitest::PdfText(pdf);
  // $1,234.50 is the first Food group, 1000 + 234.5. If both Food groups were merged, their
  // subtotal would be 1,244.50 and the check would fail. $1,744.50 is the spending of all four
  // records.
  for (const char* expected :
       {"Household 2004", "Subtotal", "Total", "$1,234.50", "$1,744.50", "$20.00", "Page 1 of 1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_TRUE(work_.Active()) << "the work table was closed";
  form.close();
  guitest::Pump();
  EXPECT_NE(testing_support::ReadFileBytes(dir_.file("prog.ini")).find("Save=" + dir_.file("out")),
            std::string::npos)
      << "closing the window writes the settings file";

  // The settings file was written when the window closed: the folder is there after a restart.
  general::FinalizeGeneral();
  // Tearing down the general state and setting it up from the same program file drops what was
  // only in memory, so the folder can come back only from prog.ini.
  general::TGeneralSetup setup;
  setup.ProgramFile = dir_.file("prog");
  general::InitializeGeneral(setup);
  TReportForm1& again = Open();
  ui_.AnswerCancel();
  again.Button1->click();
  EXPECT_EQ(ui_.CallsOf("SaveDialog").back().Folder, dir_.file("out"));
  again.close();
}

TEST_F(ReportWindowTest, PrintShowsThePreviewOrReportsTheFailure) {
  TReportForm1& form = Open();
  bool previewed = false;
  guitest::TLayoutProblems problems;
  // The preview is modal, so Print1Click does not return until this callback has rejected it. The
  // variables captured by reference are therefore still alive and already filled when the checks
  // below read them.
  guitest::WhenModalOpens([&previewed, &problems](QWidget* Dialog) {
    previewed = qobject_cast<QPrintPreviewDialog*>(Dialog) != nullptr;
    problems = guitest::LayoutProblems(*Dialog);
    guitest::SaveGrab(*Dialog, "report_preview");
    static_cast<QDialog*>(Dialog)->reject();
  });
  form.Print1Click();
  EXPECT_TRUE(previewed);
  EXPECT_EQ(problems, guitest::NoProblems()) << "the preview on a small screen";
  EXPECT_TRUE(form.Print1->isChecked());
  EXPECT_TRUE(Errors().empty());

  // The work table has no such field, so the report fails with one error box and a log line that
  // names the field.
  form.Layout().FindItem("PaidToValue")->Field = "Nowhere";
  form.Print1Click();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].substr(0, 26), "Error in displaying report");
  EXPECT_TRUE(Logged("Nowhere"));
  form.close();
}

TEST_F(ReportWindowTest, DesignerOpensOnceAfterTheFirstActivation) {
  TReportForm1& form = Open();
  // Activation only starts the timer. The test calls the timer's handler itself instead of
  // waiting, and that handler stops the timer and opens the designer.
  form.FormActivate();
  EXPECT_TRUE(form.Timer1.isActive());
  form.Timer1timer();
  EXPECT_FALSE(form.Timer1.isActive());
  ASSERT_NE(form.Designer(), nullptr);
  EXPECT_TRUE(form.Designer()->isVisible());
  EXPECT_TRUE(form.Designer1->isChecked());
  EXPECT_EQ(guitest::LayoutProblems(form), guitest::NoProblems()) << "report window";
  EXPECT_EQ(guitest::LayoutProblems(*form.Designer()), guitest::NoProblems()) << "designer";
  TReportDesigner* designer = form.Designer();
  // Hidden but still checked, the designer counts as already opened, so a second activation must
  // not bring it back or make another.
  designer->hide();
  form.FormActivate();
  form.Timer1timer();
  EXPECT_FALSE(designer->isVisible()) << "not again while Designer is checked";
  EXPECT_EQ(form.Designer(), designer);
  form.close();
}

TEST_F(ReportWindowTest, DesignerEditsItemsAndSavesAndOpensTemplates) {
  TReportForm1& form = Open();
  form.Designer1Click();
  TReportDesigner& designer = *form.Designer();
  // Each row is an item, a column, the value typed and whether it is taken. Refused are a width
  // that is too large or no number, an unknown alignment, an unclosed quote in a format, a text
  // for an item that shows a field, a field for a title and a blank field name.
  const struct {
    const char* Item;
    TDesignerColumn Column;
    const char* Value;
    bool Taken;
  } edits[] = {
      {"SubtotalLabel", TDesignerColumn::kText, "Group total", true},
      {"SpentValue", TDesignerColumn::kFormat, "#,0.0", true},
      {"SpentValue", TDesignerColumn::kWidth, "24.5", true},
      {"CommentsValue", TDesignerColumn::kAlignment, "Right", true},
      {"CommentsValue", TDesignerColumn::kWidth, "100", false},
      {"CommentsValue", TDesignerColumn::kWidth, "wide", false},
      {"CommentsValue", TDesignerColumn::kAlignment, "Justify", false},
      {"BudgetValue", TDesignerColumn::kFormat, "\"open", false},
      {"BudgetValue", TDesignerColumn::kText, "text of a field", false},
      {"BudgetTitle", TDesignerColumn::kField, "Budget", false},
      {"PaidToValue", TDesignerColumn::kField, " ", false},
  };
  size_t refusals = 0;
  for (const auto& e : edits) {
    EXPECT_EQ(designer.EditItem(e.Item, e.Column, e.Value), e.Taken) << e.Item << " " << e.Value;
    if (!e.Taken) ++refusals;
  }
  EXPECT_EQ(Errors().size(), refusals);
  EXPECT_EQ(form.Layout().FindItem("SubtotalLabel")->Text, "Group total");
  EXPECT_EQ(form.Layout().FindItem("CommentsValue")->Width, 44.2);
  TReportDocument report = form.Report();
  bool found = false;
  // The format #,0.0 turns the 1000 of the first record into 1,000.0: thousands separated and one
  // decimal.
  for (const TPlacedItem& item : report.Pages[0].Items) found |= item.Text == "1,000.0";
  EXPECT_TRUE(found) << "the edited format prints";

  // An edit in the list goes through the same checks; a refused one is shown undone.
  designer.Reload();
  QTreeWidgetItem* detail = designer.Items->topLevelItem(2);
  ASSERT_EQ(detail->text(0), "Detail");
  QTreeWidgetItem* budget = detail->child(0);
  budget->setText(static_cast<int>(TDesignerColumn::kWidth), "500");
  // The item is looked up through the tree again, as the pointer budget would dangle if the list
  // were rebuilt after an edit. Column 4 is the width.
  EXPECT_EQ(designer.Items->topLevelItem(2)->child(0)->text(4), "26");
  designer.Items->topLevelItem(2)->child(0)->setText(4, "20");
  EXPECT_EQ(form.Layout().FindItem("BudgetValue")->Width, 20);
  guitest::SaveGrab(designer, "report_designer");

  // Saved, then opened again in another report window.
  std::string file = dir_.file("mine.rtm");
  // The name is given without an extension, and the designer adds .rtm to it.
  ui_.AnswerText(dir_.file("mine"));
  designer.Save1Click();
  EXPECT_EQ(form.TemplateFile(), file);
  TReportLayout saved = form.Layout();
  form.close();
  guitest::Pump();

  TReportForm1& other = Open();
  EXPECT_EQ(other.Layout(), BuiltInReportLayout()) << "nothing loads a template by itself";
  other.Designer1Click();
  ui_.AnswerText(file);
  other.Designer()->Open1Click();
  EXPECT_EQ(other.Layout(), saved);
  EXPECT_EQ(other.TemplateFile(), file);

  // An unreadable template keeps the layout shown, with an error box and a log line.
  std::string broken = dir_.file("broken.rtm");
  { std::ofstream(broken) << "Format=Report template 1\n[Band]\nKind=Canvas\n"; }
  // The refusals above have already left messages, so only the increase is checked.
  size_t errors = Errors().size();
  EXPECT_FALSE(other.Designer()->OpenTemplate(broken));
  EXPECT_EQ(other.Layout(), saved);
  EXPECT_EQ(other.TemplateFile(), file);
  ASSERT_EQ(Errors().size(), errors + 1);
  EXPECT_NE(Errors().back().find("unknown band Canvas"), std::string::npos) << Errors().back();
  EXPECT_TRUE(Logged("unknown band Canvas"));
  other.close();
}

TEST_F(ReportWindowTest, DesignerKeepsItsPlaceInItsSettingsFile) {
  general::TMemIniFile settings(TReportDesigner::kSettingsName);
  // The entries have to be on disk before the designer is opened, and TMemIniFile keeps changes in
  // memory until UpdateFile.
  settings.WriteString("Designer", "Width", "640");
  settings.WriteString("Designer", "Height", "lots");
  settings.UpdateFile();
  TReportForm1& form = Open();
  form.Designer1Click();
  EXPECT_EQ(form.Designer()->width(), 640);
  EXPECT_EQ(form.Designer()->height(), 520) << "an unusable entry gives the default";
  EXPECT_TRUE(Logged("Height not usable: lots"));
  form.Designer()->resize(700, 500);
  form.Designer()->close();
  // A second object reads the file anew, because settings still holds 640 and lots in memory.
  general::TMemIniFile written(TReportDesigner::kSettingsName);
  EXPECT_EQ(written.ReadInteger("Designer", "Width", 0), 700);
  EXPECT_EQ(written.ReadInteger("Designer", "Height", 0), 500);
  form.close();
}

// --- Routines over the controls ---

TEST_F(WindowsTest, DatePickerSwitches) {
  TwwRecordViewDialog dialog;
  TwwDBGrid grid;
  // Switching on sets bit 0x2000 of the dialog options and switching off clears it, so 0x0001
  // becomes 0x2001 and then 0x0001 again, with the lowest bit untouched. The third step shows that
  // off can be undone.
  const struct {
    bool Flag;
    uint32_t DialogOptions;
    bool GridPicker;
  } steps[] = {{true, 0x2001, true}, {false, 0x0001, false}, {true, 0x2001, true}};
  dialog.SetOptions(0x0001);
  for (const auto& step : steps) {
    dialog.enable_date_picker(step.Flag);
    SetGridDatePicker(grid, step.Flag);
    EXPECT_EQ(dialog.Options(), step.DialogOptions);
    EXPECT_EQ(grid.DatePickerEnabled(), step.GridPicker);
    // The grid's option with the value 8 works the other way round: it is set while the picker is
    // off.
    EXPECT_EQ(grid.EditControlOptions() & 8u, step.GridPicker ? 0u : 8u);
  }
}

TEST_F(WindowsTest, FilterDialogRoutines) {
  TlumMemTable table;
  table.FieldDefs().Add("Name", ftString, 20);
  table.Open();
  for (const char* name : {"Alice", "Bob", "Barbara"}) table.AppendRecord({Variant(name)});
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  TwwFilterDialog dialog;
  dialog.SetDataSource(&source);
  EXPECT_FALSE(FilterDialogActive(dialog));

  // OK: the filter holds.
  guitest::WhenModalOpens([](QWidget* Dialog) {
    // The small b finds Bob and Barbara but not Alice, so the match ignores case and two records
    // remain.
    Dialog->findChild<QLineEdit*>("Value")->setText("b");
    static_cast<QDialog*>(Dialog)
        ->findChild<QDialogButtonBox*>()
        ->button(QDialogButtonBox::Ok)
        ->click();
  });
  EXPECT_TRUE(RunFilterDialog(dialog));
  EXPECT_TRUE(FilterDialogActive(dialog));
  EXPECT_EQ(table.RecordCount(), 2);

  // Cancelled: conditions cleared and applied, the filtering switch as it was before.
  guitest::WhenModalOpens([](QWidget* Dialog) { static_cast<QDialog*>(Dialog)->reject(); });
  EXPECT_FALSE(RunFilterDialog(dialog));
  EXPECT_FALSE(FilterDialogActive(dialog));
  EXPECT_TRUE(table.Filtered()) << "it was on when the dialog ran";
  int count = 0;
  // The conditions of the first run were still in force when the second dialog was cancelled.
  // Walking the table shows that they are gone: all three records pass although filtering is still
  // switched on.
  for (table.First(); !table.Eof(); table.Next()) ++count;
  EXPECT_EQ(count, 3);
}

TEST_F(WindowsTest, ReattachAndIndexSearch) {
  TFakeStoreTable table("Payees");
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("Payee", ftString, 35);
  table.OpenWithPrimary();
  for (auto [id, name] : {std::pair{1, "Zeta"}, {2, "Acme"}, {3, "Baker"}}) {
    table.AppendRecord({Variant(id), Variant(name)});
  }
  table.AddIndex("Payee", "Payee", {});
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  TwwDBGrid grid;
  grid.SetDataSource(&source);
  int resets = grid.Model().ResetCount();
  grid.hide();
  ReattachGrid(grid);
  EXPECT_TRUE(grid.isVisible());
  EXPECT_GT(grid.Model().ResetCount(), resets);
  EXPECT_EQ(grid.DataSource(), &source);

  gui::TIncrementalSearch search;
  search.SetDataSource(&source);
  search.SetSearchField("Payee");
  SearchActiveIndex(search, table);
  table.SetIndexName("Payee");
  search.setText("Ba");
  EXPECT_TRUE(search.SearchNow());
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
  table.SetIndexName("");
  // The cursor is on Baker at this point, so landing on Zeta means a real move, found from part of
  // the name in another case.
  search.setText("ze");
  EXPECT_TRUE(search.SearchNow()) << "located without an index";
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);
}

}  // namespace
}  // namespace apptest
