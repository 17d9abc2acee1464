/*
 * Edits text byte by byte, mostly in place, for cleaning, cutting and padding to a width. The
 * cleaning functions build on each other: CleanPrintable starts from the result of CleanText, and
 * both rest on the helpers at the top. Widths count bytes, and text already at or over the width
 * is returned unchanged.
 */
#include "general/text_utils.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace general {

namespace {

bool IsSpaceOrControl(char C) {
  return static_cast<unsigned char>(C) <= 32;
}

// Replaces characters for which Matches holds by spaces.
template <typename Pred>
void BlankOut(std::string& Text, Pred Matches) {
  std::replace_if(Text.begin(), Text.end(), Matches, ' ');
}

// Keeps the first of each run of spaces; other repeated characters, as in "aa", stay.
void SqueezeSpaces(std::string& Text) {
  auto end =
      std::unique(Text.begin(), Text.end(), [](char A, char B) { return A == ' ' && B == ' '; });
  Text.erase(end, Text.end());
}

}  // namespace

bool IsBlank(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(), IsSpaceOrControl);
}

void CleanText(std::string& Text) {
  Text = Trim(Text);
  if (Text.empty()) return;
  // Control characters become spaces before squeezing, so a tab next to a space ends up as one
  // space.
  BlankOut(Text, [](char C) { return static_cast<unsigned char>(C) < 32; });
  Text = Trim(Text);
  SqueezeSpaces(Text);
}

void CleanPrintable(std::string& Text) {
  CleanText(Text);
  if (IsBlank(Text)) return;
  // Runs after the squeezing in CleanText, so a replaced character beside a space leaves a double
  // space. Byte 127 is replaced too.
  BlankOut(Text, [](char C) { return static_cast<unsigned char>(C) > 126; });
  Text = Trim(Text);
}

void SplitAtChar(char Ch, std::string& Text, std::string& Result) {
  std::string::size_type at = Text.find(Ch);
  if (at != std::string::npos) Text.erase(at);
  Text = Trim(Text);
  Result = Text;
}

std::string TextBeforeDot(const std::string& Text) {
  return Trim(Text.substr(0, Text.find('.')));
}

// One space always separates the fill from the text: "ab" to width 6 becomes " ab", then "... ab".
void PadLeft(std::string& Text, int Width, char Ch) {
  if (static_cast<int>(Text.size()) >= Width) return;
  Text.insert(Text.begin(), ' ');
  if (static_cast<int>(Text.size()) < Width) Text.insert(0, Width - Text.size(), Ch);
}

void PadRightWith(std::string& Text, int Width, char Ch) {
  int missing = Width - static_cast<int>(Text.size());
  // A single missing place gets a space, so no lone fill character touches the text.
  if (missing == 1) {
    Text += ' ';
  } else if (missing > 1) {
    Text.append(static_cast<std::size_t>(missing), Ch);
  }
}

void PadRight(std::string& Text, int Width) {
  if (static_cast<int>(Text.size()) < Width) Text.append(Width - Text.size(), ' ');
}

std::string ZeroPadText(const std::string& Text, int Width) {
  std::string result = Text;
  if (static_cast<int>(result.size()) < Width) result.insert(0, Width - result.size(), '0');
  return result;
}

void TruncateText(std::string& Text, int N) {
  // A negative length empties the text; without this the conversion to an unsigned size would give
  // a huge one.
  if (N < 0) N = 0;
  if (static_cast<int>(Text.size()) > N) Text.resize(static_cast<std::size_t>(N));
}

std::string IntText(int64_t Value) {
  return IntToStr(Value);
}

std::string SpacedIntText(int64_t Value) {
  return " " + IntText(Value) + " ";
}

char FirstCharOrSpace(const std::string& Text) {
  // Text that is not blank gives its first character even when that is a space, as in " x".
  return IsBlank(Text) ? ' ' : Text[0];
}

}  // namespace general
