/*
 * Puts the country and state lists on the screen and keeps the widgets in step with a
 * TCountryLineLogic, which takes the decisions. Clicks on menus and grid titles go into the logic;
 * it answers through OnViewChange, and ShowView then reads back the table shown, the search field
 * and the title colours. ShowCountryWindow makes the single window and gives the logic its
 * callbacks for dialling, handing over the country and hiding. The data sources are borrowed from
 * the phone module, so the destructor lets go of them.
 */
#include "app/info/country_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/info/info_line_form.h"
#include "app/phone/phone_commands.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/exceptions.h"

namespace app {

// Null until ShowCountryWindow first makes the window and again once its destructor has run, so
// the callbacks test it on each use.
TCountry_line1* Country_line1 = nullptr;

namespace {

// A column at least as wide as its title (in bold when it is the sort column), so that the
// titles the user clicks stay readable.
gui::TGridColumn Column(const char* Field, const char* Title, int Width) {
  gui::TGridColumn column;
  column.FieldName = Field;
  column.Title = Title;
  // "Country Code" asks for 2 but its title has 12 characters, so it gets 14; "Comments" would
  // need 10 and keeps its 60.
  column.Width = std::max(Width, static_cast<int>(column.Title.size()) + 2);
  return column;
}

// Red sits in the lowest byte, the reverse of Qt's 0xRRGGBB, so the bytes are taken apart here:
// 0x00FF0000 becomes QColor(0, 0, 255), which is blue.
QColor TitleColor(uint32_t Color) {
  // The colour value is the system's: 0x00BBGGRR.
  return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

}  // namespace

TCountry_line1::TCountry_line1(TPhoneModule& Phone, TDataModulePhone& Telephony,
                               TCountryLineHost Host)
    : QMainWindow(nullptr), phone_(Phone) {
  setObjectName("Country_line1");
  setWindowTitle("Countries and states");
  logic_ = std::make_unique<TCountryLineLogic>(Phone, Telephony, timers_, std::move(Host));
  // The callback looks binding_ up when it runs, so it must not be called before this assignment
  // is done.
  binding_ = std::make_unique<TFormBinding>([this] {
    binding_->Sync();
    ShowView();
  });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  wwDBNavigator1 = new gui::TDBNavigator;
  layout->addWidget(wwDBNavigator1);
  wwIncrementalSearch1 = new gui::TIncrementalSearch;
  wwIncrementalSearch1->setToolTip("Type a few characters to find a record");
  wwIncrementalSearch1->setPlaceholderText("Type a few characters to find a record");
  layout->addWidget(wwIncrementalSearch1);
  wwDBGrid1 = new TwwDBGrid;
  wwDBGrid1->SetColumns({Column("CountryCode", "Country Code", 2),
                         Column("CountryName", "Country Name", 30),
                         Column("DialingCode", "Dialing Code", 10),
                         Column("Currency", "Currency", 1), Column("Comments", "Comments", 60)});
  // Each grid stays on its own table until the destructor; only the navigator and the search move
  // between the two, in ShowView.
  wwDBGrid1->SetDataSource(Phone.dsCountry);
  layout->addWidget(wwDBGrid1, 1);
  wwDBGrid2 = new TwwDBGrid;
  wwDBGrid2->SetColumns({Column("Abbreviation", "Abbreviation", 2), Column("State", "State", 40)});
  wwDBGrid2->SetDataSource(Phone.dsStateCodes);
  layout->addWidget(wwDBGrid2, 1);
  setCentralWidget(central);
  fcStatusBar1 = new gui::TStatusPanels(this, {60, 40});
  fcStatusBar1->setObjectName("fcStatusBar1");
  setStatusBar(fcStatusBar1);

  TCountryLineLogic& logic = *logic_;
  binding_->Widget(logic.wwDBGrid1, wwDBGrid1);
  binding_->Widget(logic.wwDBGrid2, wwDBGrid2);
  binding_->Widget(logic.wwDBNavigator1, wwDBNavigator1);
  binding_->Widget(logic.wwIncrementalSearch1, wwIncrementalSearch1);
  binding_->Menu(menuBar(), logic.View1,
                 {&logic.Countries1, &logic.States1, &logic.Dial1, &logic.HangUp1});
  binding_->Menu(menuBar(), logic.Save1, {&logic.Savecountry1, &logic.Close1});
  binding_->Menu(menuBar(), logic.Help1, {});
  // Set once the widgets that ShowView touches exist. The logic's constructor has already hidden
  // everything without a listener, hence the direct ShowView call at the end.
  logic.OnViewChange = [this] { ShowView(); };
  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) logic_->TitleButtonClick(true, Field->FieldName());
  };
  wwDBGrid2->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) logic_->TitleButtonClick(false, Field->FieldName());
  };
  resize(760, 480);
  ShowView();
}

