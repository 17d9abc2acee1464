// The scrambled form in which the settings file keeps the user's stored database password.
//
// Each character at 1-based position p becomes (code + p + kScrambleOffset) mod 256, a
// terminator follows, and short values are filled up with random printable characters after
// the terminator so that every stored password has the same visible length. A value whose
// first character is an ordinary printable character was typed in plain and is read as is.
#pragma once

#include <string>

namespace general {

// True when ScrambleText accepts the text: a blank text, a printable ASCII text of up to
// kScrambleMaxPlainLength characters, or any other text whose scrambled form stays storable in
// a settings line (no NUL, CR or LF, no terminator inside, no edge spaces, a first character
// above the plain threshold). Callers that store a text the user typed ask first, and refuse
// the text with kCannotScrambleMessage while the old value stays.
bool CanScrambleText(const std::string& Text);

// Why a text is refused, as ScrambleText raises it.
inline constexpr char kCannotScrambleMessage[] =
    "The text cannot be stored scrambled: it is too long or holds characters that cannot be "
    "stored.";

// A blank text gives an empty result. A text CanScrambleText refuses raises EGeneralError
// (kCannotScrambleMessage), which puts the program in its error state.
std::string ScrambleText(const std::string& Text);

// Reverses ScrambleText; a value beginning with a character at or below the plain threshold is
// returned unchanged.
std::string UnscrambleText(const std::string& Text);

// The longest printable ASCII text whose scrambled characters never wrap around.
inline constexpr int kScrambleMaxPlainLength = 34;

}  // namespace general
