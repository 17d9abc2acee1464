// The crash log: when the program dies of a fatal signal (a bad memory access, an illegal
// instruction, an arithmetic fault, an abort), a handler appends to a log file the signal and
// the lines the program prepared beforehand, typically the activity lines of this run.
//
// The handler only opens, writes and closes the file (async-signal-safe calls) from a buffer
// filled ahead of time; it allocates nothing. The buffer holds the most recent lines up to
// kCrashLogCapacity bytes; older lines give way. After writing, the signal takes its default
// course, so the program still ends as it would have.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most bytes of prepared lines the log keeps.
constexpr std::size_t kCrashLogCapacity = 64 * 1024;

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS and SIGTRAP (on an
// alternate stack of the calling thread, so that a stack overflow is logged too) and makes
// FileName (the system's form of a file name) the log. Installing again changes the file.
// Raises EInvalidOperation when the name is too long for a path.
void InstallCrashLog(const std::string& FileName);
// Gives the signals back to the handlers they had before.
void UninstallCrashLog();

// Replaces the prepared lines. Thread-safe; the handler sees either the old or the new lines.
void SetCrashLogLines(const std::vector<std::string>& Lines);
// Adds one line at the end. Thread-safe.
void AddCrashLogLine(const std::string& Line);
