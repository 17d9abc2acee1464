/*
 * Converts between rich text in RTF form, CR LF plain text and a document of paragraphs made of
 * styled runs. Reading walks the characters once with a stack of group states: a brace pushes or
 * pops a state, a control word changes the top one, and a character joins the last paragraph in
 * the style of that state. Writing builds the body first, because that is what collects the fonts
 * and colours for the tables placed ahead of it. Both directions use the same conventions: one
 * byte per character, colour and font numbers from 1, and sizes doubled into half points.
 */
#include "platform/gui/rich_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <set>

#include "platform/locale/code_page.h"

// Compares everything but Text. The reader relies on this to extend the last run instead of
// starting a new one for each character.
bool TRichRun::SameStyle(const TRichRun& Other) const {
  return Bold == Other.Bold && Italic == Other.Italic && Underline == Other.Underline &&
         Color == Other.Color && FontName == Other.FontName && Size == Other.Size;
}

// Breaks go between paragraphs, not after them, so two paragraphs "a" and "b" give "a\r\nb" and a
// single paragraph has no break. Styles are dropped.
std::string TRichDocument::PlainText() const {
  std::string text;
  for (size_t i = 0; i < Paragraphs.size(); ++i) {
    if (i > 0) text += "\r\n";
    for (const TRichRun& run : Paragraphs[i].Runs) text += run.Text;
  }
  return text;
}

// CR LF, a lone CR and a lone LF each end one paragraph, so "a\r\n\r\nb" gives three, the middle
// one without runs. There is at least one paragraph even for empty text, and text ending in a
// break gets an empty last one.
TRichDocument TRichDocument::FromPlainText(const std::string& Text) {
  TRichDocument document;
  document.Paragraphs.emplace_back();
  std::string line;
  auto flush = [&document, &line] {
    if (!line.empty()) document.Paragraphs.back().Runs.push_back(TRichRun{.Text = line});
    line.clear();
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a CR LF pair, which would otherwise count as a second break.
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      // Must come before the new paragraph is added, since flush puts the line into the last one.
      flush();
      document.Paragraphs.emplace_back();
    } else {
      line += c;
    }
  }
  flush();
  return document;
}

