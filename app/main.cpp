// The program: the Qt application, the user interface over Qt, the common library's start-up
// and finalization, a crash log ready for a fatal signal, and the main window until it closes or
// the session asks the program to end (SIGTERM, SIGINT, SIGHUP close the main window as the user
// would, so the settings and the day's log are still written).
#include <QApplication>
#include <QTimer>
#include <exception>
#include <string>
#include <vector>

#include "app/common/report_designer.h"
#include "app/finance/check_registration.h"
#include "app/finance/finance_windows.h"
#include "app/info/info_module.h"
#include "app/info/info_registration.h"
#include "app/info/info_windows.h"
#include "app/phone/phone_module.h"
#include "app/phone/phone_windows.h"
#include "app/shell/crash_report.h"
#include "app/shell/main_window_form.h"
#include "app/shell/shell_windows.h"
#include "general/data_folder.h"
#include "general/general_startup.h"
#include "platform/devices/modem_device.h"
#include "platform/gui/dataset_grid.h"
#include "platform/gui/qt_timers.h"
#include "platform/gui/qt_ui.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/termination_signals.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/ui.h"

namespace {

// What earlier builds wrote beside the program besides the settings file and the logs: moved
// into the user's data folder on its first start.
std::vector<std::string> EarlierData() {
  return {std::string(app::TPhoneModule::kTablesFolder).substr(1), app::TMainForm1::kCheckQueryFile,
          app::TMainForm1::kInfoQueryFile, app::TInfoModule::kPhoneBookName,
          gui::TDBGrid::kLayoutFileName, std::string(app::TReportDesigner::kSettingsName) + ".ini",
          // The utility-charge rate files, one per payee.
          "*.TXT"};
}

int Run(QApplication& Application) {
  // The telephone line lives as long as the main window: the phone modules use it to the end.
  gui::TQtTimerSource lineTimers;
  TModemDevice modem(lineTimers);
  app::TShellModules modules;
  app::RegisterShellWindows(modules);
  app::RegisterPhoneWindows(modules, modem, lineTimers);
  finance::RegisterCheckModule(modules);
  finance::RegisterFinanceWindows(modules);
  app::RegisterInfoModule(modules);
  app::RegisterInfoWindows(modules);
  app::TMainWindowForm form(modules);
  bool closed = false;
  // Queued, so that a window closed before the loop runs (a cancelled password) still ends it.
  form.OnClosed = [&closed] {
    closed = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  // Asked to end, the program cancels a dialog that waits for the user and closes the main
  // window. While the window is still being made (a start-up question waits) it is closed once
  // its making is over, never in the middle of it.
  bool creating = true;
  bool endAsked = false;
  gui::TTerminationSignals termination([&](int) {
    endAsked = true;
    gui::CloseModalWindows();
    if (!creating) form.close();
  });
  form.FormCreate();
  creating = false;
  if (endAsked) form.close();
  // A window closed before the loop would leave the loop waiting for a quit already spent.
  if (closed) return 0;
  // On the screen whole, whatever the desktop's size.
  gui::ShowWindow(form);
  return Application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  gui::SetApplicationTitle(app::TMainForm1::kApplicationTitle);
  gui::TQtUi ui;
  SetUi(&ui);
  gui::InstallGuiExceptionHandler();
  try {
    general::TGeneralSetup setup;
    setup.DataFolder = general::UserDataFolder();
    setup.EarlierData = EarlierData();
    general::InitializeGeneral(setup);
  } catch (const std::exception& Error) {
    const auto* own = dynamic_cast<const Exception*>(&Error);
    ui.ShowMessage(own != nullptr ? own->Message() : std::string(Error.what()));
    SetUi(nullptr);
    return 1;
  }
  app::PrepareCrashLog();
  int result = 0;
  try {
    result = Run(application);
  } catch (...) {
    HandleCurrentApplicationException();
    result = 1;
  }
  app::ReleaseCrashLog();
  general::FinalizeGeneral();
  SetUi(nullptr);
  return result;
}
