// The common test set-up of the library: a fresh application directory, the scripted user
// interface, a fixed clock, and the library started over that directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "general/general_startup.h"
#include "general/general_state.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

namespace general {

// 4 July 2003, 21:15:02.250.
inline TDateTime FixedMoment() {
  return EncodeDate(2003, 7, 4) + EncodeTime(21, 15, 2, 250);
}

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

inline bool PathExists(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0;
}

// The names in a directory.
inline std::set<std::string> DirectoryEntries(const std::filesystem::path& Dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// While it lives, every write that would take a file past limit bytes fails (EFBIG), as when
// the disk fills up in the middle of a save. Works for root as well, unlike permissions.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t Limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = Limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Sets the file's modification time to noon of a local calendar day.
inline void SetFileDay(const std::string& Path, int Year, int Month, int Day) {
  std::tm local{};
  local.tm_year = Year - 1900;
  local.tm_mon = Month - 1;
  local.tm_mday = Day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), times, 0), 0);
}

class GeneralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = GetFormatSettings();
    SetUi(&ui_);
  }
  void TearDown() override {
    while (AppIni != nullptr) FinalizeGeneral();
    SetUi(nullptr);
    SetFormatSettings(saved_settings_);
  }

  void Start() {
    TGeneralSetup setup;
    setup.ProgramFile = dir_.file("prog");
    InitializeGeneral(setup);
  }

  std::string File(const std::string& Name) const { return dir_.file(Name); }

  testing_support::TempDir dir_;
  ScriptedUi ui_;
  TScopedClock clock_{FixedMoment()};
  TFormatSettings saved_settings_;
};

}  // namespace general
