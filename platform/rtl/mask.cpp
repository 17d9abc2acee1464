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
  char Upper(char c) const { return upper[static_cast<unsigned char>(c)]; }
  char Lower(char c) const { return lower[static_cast<unsigned char>(c)]; }
};

[[noreturn]] void Malformed(std::string_view mask, std::string_view reason, size_t position) {
  throw EMaskException("Invalid mask \"" + std::string(mask) + "\": " + std::string(reason) +
                       " at position " + std::to_string(position + 1));
}

// Reads the set that starts after the "[" at position open; returns the position after its "]".
size_t ReadSet(std::string_view mask, size_t open, const CaseTables& cases, std::bitset<256>& set) {
  size_t at = open + 1;
  bool negated = false;
  if (at < mask.size() && mask[at] == '!') {
    negated = true;
    ++at;
  }
  const size_t first = at;
  std::bitset<256> members;
  while (at < mask.size() && mask[at] != ']') {
    const unsigned char low = static_cast<unsigned char>(mask[at]);
    unsigned char high = low;
    // A "-" between two characters makes a range; first or last in the set it is itself.
    if (at + 2 < mask.size() && mask[at + 1] == '-' && mask[at + 2] != ']') {
      high = static_cast<unsigned char>(mask[at + 2]);
      if (high < low) Malformed(mask, "reversed range", at);
      at += 3;
    } else {
      ++at;
    }
    for (unsigned c = low; c <= high; ++c) members.set(c);
  }
  if (at >= mask.size()) Malformed(mask, "unclosed set", open);
  if (at == first) Malformed(mask, "empty set", open);
  for (unsigned c = 0; c < 256; ++c) {
    if (!members.test(c)) continue;
    const char ch = static_cast<char>(c);
    set.set(static_cast<unsigned char>(cases.Upper(ch)));
    set.set(static_cast<unsigned char>(cases.Lower(ch)));
    set.set(c);
  }
  if (negated) set.flip();
  return at + 1;
}

}  // namespace

TMask::TMask(std::string_view mask) {
  const CaseTables cases;
  for (size_t at = 0; at < mask.size();) {
    const char c = mask[at];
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
      at = ReadSet(mask, at, cases, element.set);
    } else {
      ++at;
      element.literal = cases.Upper(c);
    }
    elements_.push_back(element);
  }
}

bool TMask::MatchesAt(const Element& element, char c) const {
  switch (element.kind) {
    case Kind::Literal:
      return element.literal == c;
    case Kind::AnyChar:
      return true;
    case Kind::Set:
      return element.set.test(static_cast<unsigned char>(c));
    case Kind::AnyRun:
      break;
  }
  return false;
}

bool TMask::Matches(std::string_view name) const {
  // Greedy walk that remembers the last star: on a mismatch the star takes one more character
  // and the walk resumes after it. Each star is retried at most once per name position.
  const std::string upper = AnsiUpperCase(name);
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

bool MatchesMask(std::string_view name, std::string_view mask) {
  return TMask(mask).Matches(name);
}
