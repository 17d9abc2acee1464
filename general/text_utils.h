// Small text routines of the common library whose exact output appears in listings, logs,
// status lines and SQL texts: blank tests, cleaning, padding, cutting and integer texts.
//
// Texts are Windows-1252 byte strings; a "character code" is the unsigned byte value. Routines
// that the application calls "in place" take the text by reference.
#pragma once

#include <cstdint>
#include <string>

namespace general {

// True for an empty text or one made only of characters with codes up to 32.
bool IsBlank(const std::string& Text);

// Trims; a blank text becomes empty; otherwise control characters become spaces, the text is
// trimmed again and every run of spaces becomes one space.
void CleanText(std::string& Text);

// CleanText; unless blank, characters above code 126 become spaces; trims.
void CleanPrintable(std::string& Text);

// Cuts the text before the first occurrence of ch (when there is one) and trims it; result
// receives a copy.
void SplitAtChar(char Ch, std::string& Text, std::string& Result);

// The trimmed part before the first "."; the whole text, trimmed, when there is none.
std::string TextBeforeDot(const std::string& Text);

// A text shorter than width gets one space and then ch in front until it is width long.
void PadLeft(std::string& Text, int Width, char Ch);

// When exactly one character is missing, one space is appended; otherwise ch is appended until
// the text is width long.
void PadRightWith(std::string& Text, int Width, char Ch);

// Spaces are appended until the text is width long.
void PadRight(std::string& Text, int Width);

// Zeros in front until the text is width long.
std::string ZeroPadText(const std::string& Text, int Width);

// Cuts the text to at most n characters.
void TruncateText(std::string& Text, int N);

// The decimal digits of the number, with a minus sign when negative.
std::string IntText(int64_t Value);

// IntText with one space before and one after.
std::string SpacedIntText(int64_t Value);

// The first character, a space for a blank text.
char FirstCharOrSpace(const std::string& Text);

}  // namespace general
