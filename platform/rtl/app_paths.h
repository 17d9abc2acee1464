// The program's own path and its command-line arguments.
//
// ParamStr(0) is the full path of the executable (read from the process's own link), ParamStr(1)
// to ParamStr(ParamCount) the arguments the process was started with, all converted from the
// system's UTF-8 to Windows-1252. Tests replace them with SetCommandLine. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The number of arguments after the program name.
int32_t ParamCount();
// Argument Index (0: the executable's full path); an empty text outside 0..ParamCount.
std::string ParamStr(int32_t Index);

// Replaces the executable's path and the arguments (Windows-1252 texts) until reset.
void SetCommandLine(const std::string& ExeName, const std::vector<std::string>& Params);
// Goes back to the process's own path and arguments.
void ResetCommandLine();
