/*
 * Provides text helpers for splitting, trimming, replacing, pattern matching, file names and
 * character tests. Positions passed in or returned count from 1, with 0 for "not found". The
 * std::string functions return new values, except the two splitters, which write to their
 * arguments; the char* functions edit in place or write to a target whose size is the caller's
 * responsibility. Both pattern matchers work without recursion: they remember the latest wildcard
 * and, on a mismatch, retry with that wildcard covering one character more.
 */
#include "tablestore/storage/lib/string_utils.h"

#include <cstring>
#include <string_view>

#include "platform/locale/locale.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

bool IsPathDelimiter(char C) {
  return C == '\\' || C == '/';
}

size_t ClampCount(int32_t Count, size_t Length) {
  if (Count < 1) return 0;
  return static_cast<size_t>(Count) < Length ? static_cast<size_t>(Count) : Length;
}

// Target needs room for Text.size() + 1 bytes and must not overlap Text.
void CopyOut(std::string_view Text, char* Target) {
  std::memcpy(Target, Text.data(), Text.size());
  Target[Text.size()] = '\0';
}

// ---- LIKE ----

class LikeMatcher {
 public:
  LikeMatcher(uint32_t LocaleId, char Escape) : locale_(LocaleId), escape_(Escape) {
    const LocaleInfo* info = LocaleId != 0 ? FindLocaleInfo(LocaleId) : nullptr;
    // Code page 0, used for locale 0 or one that is not found, turns lead-byte handling off, so
    // text is stepped byte by byte.
    codePage_ = info != nullptr ? info->AnsiCodePage : 0;
  }

  bool Match(const char* T, const char* P) const {
    const char* savedP = nullptr;
    const char* savedT = nullptr;
    for (;;) {
      // Tested before the end of the text, because trailing "%" also match nothing. For "abcb" and
      // "%b", the "b" first matches at the second character; text is left over, so the match is
      // retried from "c" and succeeds on the last "b".
      if (OnlyPercentsLeft(P)) return true;
      if (*T == '\0') {
        if (*P == '\0') return true;
        if (savedP == nullptr) return false;
        Backtrack(T, P, savedT, savedP);
        continue;
      }
      if (*P == '\0') {
        if (savedP == nullptr) return false;
        Backtrack(T, P, savedT, savedP);
        continue;
      }
      bool literal = false;
      // An escape makes the next character literal, even "%" or "_". As the pattern's last
      // character it has nothing to escape and is treated like any other character.
      if (escape_ != '\0' && *P == escape_ && P[1] != '\0') {
        ++P;
        literal = true;
      }
      if (!literal && *P == '%') {
        savedP = P;
        savedT = T;
        ++P;
        continue;
      }
      if (!literal && *P == '_') {
        // Steps by character, so "_" covers a lead byte together with its trail byte.
        T = Step(T);
        P = Step(P);
        continue;
      }
      if (SameCharacter(T, P)) {
        T = Step(T);
        P = Step(P);
        continue;
      }
      if (savedP == nullptr) return false;
      Backtrack(T, P, savedT, savedP);
    }
  }

 private:
  // The pattern goes back to its saved "%" and the text to one character after its saved place;
  // the point is dropped and taken again when the "%" is read anew.
  void Backtrack(const char*& T, const char*& P, const char*& SavedT, const char*& SavedP) const {
    P = SavedP;
    // SavedT is never at the terminator, since a "%" is recorded only after the end-of-text test,
    // so this step stays inside the text. Each retry starts further on, which is what ends the
    // loop.
    T = Step(SavedT);
    SavedP = nullptr;
    SavedT = nullptr;
  }

  bool OnlyPercentsLeft(const char* P) const {
    // With "%" as the escape character, "%%" stands for a literal percent sign, so a run of them
    // cannot be taken as wildcards.
    if (*P != '%' || escape_ == '%') return false;
    while (*P == '%') ++P;
    return *P == '\0';
  }

  bool IsLeadByte(char C) const {
    return codePage_ != 0 && IsDBCSLeadByteEx(codePage_, static_cast<uint8_t>(C));
  }