// Looks only at the opening characters after leading blanks; the rest may still fail to parse. A
// text that is too short, or all blanks, compares unequal and gives false.
bool IsRichText(const std::string& Text) {
  size_t i = 0;
  while (i < Text.size() &&
         (Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\r' || Text[i] == '\n')) {
    ++i;
  }
  return Text.compare(i, 5, "{\\rtf") == 0;
}

namespace {

// Where the characters of a group go: into the document, nowhere, or into the font or colour table
// being collected.
enum class TDestination { kText, kSkip, kFontTable, kColorTable };

// The character formatting and destination of one group.
struct TGroupState {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int32_t ColorIndex = 0;
  // No font chosen. Table entries have numbers from 0 up, so looking up -1 finds nothing and the
  // run keeps no font name.
  int32_t FontIndex = -1;
  int32_t HalfPoints = 0;
  int32_t UnicodeSkip = 1;
  TDestination Destination = TDestination::kText;
};

// Groups whose content is never text of the document.
const std::set<std::string>& SkippedDestinations() {
  // Tested only for a word met while the group-start flag is set. Groups nested inside inherit the
  // skipping with the copied state, so the whole subtree is dropped.
  static const std::set<std::string> names = {"stylesheet",
                                              "info",
                                              "pict",
                                              "header",
                                              "headerl",
                                              "headerr",
                                              "headerf",
                                              "footer",
                                              "footerl",
                                              "footerr",
                                              "footerf",
                                              "footnote",
                                              "object",
                                              "fldinst",
                                              "listtable",
                                              "listoverridetable",
                                              "rsidtbl",
                                              "generator",
                                              "xmlnstbl",
                                              "themedata",
                                              "colorschememapping",
                                              "latentstyles",
                                              "datastore",
                                              "filetbl",
                                              "revtbl",
                                              "author",
                                              "operator",
                                              "title",
                                              "subject",
                                              "comment",
                                              "keywords",
                                              "doccomm",
                                              "bkmkstart",
                                              "bkmkend",
                                              "private",
                                              "nonshppict",
                                              "shppict",
                                              "blipuid",
                                              "mmathPr",
                                              "pgdsctbl",
                                              "template"};
  return names;
}

// Characters the format names by a control word.
int NamedCharacter(const std::string& Word) {
  // The values are Windows-1252 bytes, stored in the run like any other character; -1 tells the
  // caller that the word names no character.
  static const std::map<std::string, int> chars = {
      {"emdash", 0x97},    {"endash", 0x96},    {"lquote", 0x91}, {"rquote", 0x92},
      {"ldblquote", 0x93}, {"rdblquote", 0x94}, {"bullet", 0x95}, {"tab", '\t'}};
  auto it = chars.find(Word);
  return it == chars.end() ? -1 : it->second;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A reader for one text and one call of Read, which moves the result out. It keeps a reference to
// the text, so the string must outlive it. Handlers report trouble through Fail and return
// normally; the loop in Read then stops, leaving what was read so far in the result.
class TRtfReader {
 public:
  explicit TRtfReader(const std::string& Text) : text_(Text) {}

  TRtfReadResult Read() {
    // Character appends to the last paragraph, so one must exist before the first step.
    result_.Document.Paragraphs.emplace_back();
    size_t start = text_.find('{');
    pos_ = start == std::string::npos ? text_.size() : start;
    while (pos_ < text_.size() && result_.Error.empty() && !finished_) Step();
    // Reached when the input runs out before the outermost brace closes, and also when there was
    // no opening brace at all.
    if (result_.Error.empty() && !finished_) result_.Error = "the text ends inside a group";
    return std::move(result_);
  }

 private:
  void Fail(const std::string& Why) {
    // Keeps the first error, the one nearest the cause.
    if (result_.Error.empty()) result_.Error = Why;
  }

  // Needs a non-empty stack. The reference is good only until the next group opens or closes.
  TGroupState& State() { return stack_.back(); }

  void Step() {
    char c = text_[pos_++];
    switch (c) {
      case '{':
        OpenGroup();
        break;
      case '}':
        CloseGroup();
        break;
      case '\\':
        ControlSequence();
        break;
      case '\r':
      case '\n':
        // Raw line breaks only lay out the source and are not text; paragraphs come from \par,
        // \line or a backslash before a break.
        break;
      default:
        if (stack_.empty()) {
          Fail("text outside the document's group");
        } else {
          Character(static_cast<uint8_t>(c));
        }
        break;
    }
  }

  void OpenGroup() {
    if (static_cast<int32_t>(stack_.size()) >= kRtfMaxGroupDepth) {
      Fail("groups nested too deeply");
      return;
    }
    // The new group starts with a copy of the enclosing state, so a change inside it ends at its
    // closing brace. In "{\b a{\b0 b}c}" the a and c are bold and b is not.
    stack_.push_back(stack_.empty() ? TGroupState{} : stack_.back());
    groupStart_ = true;
  }

  void CloseGroup() {
    if (stack_.empty()) {
      Fail("a group closed that was never opened");
      return;
    }
    TDestination closing = State().Destination;
    stack_.pop_back();
    groupStart_ = false;
    // Completes a font entry written in its own group without a closing semicolon. If the
    // semicolon was there, the entry is already stored and this call does nothing. A skipped group
    // inside an entry does not end it, as its own destination differs.
    if (closing == TDestination::kFontTable && !stack_.empty() &&
        State().Destination == TDestination::kFontTable) {
      EndFontEntry();
    }
    // Closing the outermost group ends the reading, so anything after it is ignored without an
    // error.
    if (stack_.empty()) finished_ = true;
  }

  void ControlSequence() {
    if (pos_ >= text_.size()) {
      Fail("the text ends after a backslash");
      return;
    }
    char c = text_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      ControlWord();
      return;
    }
    ++pos_;
    // Saved before the flag is cleared, because \* counts only while the flag from the opening
    // brace is still set.
    bool wasGroupStart = groupStart_;
    groupStart_ = false;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Character(static_cast<uint8_t>(c));
        break;
      case '~':
        Character(0xA0);
        break;
      case '_':
        Character('-');
        break;
      case '\'':
        HexCharacter();
        break;
      case '*':
        // Marks a group that readers may ignore if they don't know it; this reader drops its
        // characters.
        if (wasGroupStart && !stack_.empty()) State().Destination = TDestination::kSkip;
        break;
      case '\r':
      case '\n':
        // With a backslash before CR LF, the CR makes the paragraph and the LF is then passed over
        // as a raw line break, so only one paragraph results.
        NewParagraph();
        break;
      default:
        break;
    }
  }

  void HexCharacter() {
    if (pos_ + 2 > text_.size()) {
      Fail("an incomplete \\' escape");
      return;
    }
    int high = HexValue(text_[pos_]);
    int low = HexValue(text_[pos_ + 1]);
    if (high < 0 || low < 0) {
      Fail("a \\' escape without two hex digits");
      return;
    }
    pos_ += 2;
    // For example \'e9 gives 14 * 16 + 9 = 233, the byte 0xE9.
    Character(static_cast<uint8_t>(high * 16 + low));
  }

  // Reads letters, an optional signed number and one delimiting space. "\fs24 Hi" gives the word
  // fs, the number 24 and the text "Hi"; a second space would be text.
  void ControlWord() {
    std::string word;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) {
      if (static_cast<int32_t>(word.size()) >= kRtfMaxWordLength) {
        Fail("a control word too long");
        return;
      }
      word += text_[pos_++];
    }
    bool hasNumber = false;
    bool negative = false;
    int64_t number = 0;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      // The limit on digits bounds the accumulation; the result is then clamped to 32 bits when
      // passed to Apply.
      if (++digits > kRtfMaxNumberDigits) {
        Fail("a control word's number too long");
        return;
      }
      number = number * 10 + (text_[pos_++] - '0');
      hasNumber = true;
    }
    if (negative) number = -number;
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    bool wasGroupStart = groupStart_;
    groupStart_ = false;
    if (stack_.empty()) {
      Fail("a control word outside the document's group");
      return;
    }
    Apply(word, hasNumber,
          static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(number, INT32_MAX), INT32_MIN)),
          wasGroupStart);
  }

  // The order of the tests matters: destinations are settled first, and inside a colour or font
  // table the words fill that table and return before they could act as text formatting.
  void Apply(const std::string& Word, bool HasNumber, int32_t Number, bool GroupStart) {
    TGroupState& state = State();
    if (GroupStart && SkippedDestinations().count(Word) > 0) {
      state.Destination = TDestination::kSkip;
      return;
    }
    if (Word == "fonttbl") {
      state.Destination = TDestination::kFontTable;
      return;
    }
    if (Word == "colortbl") {
      state.Destination = TDestination::kColorTable;
      colors_.clear();
      pendingColor_ = 0;
      return;
    }
    if (state.Destination == TDestination::kColorTable) {
      int32_t part = std::clamp(Number, 0, 255);
      // Each part replaces its own byte of 0xRRGGBB, in whatever order they come:
      // \red255\green128\blue0 gives 0xFF8000. The semicolon that follows stores it.
      if (Word == "red") pendingColor_ = (pendingColor_ & 0x00FFFF) | (uint32_t(part) << 16);
      if (Word == "green") pendingColor_ = (pendingColor_ & 0xFF00FF) | (uint32_t(part) << 8);
      if (Word == "blue") pendingColor_ = (pendingColor_ & 0xFFFF00) | uint32_t(part);
      return;
    }
    if (state.Destination == TDestination::kFontTable) {
      if (Word == "f" && HasNumber) {
        // Opens an entry; the characters up to the semicolon or the end of its group become the
        // name.
        fontEntry_ = Number;
        fontName_.clear();
      }
      return;
    }
    // A bare word switches on and a zero switches off: \b starts bold, \b0 ends it.
    bool on = !HasNumber || Number != 0;
    if (Word == "par" || Word == "line") {
      NewParagraph();
    } else if (Word == "b") {
      state.Bold = on;
    } else if (Word == "i") {
      state.Italic = on;
    } else if (Word == "ul") {
      state.Underline = on;
    } else if (Word == "ulnone") {
      state.Underline = false;
    } else if (Word == "cf") {
      state.ColorIndex = HasNumber ? Number : 0;
    } else if (Word == "f") {
      state.FontIndex = HasNumber ? Number : -1;
    } else if (Word == "fs") {
      state.HalfPoints = HasNumber ? std::clamp(Number, 0, 2000) : 0;
    } else if (Word == "plain") {
      state.Bold = state.Italic = state.Underline = false;
      state.ColorIndex = 0;
      state.FontIndex = -1;
      state.HalfPoints = 0;
    } else if (Word == "uc") {
      state.UnicodeSkip = std::clamp(HasNumber ? Number : 1, 0, 8);
    } else if (Word == "u" && HasNumber) {
      UnicodeCharacter(Number);
    } else {
      int named = NamedCharacter(Word);
      if (named >= 0) Character(static_cast<uint8_t>(named));
    }
  }

  void UnicodeCharacter(int32_t Number) {
    char16_t c = static_cast<char16_t>(Number < 0 ? Number + 65536 : Number);
    uint8_t byte = 0;
    // Runs hold one byte per character, so a character the code page lacks is replaced by its
    // best-fit byte.
    if (!WideCharToAnsi(c, byte)) byte = BestFitAnsiChar(c);
    Character(byte);
    // The stand-in characters that follow for readers without Unicode are not text.
    for (int32_t skip = State().UnicodeSkip; skip > 0 && pos_ < text_.size(); --skip) {
      char next = text_[pos_];
      if (next == '{' || next == '}') break;
      if (next == '\\') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          pos_ += std::min<size_t>(4, text_.size() - pos_);
          continue;
        }
        break;
      }
      ++pos_;
    }
  }

  // Every decoded character passes through here, whether literal, escaped, named or Unicode, and
  // the group's destination decides what becomes of it.
  void Character(uint8_t C) {
    if (stack_.empty()) return;
    TGroupState& state = State();
    switch (state.Destination) {
      case TDestination::kSkip:
        return;
      case TDestination::kFontTable:
        if (C == ';') {
          EndFontEntry();
        } else {
          fontName_ += static_cast<char>(C);
        }
        return;
      case TDestination::kColorTable:
        if (C == ';') {
          // Also stores an empty entry, as 0. The usual leading semicolon thus fills index 0, and
          // the first real colour gets index 1.
          colors_.push_back(pendingColor_);
          pendingColor_ = 0;
        }
        return;
      case TDestination::kText:
        break;
    }
    TRichRun style;
    style.Bold = state.Bold;
    style.Italic = state.Italic;
    style.Underline = state.Underline;
    // Index 0 means the default colour, so it is not looked up; an index past the table also
    // leaves the run's colour at its default.
    if (state.ColorIndex > 0 && state.ColorIndex < static_cast<int32_t>(colors_.size())) {
      style.Color = colors_[static_cast<size_t>(state.ColorIndex)];
    }
    // Fonts and colours are resolved as each character arrives, so the tables must come before the
    // text that uses them.
    auto font = fonts_.find(state.FontIndex);
    if (font != fonts_.end()) style.FontName = font->second;
    // Whole points only: \fs25 becomes 12 and would be written back as \fs24.
    style.Size = state.HalfPoints / 2;
    std::vector<TRichRun>& runs = result_.Document.Paragraphs.back().Runs;
    if (runs.empty() || !runs.back().SameStyle(style)) runs.push_back(style);
    runs.back().Text += static_cast<char>(C);
  }

  void EndFontEntry() {
    if (fontEntry_ >= 0) {
      std::string name = fontName_;
      while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      fonts_[fontEntry_] = name;
    }
    // With no entry open, a second call for the same font does nothing, and so the semicolon and
    // the closing brace may both end it.
    fontEntry_ = -1;
    fontName_.clear();
  }

  void NewParagraph() {
    // A break inside a skipped group or a table must not add an empty paragraph to the document.
    if (!stack_.empty() && State().Destination != TDestination::kText) return;
    result_.Document.Paragraphs.emplace_back();
  }

  const std::string& text_;
  size_t pos_ = 0;
  bool groupStart_ = false;
  bool finished_ = false;
  std::vector<TGroupState> stack_;
  std::map<int32_t, std::string> fonts_;
  int32_t fontEntry_ = -1;
  std::string fontName_;
  std::vector<uint32_t> colors_;
  uint32_t pendingColor_ = 0;
  TRtfReadResult result_;
};

