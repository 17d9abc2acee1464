// The crash log of the program: when it dies of a fatal signal, "ExcMagic.Log" in the
// application directory gets this run's activity lines. The lines are handed to the log's
// buffer as they are logged, so the signal handler only writes what is ready.
#pragma once

namespace app {

// Once the common library has started: installs the handler on the log file, hands it the
// lines logged so far and every later one.
void PrepareCrashLog();
// Stops handing lines over and gives the signals back, before the library finishes.
void ReleaseCrashLog();

}  // namespace app
