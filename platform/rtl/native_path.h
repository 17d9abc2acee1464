// The edge between the system's file names and the operating system's.
//
// The system names files in Windows-1252 text with "\" (or "/") between the parts and finds an
// existing file by its name ignoring case. Linux paths are UTF-8, use "/" and compare exactly.
// The runtime's file routines (streams, the ini file, the string lists' files) pass every name
// through NativeFileName before a system call. Pure functions over the file system's state,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Windows-1252 bytes to UTF-8 and back. Every byte has a character (the undefined bytes of the
// code page map to the control characters of the same value), so AnsiToUtf8 never fails;
// Utf8ToAnsi writes a character the code page lacks as its best stand-in ("?" at worst) and
// an invalid UTF-8 byte as "?".
std::string AnsiToUtf8(std::string_view Text);
std::string Utf8ToAnsi(std::string_view Text);

// The UTF-8 path for a file name of the system: "\" becomes "/", and each leading part of the
// path that exists under another letter case is replaced by the existing entry's name, so that
// "C.INI" opens "c.ini". Parts that do not exist (a new file) keep the name as given. An entry
// whose name Windows-1252 cannot hold exactly never matches another name ("łodz.txt" is not
// "LODZ.TXT").
std::string NativeFileName(const std::string& FileName);
