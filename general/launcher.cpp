#include "general/launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "general/general_state.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/native_path.h"

extern char** environ;

namespace general {

namespace {

TLauncherSetup g_setup;

// A file name as the started program must see it: the system's path in UTF-8; a relative name
// that begins with "-" gets "./" so that no program takes it for an option.
std::string FileArgument(const std::string& FileName) {
  std::string native = NativeFileName(FileName);
  if (!native.empty() && native[0] == '-') native = "./" + native;
  return native;
}

void Detach(pid_t Pid) {
  if (g_setup.OnStarted) {
    g_setup.OnStarted(Pid);
    return;
  }
  std::thread([Pid] {
    int status = 0;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Starts the program and watches it for FailureWaitMs: false when it could not start or ended
// with a failure status in that time; a program still running is left detached.
bool Start(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  if (SpawnProgram(argv, pid) != 0) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_setup.FailureWaitMs);
  while (g_setup.FailureWaitMs > 0) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return true;  // reaped elsewhere: nothing to report
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Detach(pid);
  return true;
}

// The common frame of the four openers: a blank target is refused, a failure reported.
bool OpenWith(const std::string& Target, const std::string& BlankMessage,
              const std::string& FailureMessage, const std::vector<std::string>& argv) {
  if (IsBlank(Target)) {
    LogAndShowError(BlankMessage);
    return false;
  }
  if (Start(argv)) return true;
  LogAndShowError(FailureMessage + Target);
  return false;
}

// A URL reaches the browser as one argument; one that begins with "-" is no URL and would be
// read as an option, so it is refused.
bool OpenUrlWith(const std::string& Program, const std::string& Url) {
  const std::string failure = "Error in getting to the Internet!\r";
  std::string argument = AnsiToUtf8(Url);
  if (!IsBlank(Url) && argument[0] == '-') {
    LogAndShowError(failure + Url);
    return false;
  }
  return OpenWith(Url, "Empty url!", failure, {Program, argument});
}

}  // namespace

void SetLauncherSetup(const TLauncherSetup& Setup) {
  g_setup = Setup;
}

const TLauncherSetup& LauncherSetup() {
  return g_setup;
}

int SpawnProgram(const std::vector<std::string>& argv, pid_t& Pid) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<std::string> args;
  args.reserve(argv.size());
  args.push_back(argv[0].find_first_of("\\/") == std::string::npos ? AnsiToUtf8(argv[0])
                                                                   : NativeFileName(argv[0]));
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i]);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return posix_spawnp(&Pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
}

bool RunFile(const std::string& FileName) {
  return OpenWith(FileName, "Empty file!", "Error in running file!\r",
                  {g_setup.Opener, FileArgument(FileName)});
}

bool ViewImage(const std::string& FileName) {
  const std::string& program = IsBlank(ImageViewer) ? g_setup.Opener : ImageViewer;
  return OpenWith(FileName, "Empty image file!", "Error in viewing image!\r",
                  {program, FileArgument(FileName)});
}

bool OpenUrl(const std::string& Url) {
  return OpenUrlWith(IsBlank(DefaultBrowser) ? g_setup.Opener : DefaultBrowser, Url);
}

bool OpenUrlAlternative(const std::string& Url) {
  if (IsBlank(Url)) {
    LogAndShowError("Empty url!");
    return false;
  }
  if (IsBlank(AltBrowser)) {
    LogAndShowError("No default browser given!");
    return false;
  }
  return OpenUrlWith(AltBrowser, Url);
}

bool StartScreenSaver() {
  if (g_setup.ScreenSaverDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_setup.ScreenSaverDelayMs));
  }
  pid_t pid = 0;
  if (SpawnProgram({g_setup.ScreenSaver, "activate"}, pid) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace general
