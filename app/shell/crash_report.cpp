/*
 * Ties the crash log to the activity log. Preparing installs the handler, hands over a snapshot of
 * the run's lines, then listens for later ones; releasing works in reverse, so no line is passed
 * on after the log is uninstalled.
 */
#include "app/shell/crash_report.h"

#include <string>
#include <vector>

#include "general/activity_log.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "platform/devices/crash_log.h"
#include "platform/rtl/native_path.h"

namespace app {

void PrepareCrashLog() {
  InstallCrashLog(NativeFileName(general::AppDir + "\\" + general::kCrashLogName));
  std::vector<std::string> lines;
  if (general::RunLog != nullptr) {
    for (int32_t i = 0; i < general::RunLog->Count(); ++i) {
      lines.push_back(general::RunLog->Strings(i));
    }
  }
  SetCrashLogLines(lines);
  general::SetActivityListener([](const std::string& Line) { AddCrashLogLine(Line); });
}

void ReleaseCrashLog() {
  general::SetActivityListener(nullptr);
  UninstallCrashLog();
}

}  // namespace app
