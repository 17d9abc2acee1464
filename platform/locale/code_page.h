// The Windows-1252 code page, character by character.
//
// Every byte maps to one UTF-16 character: the 27 printable characters of 0x80-0x9F to their
// Unicode places ("€" is 0x80), the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) to the control characters of the same value, so that any byte string survives a
// round trip, and every other byte to the character of the same value. The text conversions of
// the runtime (platform/rtl/wide_text.h) and the comparisons of this layer build on it.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>

// The UTF-16 character of a Windows-1252 byte.
char16_t AnsiCharToWide(uint8_t Byte);

// The Windows-1252 byte of a UTF-16 character; false when the code page has none for it.
bool WideCharToAnsi(char16_t C, uint8_t& Byte);

// The Windows-1252 byte that best stands for a Unicode code point the code page lacks: the
// letter without its accent ("ł" gives "l", "č" gives "c"), or "?" when there is none. A code
// point the code page has gives its own byte.
uint8_t BestFitAnsiChar(char32_t C);
