// Rich text of memo fields without any widget: a small document model (paragraphs of styled
// runs), a reader of the rich-text format that the memos hold, and a writer of the same format.
//
// Memos hold either plain text or rich text starting with "{\rtf". The reader takes untrusted
// bytes: it bounds the group depth, the length of a control word and of its number, checks every
// "\'hh" escape, skips the groups it does not know, and never fails: what it could not read is
// left out and told in Error. The format as this system writes it is described in
// docs/formats/rich-text.md. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A stretch of text with one style. Color is 0xRRGGBB; FontName empty and Size 0 mean the
// document's default font and size (Size in points).
struct TRichRun {
  std::string Text;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  uint32_t Color = 0;
  std::string FontName{};
  int32_t Size = 0;

  bool SameStyle(const TRichRun& Other) const;
};

struct TRichParagraph {
  std::vector<TRichRun> Runs;
};

// A document: at least one paragraph once read; texts are Windows-1252.
struct TRichDocument {
  std::vector<TRichParagraph> Paragraphs;

  // The paragraphs' texts joined by CR LF.
  std::string PlainText() const;
  // One paragraph per line of Text (CR LF, LF or CR), in the default style.
  static TRichDocument FromPlainText(const std::string& Text);
};

// Limits of the reader.
inline constexpr int32_t kRtfMaxGroupDepth = 64;
inline constexpr int32_t kRtfMaxWordLength = 32;
inline constexpr int32_t kRtfMaxNumberDigits = 10;

struct TRtfReadResult {
  TRichDocument Document;
  // Empty when the text was read whole; otherwise what was wrong (the document holds what came
  // before it).
  std::string Error;
};

// True when the text is rich text (starts with "{\rtf", leading blanks allowed).
bool IsRichText(const std::string& Text);

// Reads rich text. Text that is not rich text becomes a plain document.
TRtfReadResult ReadRichText(const std::string& Text);

// The plain text of a memo: rich text read, plain text as it is. Paragraphs are joined by
// CR LF.
std::string MemoPlainText(const std::string& Memo);

// Writes the document as rich text: font and colour tables, then the paragraphs; characters
// outside printable ASCII as \'hh.
std::string WriteRichText(const TRichDocument& Document);