void AppendEscaped(std::string& Out, const std::string& Text) {
  for (char c : Text) {
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
    uint8_t byte = static_cast<uint8_t>(c);
    if (c == '\\' || c == '{' || c == '}') {
      Out += '\\';
      Out += c;
    } else if (c == '\t') {
      // The space ends the control word and is consumed on reading, so it does not add to the
      // text.
      Out += "\\tab ";
    } else if (byte < 0x20 || byte > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", byte);
      Out += hex;
    } else {
      Out += c;
    }
  }
}

}  // namespace

TRtfReadResult ReadRichText(const std::string& Text) {
  // Plain text is not an error here: it becomes an unstyled document with an empty Error.
  if (!IsRichText(Text)) return TRtfReadResult{TRichDocument::FromPlainText(Text), {}};
  return TRtfReader(Text).Read();
}

// Plain memos come back untouched, with their own line breaks. For rich text the Error is not
// passed on, so a damaged memo yields the text read before the fault.
std::string MemoPlainText(const std::string& Memo) {
  if (!IsRichText(Memo)) return Memo;
  return ReadRichText(Memo).Document.PlainText();
}

std::string WriteRichText(const TRichDocument& Document) {
  std::vector<std::string> fonts;
  std::vector<uint32_t> colors;
  // Gives the font's number, adding it at first use. Numbers start at 1, so they are the position
  // in the list plus one, as the table below writes them.
  auto fontIndex = [&fonts](const std::string& Name) {
    for (size_t i = 0; i < fonts.size(); ++i) {
      if (fonts[i] == Name) return static_cast<int>(i) + 1;
    }
    fonts.push_back(Name);
    return static_cast<int>(fonts.size());
  };
  auto colorIndex = [&colors](uint32_t Color) {
    for (size_t i = 0; i < colors.size(); ++i) {
      if (colors[i] == Color) return static_cast<int>(i) + 1;
    }
    colors.push_back(Color);
    return static_cast<int>(colors.size());
  };
  std::string body;
  for (size_t p = 0; p < Document.Paragraphs.size(); ++p) {
    // The line feed only splits the source into lines and is ignored on reading. Writing \par
    // between paragraphs keeps their number the same after a round trip.
    if (p > 0) body += "\\par\n";
    for (const TRichRun& run : Document.Paragraphs[p].Runs) {
      // Resets the style before each run, so only what differs from the default is written and
      // nothing from the previous run has to be switched off.
      body += "\\plain";
      if (!run.FontName.empty()) body += "\\f" + std::to_string(fontIndex(run.FontName));
      if (run.Size > 0) body += "\\fs" + std::to_string(run.Size * 2);
      if (run.Color != 0) body += "\\cf" + std::to_string(colorIndex(run.Color));
      if (run.Bold) body += "\\b";
      if (run.Italic) body += "\\i";
      if (run.Underline) body += "\\ul";
      // Ends the last control word; without it, text starting with a letter or digit would be read
      // as part of that word, and a leading space would be lost.
      body += ' ';
      AppendEscaped(body, run.Text);
    }
  }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0";
  if (!fonts.empty()) {
    out += "{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
      out += "{\\f" + std::to_string(i + 1) + "\\fnil ";
      AppendEscaped(out, fonts[i]);
      out += ";}";
    }
    out += "}";
  }
  if (!colors.empty()) {
    // The semicolon on its own is entry 0, the default colour, which keeps the numbers from
    // colorIndex in step with the table.
    out += "{\\colortbl ;";
    for (uint32_t c : colors) {
      out += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
             std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ";";
    }
    out += "}";
  }
  out += "\n" + body + "}";
  return out;
}