TCountry_line1::~TCountry_line1() {
  // Members and child widgets are destroyed only after this body, so both sides are unhooked while
  // they still exist. The binding goes first because it ties the logic's controls to the widgets;
  // clearing OnViewChange then keeps the logic from calling ShowView on a window being taken down.
  binding_.reset();
  logic_->OnViewChange = nullptr;
  wwDBGrid1->SetDataSource(nullptr);
  wwDBGrid2->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwIncrementalSearch1->SetDataSource(nullptr);
  if (Country_line1 == this) Country_line1 = nullptr;
}

void TCountry_line1::ShowView() {
  const TCountryLineLogic& logic = *logic_;
  // With neither table shown the source is null, which detaches the navigator and the search.
  TDataSource* source = logic.Shown() == TCountryLineLogic::TShown::Countries ? phone_.dsCountry
                        : logic.Shown() == TCountryLineLogic::TShown::States  ? phone_.dsStateCodes
                                                                              : nullptr;
  if (wwDBNavigator1->DataSource() != source) wwDBNavigator1->SetDataSource(source);
  wwIncrementalSearch1->SetDataSource(source);
  wwIncrementalSearch1->SetSearchField(logic.SearchField());
  // Both grids are gone through, because after a switch from countries to states the old highlight
  // in the hidden grid must go too.
  for (TwwDBGrid* grid : {wwDBGrid1, wwDBGrid2}) {
    // One title at most is highlighted; the others keep the button face.
    grid->HighlightTitle("", QColor());
    for (const gui::TGridColumn& column : grid->ShownColumns()) {
      const uint32_t color = logic.TitleColor(column.FieldName);
      if (color != TCountryLineLogic::kButtonFace) {
        grid->HighlightTitle(column.FieldName, TitleColor(color));
      }
    }
    grid->viewport()->update();
  }
  fcStatusBar1->SetPanelText(1, logic.StatusText1());
}

void TCountry_line1::ShowForm() {
  gui::ShowWindow(*this);
}

bool TCountry_line1::event(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::StatusTip:
      // Returning true ends the event here; QMainWindow would otherwise show the tip as a message
      // of its own in the status bar.
      fcStatusBar1->SetPanelText(0, FromQString(static_cast<QStatusTipEvent*>(Event)->tip()));
      return true;
    case QEvent::WindowActivate:
      // FormActivate changes only the logic's controls, so Sync must follow to carry them to the
      // widgets.
      gui::GuardSlot([this] {
        logic_->FormActivate();
        binding_->Sync();
      });
      break;
    default:
      break;
  }
  return QMainWindow::event(Event);
}

void TCountry_line1::closeEvent(QCloseEvent* Event) {
  // The window keeps its rows and order between uses: it is only hidden.
  Event->ignore();
  // An ignored close event leaves a Qt window open, so it has to be hidden explicitly.
  hide();
}

TCountry_line1& ShowCountryWindow() {
  if (Country_line1 == nullptr) {
    // A missing main window and phone modules of another type both end as null. The exception then
    // comes before anything is made, so a later call can try again.
    auto* modules =
        MainForm1 != nullptr ? dynamic_cast<TPhoneModules*>(MainForm1->PhoneModules()) : nullptr;
    if (modules == nullptr) throw Exception("The countries window needs the phone modules");
    TCountryLineHost host;
    host.DialPhone = [](const std::string& Number) {
      // Dialphone1Click is not passed the number, so the shared WorkText must hold it before the
      // call.
      general::WorkText = Number;
      if (PhoneCommands != nullptr) PhoneCommands->Dialphone1Click(false);
    };
    host.InfoCountry = [] {
      if (Info_Line1 != nullptr) Info_Line1->Run([] { Info_Line1->Logic().Country1Click(); });
    };
    host.CloseWindow = [] {
      if (Country_line1 != nullptr) Country_line1->hide();
    };
    // The window has no Qt parent, so the aboutToQuit connection below is what deletes it. As the
    // connection's context object, the window also takes the connection with it if it is destroyed
    // earlier.
    Country_line1 = new TCountry_line1(modules->Phone(), modules->Telephony(), std::move(host));
    // Freed while the phone modules still exist.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, Country_line1,
                     [] { delete Country_line1; });
  }
  Country_line1->ShowForm();
  return *Country_line1;
}

}  // namespace app
