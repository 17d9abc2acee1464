// The file-name mask matcher: "*" matches any run of characters (also none), "?" exactly one
// character, "[set]" one character of the set and "[!set]" one character outside it; a set lists
// characters and ranges ("[a-cx]"), a "-" first or last in a set is itself. Every other
// character matches itself. Letters match ignoring case under the user's default locale. The
// whole name must match.
//
// Masks also come from users (filter expressions), so a malformed mask (an unclosed "[", an
// empty set, a range whose ends are reversed) raises EMaskException instead of matching
// something unexpected, and matching takes time proportional to name length times mask length
// at worst, however many stars the mask holds.
//
// A TMask is immutable once built and may be shared between threads.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"

RTL_DECLARE_EXCEPTION(EMaskException, Exception)

class TMask {
 public:
  // Compiles the mask; raises EMaskException when it is malformed.
  explicit TMask(std::string_view Mask);

  bool Matches(std::string_view Name) const;

 private:
  enum class Kind { Literal, AnyChar, AnyRun, Set };
  struct Element {
    Kind kind = Kind::Literal;
    char literal = 0;      // Literal: the character, upper-cased
    std::bitset<256> set;  // Set: the characters it accepts (both cases, already negated)
  };

  bool MatchesAt(const Element& Item, char C) const;

  std::vector<Element> elements_;
};

// One-off match; raises EMaskException for a malformed mask.
bool MatchesMask(std::string_view Name, std::string_view Mask);
