// Message boxes that also log, beeps, the busy cursors, the clipboard and the one point where
// a long operation lets other window messages run. Everything the user sees goes through the
// installed user interface (IUi, platform/ui); tests install the scripted fake. Without an
// installed interface, message texts go to standard error, confirmations answer No and the
// rest is silent.
#pragma once

#include <string>

#include "general/activity_log.h"

namespace general {

// Restores and raises the application window, then shows an error box with OK: the message,
// a carriage return, "Version: " and VersionText.
void ShowError(const std::string& Message);
// LogActivity, then ShowError.
void LogAndShowError(const std::string& Message);
// LogActivity, sets ErrorFlag, then ShowError.
void LogAndMaybeShowError(const std::string& Message);
// LogActivity, then an information box with OK.
void ShowInfo(const std::string& Message);
// A Yes/No confirmation; logs the question followed by " Y" or " N"; true for Yes.
bool Confirm(const std::string& Question);

// The default beep unless QuietFlag is set.
void BeepUnlessQuiet();
// The exclamation beep.
void WarningBeep();

// Returns ErrorFlag and clears it; when it was clear, first lets pending window messages run
// (unless the application is terminating).
bool StopRequested();

// false: remembers the current cursor and shows the database-wait cursor (unless it already
// shows); true: puts the remembered cursor back.
void SetSqlWaitCursor(bool Restore);
// false: shows the hourglass and remembers it; true: BeepUnlessQuiet, forgets the remembered
// cursor and shows the default cursor.
void SetHourglass(bool Finished);

// Clears the clipboard and puts the text on it.
void ClipboardSetText(const std::string& Text);

}  // namespace general