  // One character on: a lead byte and its trail byte together, the trail only when it is not
  // the terminator.
  const char* Step(const char* S) const {
    if (IsLeadByte(*S) && S[1] != '\0') return S + 2;
    return S + 1;
  }

  bool SameCharacter(const char* T, const char* P) const {
    // The low 16 bits of a locale identifier hold its language identifier.
    const uint32_t language = locale_ & 0xFFFF;
    if (LocaleCompareChar(language, *T, *P) != 0) return false;
    // Both bytes of a double-byte character must agree. A lead byte right before the terminator is
    // compared alone, just as Step moves over it alone.
    if (IsLeadByte(*T) && T[1] != '\0')
      return P[1] != '\0' && LocaleCompareChar(language, T[1], P[1]) == 0;
    return true;
  }

  uint32_t locale_;
  char escape_;
  uint32_t codePage_ = 0;
};

bool SameWildcardChar(char A, char B) {
  return A == B || AnsiCompareText(std::string_view(&A, 1), std::string_view(&B, 1)) == 0;
}

std::string ExtensionOf(const std::string& Name) {
  const size_t dot = Name.find_last_of('.');
  const size_t delimiter = Name.find_last_of("\\/");
  // A dot before the last delimiter belongs to a folder: "a.b\file" has no extension. The returned
  // extension includes its dot.
  if (dot == std::string::npos || (delimiter != std::string::npos && dot < delimiter)) return {};
  return Name.substr(dot);
}

}  // namespace

// ---- Strings ----

void SplitFirst(std::string& Text, const std::string& Delimiter, std::string& First) {
  // "a,b,c" split at "," gives First "a" and leaves "b,c". If the delimiter is empty or absent,
  // First takes everything and Text becomes empty, so a caller can loop until Text is empty.
  const size_t at = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
  if (at == std::string::npos) {
    First = Text;
    Text.clear();
    return;
  }
  First = Text.substr(0, at);
  Text.erase(0, at + Delimiter.size());
}

void SplitToStringList(const std::string& Text, TStrings& List) {
  List.Clear();
  if (Text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t space = Text.find(' ', start);
    if (space == std::string::npos) {
      List.Add(Text.substr(start));
      return;
    }
    // Each space separates, so "a  b" gives "a", "" and "b", and a trailing space adds an empty
    // last item.
    List.Add(Text.substr(start, space - start));
    start = space + 1;
  }
}

std::string PadTextLeft(const std::string& Text, int32_t Width, char Pad) {
  // Longer text is returned uncut. The test also keeps the subtraction below from wrapping for
  // small or negative widths: "42" with Width 5 and "0" gives "00042".
  if (Width <= static_cast<int32_t>(Text.size())) return Text;
  return std::string(static_cast<size_t>(Width) - Text.size(), Pad) + Text;
}

std::string LeftChars(const std::string& Text, int32_t Count) {
  return Copy(Text, 1, Count);
}

std::string RightChars(const std::string& Text, int32_t Count) {
  // The clamped count never exceeds the length, so the start stays in range: the last 2 of 6
  // characters start at index 4, and a count below 1 gives an empty string.
  return Text.substr(Text.size() - ClampCount(Count, Text.size()));
}

std::string MidChars(const std::string& Text, int32_t Start, int32_t Count) {
  return Copy(Text, Start, Count);
}

int32_t PosOf(const std::string& Sub, const std::string& Text) {
  return Pos(Sub, Text);
}

int32_t LastPos(const std::string& Sub, const std::string& Text) {
  // rfind would report an empty Sub as found at the end of the text, so that case is answered
  // first.
  if (Sub.empty()) return 0;
  const size_t at = Text.rfind(Sub);
  return at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1;
}

