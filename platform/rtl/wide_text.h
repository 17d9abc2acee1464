// The platform's wide strings and the conversions between the system's Windows-1252 text, UTF-16
// and UTF-8.
//
// WideString is UTF-16 (wide-string fields, the UTF-16 comparisons). UTF-8 is what Linux and Qt
// speak: the OS layer converts file names at the system-call edge and the GUI converts at the
// widget edge; the lossy pair AnsiToUtf8 / Utf8ToAnsi lives with the file-name edge in
// native_path.h (included here), the exact TryUtf8ToAnsi here. Windows-1252 to either form never
// fails (every byte has a character, the five bytes the code page leaves undefined becoming the
// control characters of the same value). Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/native_path.h"

using WideString = std::u16string;

WideString AnsiToWide(std::string_view Text);

// Characters the code page lacks, and unpaired surrogates, become "?".
std::string WideToAnsi(std::u16string_view Text);

// The exact conversion from UTF-8: false, with result unchanged, when the text is not
// well-formed UTF-8 (overlong forms, surrogates, code points above U+10FFFF, cut sequences) or
// holds a character the code page lacks. For names that must round-trip (files on disk), where a
// stand-in character would name another file.
bool TryUtf8ToAnsi(std::string_view Text, std::string& Result);
