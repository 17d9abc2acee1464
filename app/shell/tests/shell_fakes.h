// Stand-ins for the main window's tests: a view that records what the window was asked to do,
// child windows that close (or refuse to), the phone, finance and information modules over
// in-memory tables, and a fixture that starts the common library in a fresh directory with the
// scripted interface, manual timers and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/tests/store_fakes.h"
#include "app/shell/main_form1.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/rtl/clock.h"

namespace shelltest {

// What the window was asked to do. CloseWindow runs the form's close query and close handler,
// as the real window's closing does.
class TFakeView : public app::IMainView {
 public:
  app::TMainForm1* Form = nullptr;
  int Closes = 0;
  bool Closed = false;
  bool WindowEnabled = true;
  std::vector<bool> EnabledChanges;
  int Shows = 0;
  int Minimizes = 0;
  std::vector<std::string> Titles;
  int Focuses = 0;
  int Repaints = 0;
  TDateTime PickerDate = 0;
  bool PickerShort = false;
  int DateFormatChanges = 0;

  void CloseWindow() override;
  void SetWindowEnabled(bool Enabled) override;
  void ShowWindow() override { ++Shows; }
  void Minimize() override { ++Minimizes; }
  void SetApplicationTitle(const std::string& Title) override { Titles.push_back(Title); }
  void FocusSqlBox() override { ++Focuses; }
  void Repaint() override { ++Repaints; }
  void SetPickerDate(TDateTime Date) override { PickerDate = Date; }
  void SetPickerShortFormat(bool Short) override { PickerShort = Short; }
  void DateFormatChanged() override { ++DateFormatChanges; }
};

// A child window; closing forgets it in the main window unless it refuses.
class TFakeChild : public app::ITableDisplay {
 public:
  explicit TFakeChild(std::string Name) : Name(std::move(Name)) {}
  std::string Name;
  int Shows = 0;
  int CloseRequests = 0;
  int Listings = 0;
  bool Refuses = false;
  bool Open = false;
  void ShowForm() override {
    ++Shows;
    Open = true;
  }
  void CloseForm() override;
  void ShowPrintList() override { ++Listings; }
};

// The text viewer: what it was last asked to show.
class TFakeViewer : public app::ITextViewer {
 public:
  std::string Caption;
  std::string Heading;
  std::string FileName;
  std::vector<std::string> Lines;
  int Closes = 0;
  void ShowLines(const std::string& Caption, const TStrings& Lines) override;
  void ShowSavedQueries(const std::string& Caption, const std::string& Heading,
                        const std::string& FileName) override;
  void CloseViewer() override { ++Closes; }
};

// What happened to the modules, in order ("finance created", "info freed", "phone optimize"...).
using TEvents = std::vector<std::string>;

class TFakePhone : public app::IPhoneModules {
 public:
  explicit TFakePhone(TEvents& Events, std::string Directory);
  ~TFakePhone() override;
  std::string DatabaseDirectory() override { return Directory; }
  void ConnectDatabase(const std::string& Folder) override;
  void FlushTables() override { Events.push_back("phone flush"); }
  // Records "phone hold" and "phone release" around Work; raises, running nothing, when
  // HoldRefused is set.
  void HoldTablesWhile(const std::function<void()>& Work) override;
  bool EmptyPhoneTables() override;
  bool OptimizeTables() override;
  void ReadPhoneSettings(app::TMainForm1&) override { Events.push_back("phone settings"); }
  void RefreshModemState(app::TMainForm1&) override { Events.push_back("phone modem"); }
  void ClosePhoneTimeWindow() override { ++TimeWindowCloses; }

  TEvents& Events;
  std::string Directory;
  // A folder ConnectDatabase refuses.
  std::string RefusedFolder;
  bool EmptyResult = true;
  bool OptimizeResult = true;
  int TimeWindowCloses = 0;
  bool HoldRefused = false;
};

// The Transaction record's fields, in order, on a dataset about to open.
void AddTransactionFields(TDataSet& DataSet);

// The finance module over an in-memory "checks" table and work table; the register query runs
// over the table through the query engine.
class TFakeCheckModule : public app::ICheckModule {
 public:
  explicit TFakeCheckModule(TEvents& Events);
  ~TFakeCheckModule() override;
  bool DollarOnly() override { return Dollar; }
  void SelectTable(int Code, bool Apply) override;
  app::IStoreQuery& RegisterQuery() override { return Query; }
  app::TlumMemTable& WorkTable() override { return Work; }
  void SetWorkStatement(const std::string& Sql) override { WorkStatement = Sql; }
  void SetDatesLabel(const std::string& Label) override { DatesLabel = Label; }
  bool AdvanceDue() override { return Due; }
  bool EmptyFinanceTables() override;
  bool OptimizeTables() override;

  // Appends a register row.
  void AddCheck(int RecNo, const std::string& PaidTo, const std::string& Budget, double Withd);

  TEvents& Events;
  apptest::TFakeStoreTable Checks{"checks"};
  apptest::TFakeStoreQuery Query;
  app::TlumMemTable Work{nullptr};
  bool Dollar = false;
  bool Due = false;
  bool EmptyResult = true;
  bool OptimizeResult = true;
  // OptimizeTables raises instead of answering.
  bool OptimizeRaises = false;
  std::string WorkStatement;
  std::string DatesLabel;
};

class TFakeInfoModule : public app::IInfoModule {
 public:
  explicit TFakeInfoModule(TEvents& Events);
  ~TFakeInfoModule() override;
  app::IStoreQuery& InfoQuery() override { return Query; }
  bool EmptyInfoTables() override;
  bool OptimizeTables() override;

  TEvents& Events;
  apptest::TFakeStoreTable Info{"info"};
  apptest::TFakeStoreQuery Query;
  bool EmptyResult = true;
  bool OptimizeResult = true;
};

// 2 March 2025, 09:00:00.000.
TDateTime StartMoment();

// The common library in a fresh directory, the scripted interface, manual timers, a clock the
// test sets (Moment), and the main window made over the fakes the test chose.
class ShellTest : public apptest::AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers every module and window of the fakes.
  void RegisterAll();
  // Makes the form (FormCreate not yet run).
  app::TMainForm1& Make();
  // Makes the form and runs FormCreate, the first activation and the first idle moment.
  app::TMainForm1& Start();
  // Runs the timers of this interval that are active.
  int Fire(int IntervalMs) { return timers_.FireInterval(IntervalMs); }

  TDateTime Moment = StartMoment();
  TScopedClock clock_{[this] { return Moment; }};
  testing_support::TManualTimerSource timers_;
  TFakeView view_;
  app::TShellModules modules_;
  TEvents events_;
  TFakePhone* phone_ = nullptr;
  TFakeCheckModule* finance_ = nullptr;
  TFakeInfoModule* info_ = nullptr;
  // While set, the finance module's factory raises instead of making one.
  bool financeFails_ = false;
  // Runs on each finance module the factory makes.
  std::function<void(TFakeCheckModule&)> configureFinance_;
  std::vector<std::unique_ptr<TFakeChild>> windows_;
  TFakeChild* Window(int Code);
  TFakeChild* infoWindow_ = nullptr;
  TFakeChild* infoQueryWindow_ = nullptr;
  TFakeChild* display_ = nullptr;
  TFakeViewer viewer_;
  std::unique_ptr<app::TMainForm1> form_;
};

}  // namespace shelltest