std::string RemoveLineBreaks(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::string UndoubleQuotes(char Quote, const std::string& Text) {
  // Any Quote other than the two quote characters selects both kinds.
  const bool both = Quote != '\'' && Quote != '"';
  auto isQuote = [&](char C) { return both ? (C == '\'' || C == '"') : C == Quote; };
  std::string out = Text;
  for (size_t i = out.size(); i >= 2; --i) {
    if (isQuote(out[i - 1]) && out[i - 2] == out[i - 1]) {
      out.erase(i - 1, 1);
      // Steps over the remaining quote of the pair so that it is not paired again: four quotes in
      // a row become two, not one.
      --i;
    }
  }
  return out;
}

// ---- Null-terminated strings ----

void TrimCharLeft(char* Text, char C) {
  size_t skip = 0;
  while (Text[skip] != '\0' && Text[skip] == C) ++skip;
  // The ranges overlap, which memmove allows, and the + 1 brings the terminator along.
  if (skip > 0) std::memmove(Text, Text + skip, std::strlen(Text + skip) + 1);
}

void TrimCharRight(char* Text, char C) {
  size_t length = std::strlen(Text);
  while (length > 0 && Text[length - 1] == C) --length;
  Text[length] = '\0';
}

void TrimCharBoth(char* Text, char C) {
  // Trimming the right end first leaves fewer bytes for the left trim to move.
  TrimCharRight(Text, C);
  TrimCharLeft(Text, C);
}

void PCharLeft(const char* Text, int32_t N, char* Target) {
  // The result is built as a separate string before anything is written, so Target may be the same
  // buffer as Text.
  CopyOut(LeftChars(Text, N), Target);
}

void PCharRight(const char* Text, int32_t N, char* Target) {
  CopyOut(RightChars(Text, N), Target);
}

void PCharRepeat(const char* Text, int32_t N, char* Target) {
  const size_t length = std::strlen(Text);
  char* out = Target;
  // Target must hold N times the length plus the terminator and must not overlap Text. An N below
  // 1 writes an empty string.
  for (int32_t i = 0; i < N; ++i, out += length) std::memcpy(out, Text, length);
  *out = '\0';
}

int32_t PCharPos(const char* Sub, const char* Text) {
  return Pos(Sub, Text);
}

int32_t PCharOccurs(const char* Sub, const char* Text) {
  const std::string_view sub(Sub), text(Text);
  // An empty Sub would be found at the same place forever, as the search moves on by its length.
  // Matches do not overlap: "aa" occurs twice in "aaaa".
  if (sub.empty()) return 0;
  int32_t count = 0;
  for (size_t at = text.find(sub); at != std::string_view::npos;
       at = text.find(sub, at + sub.size()))
    ++count;
  return count;
}

int32_t ReplacedLength(const char* Search, const char* Replacement, const char* Text) {
  // Signed, because a shorter replacement makes the difference negative. Replacing "-" by "--" in
  // "a-b-c" gives 5 + 2 * 1 = 7, and the terminator is not included.
  const int64_t difference =
      static_cast<int64_t>(std::strlen(Replacement)) - static_cast<int64_t>(std::strlen(Search));
  return static_cast<int32_t>(static_cast<int64_t>(std::strlen(Text)) +
                              PCharOccurs(Search, Text) * difference);
}

void PCharReplace(const char* Search, const char* Replacement, const char* Text, char* Target) {
  CopyOut(StringReplace(Text, Search, Replacement, rfReplaceAll), Target);
}

// ---- Patterns ----

bool MatchLikePattern(uint32_t LocaleId, const char* Text, const char* Pattern, char Escape) {
  // A null text or pattern counts as empty, and an Escape of "\0" means that no character escapes.
  return LikeMatcher(LocaleId, Escape)
      .Match(Text != nullptr ? Text : "", Pattern != nullptr ? Pattern : "");
}

bool MatchesWildcard(const std::string& Text, const std::string& Pattern) {
  size_t t = 0, p = 0;
  size_t starP = std::string::npos, starT = 0;
  for (;;) {
    // Only stars remaining accept whatever text is left, including none.
    if (p < Pattern.size() && Pattern.find_first_not_of('*', p) == std::string::npos) return true;
    // Once the text has ended, any pattern left still needs a character, and a longer star would
    // only use up more text, so the answer is final.
    if (t == Text.size()) return p == Pattern.size();
    if (p < Pattern.size() && Pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < Pattern.size() && SameWildcardChar(Text[t], Pattern[p])) {
      ++t;
      ++p;
    } else if (starP != std::string::npos) {
      // The latest star takes one character more. For "abcb" and "a*b", the "b" matches too early,
      // so the star grows over "b" and then "c" until the last "b" fits.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
}

// ---- Paths and file names ----

std::string NormalizePathDelimiters(const std::string& Path) {
  std::string out = Path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string AddTrailingBackslash(const std::string& Path) {
  std::string out = Trim(Path);
  // An empty path stays empty; a delimiter added to it would turn it into a root path.
  if (!out.empty() && !IsPathDelimiter(out.back())) out += PathDelimiter;
  return out;
}

std::string RemoveTrailingBackslash(const std::string& Path) {
  std::string out = Trim(Path);
  if (!out.empty() && IsPathDelimiter(out.back())) out.pop_back();
  return out;
}

std::string RemoveLeadingBackslash(const std::string& Path) {
  std::string out = Trim(Path);
  if (!out.empty() && IsPathDelimiter(out.front())) out.erase(0, 1);
  return out;
}

std::string StripLeadingBackslashes(const std::string& Path) {
  const std::string out = Trim(Path);
  const size_t first = out.find_first_not_of("\\/");
  return first == std::string::npos ? std::string() : out.substr(first);
}

std::string StripTrailingBackslashes(const std::string& Path) {
  const std::string out = Trim(Path);
  const size_t last = out.find_last_not_of("\\/");
  return last == std::string::npos ? std::string() : out.substr(0, last + 1);
}

std::string TrimBackslashes(const std::string& Name) {
  return StripTrailingBackslashes(StripLeadingBackslashes(Name));
}

std::string RemoveFileExt(const std::string& Name, const std::string& ExpectedExt) {
  const std::string extension = ExtensionOf(Name);
  if (extension.empty()) return Name;
  // An empty ExpectedExt removes whatever extension there is; otherwise only a matching one goes,
  // and it must be given with its dot.
  if (!ExpectedExt.empty() && CompareShortText(extension, ExpectedExt) != 0) return Name;
  return Name.substr(0, Name.size() - extension.size());
}

std::string ForceFileExt(const std::string& Name, const std::string& ExpectedExt,
                         const std::string& NewExt) {
  const std::string name = Trim(Name);
  const std::string extension = ExtensionOf(name);
  // With ".db" expected and ".bak" new, "a.db" becomes "a.bak" but "a.txt" becomes "a.txt.bak".
  // Unlike in RemoveFileExt, an empty ExpectedExt does not stand for every extension.
  if (CompareShortText(extension, ExpectedExt) == 0)
    return name.substr(0, name.size() - extension.size()) + NewExt;
  return name + NewExt;
}

std::string ExtractFileBaseName(const std::string& Path, const std::string& ExpectedExt) {
  // The colon counts as a delimiter too, so "C:file.dat" is cut after the drive.
  const size_t cut = Path.find_last_of("\\/:");
  return RemoveFileExt(cut == std::string::npos ? Path : Path.substr(cut + 1), ExpectedExt);
}

bool HasPathInfo(const std::string& Name) {
  return Name.find_first_of("\\/:") != std::string::npos;
}

bool IsMemoryDatabase(const std::string& Name) {
  // Delimiters around the name are ignored, so "\Memory\" is recognised as well.
  return CompareShortText(TrimBackslashes(Name), "Memory") == 0;
}

// ---- Character classes ----

bool IsIdentStartChar(char C) {
  // char may be signed, and without the cast bytes from 128 up would be negative and fail the last
  // range.
  const auto c = static_cast<uint8_t>(C);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsDigitChar(char C) {
  return C >= '0' && C <= '9';
}

bool IsIdentChar(char C) {
  // Digits are accepted here but not by IsIdentStartChar, so a name's first character needs that
  // stricter test.
  return IsIdentStartChar(C) || IsDigitChar(C);
}

bool IsIdentExtraChar(char C) {
  // IsIdentChar rejects these three, so a caller that allows them in names has to test both.
  return C == '!' || C == '$' || C == '@';
}

bool IsSymbolChar(char C) {
  const auto c = static_cast<uint8_t>(C);
  return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == 92 || c == 96;
}

}  // namespace tablestore
