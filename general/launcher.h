// Starting other programs: a file with its associated program, an image with the configured
// viewer, a URL with the configured browser, and the screen saver.
//
// Programs are started with posix_spawn and an argument vector, never through a shell: file
// names and URLs come from user data (information records) and must reach the program as one
// argument each, whatever characters they hold.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace general {

// Opens the file with its associated program. A blank name shows "Empty file!"; a failure
// shows "Error in running file!\r" + the name. False after a message.
bool RunFile(const std::string& FileName);
// Opens the image with ImageViewer, or with its associated program when none is set.
bool ViewImage(const std::string& FileName);
// Opens the URL with DefaultBrowser, or with its associated program when none is set.
bool OpenUrl(const std::string& Url);
// Opens the URL with AltBrowser; "No default browser given!" when none is set.
bool OpenUrlAlternative(const std::string& Url);

// Waits about a second, then starts the screen saver; true when one could be started.
bool StartScreenSaver();

// The programs and the waits the routines above use. The defaults are the desktop's opener
// "xdg-open", "xdg-screensaver", a wait of 1000 ms before the screen saver and 500 ms for a
// started program to fail.
struct TLauncherSetup {
  std::string Opener = "xdg-open";
  std::string ScreenSaver = "xdg-screensaver";
  int ScreenSaverDelayMs = 1000;
  // How long an opener is watched after it started: one that ends with a failure status in
  // that time (the desktop's opener finding no program for the file or URL, a browser that
  // cannot start) is reported as a failure; one still running or ended well has succeeded.
  // 0: not watched, every started program is handed on at once.
  int FailureWaitMs = 500;
  // Receives each started program's process id and takes over waiting for it; when empty, a
  // background thread waits so that no finished program is left behind.
  std::function<void(pid_t)> OnStarted;
};
void SetLauncherSetup(const TLauncherSetup& Setup);
const TLauncherSetup& LauncherSetup();

// Starts argv[0] (searched in PATH when it holds no "/") with the arguments; the texts are
// Windows-1252 and reach the program in UTF-8. Returns 0 and the process id, or the error
// number.
int SpawnProgram(const std::vector<std::string>& argv, pid_t& Pid);

}  // namespace general
