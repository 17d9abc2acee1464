#include "platform/rtl/mask.h"

#include "platform/rtl/ansi_text.h"

namespace {

// Upper and lower case of every byte under the user's default locale.
struct CaseTables {
  std::string upper;
  std::string lower;
  CaseTables() {
    std::string all(256, '\0');
    for (int c = 0; c < 256; ++c) all[c] = static_cast<char>(c);
    upper = AnsiUpperCase(all);
    lower = AnsiLowerCase(all);
  }
  char Upper(char C) const { return upper[static_cast<unsigned char>(C)]; }
  char Lower(char C) const { return lower[static_cast<unsigned char>(C)]; }
};

[[noreturn]] void Malformed(std::string_view Mask, std::string_view Reason, size_t Position) {
  throw EMaskException("Invalid mask \"" + std::string(Mask) + "\": " + std::string(Reason) +
                       " at position " + std::to_string(Position + 1));
}

// Reads the set that starts after the "[" at position open; returns the position after its "]".
size_t ReadSet(std::string_view Mask, size_t Open, const CaseTables& Cases, std::bitset<256>& Set) {
  size_t at = Open + 1;
  bool negated = false;
  if (at < Mask.size() && Mask[at] == '!') {
    negated = true;
    ++at;
  }
  const size_t first = at;
  std::bitset<256> members;
  while (at < Mask.size() && Mask[at] != ']') {
    const unsigned char low = static_cast<unsigned char>(Mask[at]);
    unsigned char high = low;
    // A "-" between two characters makes a range; first or last in the set it is itself.
    if (at + 2 < Mask.size() && Mask[at + 1] == '-' && Mask[at + 2] != ']') {
      high = static_cast<unsigned char>(Mask[at + 2]);
      if (high < low) Malformed(Mask, "reversed range", at);
      at += 3;
    } else {
      ++at;
    }
    for (unsigned c = low; c <= high; ++c) members.set(c);
  }
  if (at >= Mask.size()) Malformed(Mask, "unclosed set", Open);
  if (at == first) Malformed(Mask, "empty set", Open);
  for (unsigned c = 0; c < 256; ++c) {
    if (!members.test(c)) continue;
    const char ch = static_cast<char>(c);
    Set.set(static_cast<unsigned char>(Cases.Upper(ch)));
    Set.set(static_cast<unsigned char>(Cases.Lower(ch)));
    Set.set(c);
  }
  if (negated) Set.flip();
  return at + 1;
}

}  // namespace

TMask::TMask(std::string_view Mask) {
  const CaseTables cases;
  for (size_t at = 0; at < Mask.size();) {
    const char c = Mask[at];
    Element element;
    if (c == '*') {
      ++at;
      if (!elements_.empty() && elements_.back().kind == Kind::AnyRun) continue;
      element.kind = Kind::AnyRun;
    } else if (c == '?') {
      ++at;
      element.kind = Kind::AnyChar;
    } else if (c == '[') {
      element.kind = Kind::Set;
      at = ReadSet(Mask, at, cases, element.set);
    } else {
      ++at;
      element.literal = cases.Upper(c);
    }
    elements_.push_back(element);
  }
}

bool TMask::MatchesAt(const Element& Item, char C) const {
  switch (Item.kind) {
    case Kind::Literal:
      return Item.literal == C;
    case Kind::AnyChar:
      return true;
    case Kind::Set:
      return Item.set.test(static_cast<unsigned char>(C));
    case Kind::AnyRun:
      break;
  }
  return false;
}

bool TMask::Matches(std::string_view Name) const {
  // Greedy walk that remembers the last star: on a mismatch the star takes one more character
  // and the walk resumes after it. Each star is retried at most once per name position.
  const std::string upper = AnsiUpperCase(Name);
  constexpr size_t kNoStar = static_cast<size_t>(-1);
  size_t n = 0, e = 0, starElement = kNoStar, starName = 0;
  while (n < upper.size()) {
    if (e < elements_.size() && elements_[e].kind == Kind::AnyRun) {
      starElement = e++;
      starName = n;
    } else if (e < elements_.size() && MatchesAt(elements_[e], upper[n])) {
      ++e;
      ++n;
    } else if (starElement != kNoStar) {
      e = starElement + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (e < elements_.size() && elements_[e].kind == Kind::AnyRun) ++e;
  return e == elements_.size();
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
  return TMask(Mask).Matches(Name);
}
