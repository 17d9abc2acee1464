/*
 * Forks a child that opens the crash log and dies of SIGSEGV, then reads that log in the parent
 * and checks the signal line and the order of the activity lines.
 */
#include "app/shell/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/shell/tests/shell_fakes.h"
#include "general/activity_log.h"
#include "general/general_startup.h"

namespace shelltest {
namespace {

using CrashReportTest = ShellTest;

TEST_F(CrashReportTest, AFatalSignalLeavesThisRunsLinesInTheCrashLog) {
  // Logged before PrepareCrashLog runs, so the crash log has to take in lines older than itself.
  general::LogActivity("before the log was ready");
  pid_t child = fork();
  if (child == 0) {
    app::PrepareCrashLog();
    general::LogActivity("opened the register");
    raise(SIGSEGV);
    // Reached only if raise returns; the child then ends without running the parent's test
    // teardown, and WIFSIGNALED fails.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::ifstream file(dir_.file(general::kCrashLogName));
  std::stringstream text;
  text << file.rdbuf();
  std::string log = text.str();
  EXPECT_NE(log.find("Fatal signal " + std::to_string(SIGSEGV)), std::string::npos) << log;
  std::size_t before = log.find("before the log was ready");
  std::size_t opened = log.find("opened the register");
  ASSERT_NE(before, std::string::npos) << log;
  ASSERT_NE(opened, std::string::npos) << log;
  EXPECT_LT(before, opened);
}

}  // namespace
}  // namespace shelltest
