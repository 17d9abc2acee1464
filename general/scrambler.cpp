#include "general/scrambler.h"

#include <random>

#include "general/general_error.h"
#include "general/text_utils.h"

namespace general {

namespace {

// Printable ASCII (32..126) at positions 1..34 lands in 128..255, above the plain threshold
// and clear of every control character and of the terminator. The value starts above the
// threshold and ends with the terminator or a filler, so it never has an edge space.
constexpr int kScrambleOffset = 95;
constexpr unsigned char kTerminator = 127;
constexpr unsigned char kPlainThreshold = 127;
constexpr std::size_t kMinimumLength = 16;
constexpr int kFillerFirst = 33;  // '!': no space, so the stored value keeps no edge space
constexpr int kFillerLast = 126;

unsigned char Shift(unsigned char C, std::size_t Position, int Direction) {
  return static_cast<unsigned char>(
      (C + Direction * (static_cast<int>(Position % 256) + kScrambleOffset)) & 0xFF);
}

bool Storable(unsigned char C) {
  return C != 0 && C != '\r' && C != '\n' && C != kTerminator;
}

char RandomFiller() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(kFillerFirst, kFillerLast);
  return static_cast<char>(pick(generator));
}

// The character that stands for the text's character at a 1-based position.
unsigned char ScrambledAt(const std::string& Text, std::size_t Position) {
  return Shift(static_cast<unsigned char>(Text[Position - 1]), Position, +1);
}

// Whether a scrambled character can stand at the position of a stored value: the first one
// must also lie above the plain threshold, or the value would read as typed in plain.
bool StorableAt(unsigned char C, std::size_t Position) {
  return Storable(C) && (Position > 1 || C > kPlainThreshold);
}

}  // namespace

bool CanScrambleText(const std::string& Text) {
  if (IsBlank(Text)) return true;
  for (std::size_t position = 1; position <= Text.size(); ++position) {
    if (!StorableAt(ScrambledAt(Text, position), position)) return false;
  }
  return true;
}

std::string ScrambleText(const std::string& Text) {
  if (IsBlank(Text)) return std::string();
  if (!CanScrambleText(Text)) throw EGeneralError(kCannotScrambleMessage, 0);
  std::string result;
  result.reserve(std::max(Text.size(), kMinimumLength) + 1);
  for (std::size_t position = 1; position <= Text.size(); ++position) {
    result += static_cast<char>(ScrambledAt(Text, position));
  }
  std::size_t plain_length = result.size();
  result += static_cast<char>(kTerminator);
  for (std::size_t n = plain_length; n < kMinimumLength; ++n) result += RandomFiller();
  return result;
}

std::string UnscrambleText(const std::string& Text) {
  if (Text.empty() || static_cast<unsigned char>(Text[0]) <= kPlainThreshold) return Text;
  std::string result;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c == kTerminator) break;
    result += static_cast<char>(Shift(c, i + 1, -1));
  }
  return result;
}

}  // namespace general
