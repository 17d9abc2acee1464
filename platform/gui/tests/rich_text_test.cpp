/*
 * Checks the RTF reader and writer: plain text, character styles, a write and read round trip, and
 * damaged input. ReadRichText returns both a document and an error text, so a failed read still
 * yields what came before the damage. Characters are held as single Windows-1252 bytes, and
 * paragraph breaks come out of PlainText as CR LF.
 */
#include "platform/gui/rich_text.h"

#include <gtest/gtest.h>

namespace {

struct TPlainCase {
  const char* Name;
  std::string Rtf;
  std::string Plain;
};

TEST(RichTextTest, ReadsPlainTextOfTheFormat) {
  const TPlainCase cases[] = {
      {"plain text stays", "just text\r\nsecond", "just text\r\nsecond"},
      {"paragraphs", "{\\rtf1\\ansi Hello\\par World}", "Hello\r\nWorld"},
      {"font table skipped", "{\\rtf1{\\fonttbl{\\f0\\fnil Courier New;}}\\f0 Text}", "Text"},
      {"color table skipped", "{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;}\\cf1 Red}", "Red"},
      {"hex escape", "{\\rtf1 caf\\'e9}", "caf\xe9"},
      {"escaped braces", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"unknown starred group", "{\\rtf1 {\\*\\generator Something;}Body}", "Body"},
      {"known skipped group", "{\\rtf1 {\\info{\\title T}}Body}", "Body"},
      {"unicode with stand-in", "{\\rtf1 \\u233?x}", "\xe9x"},
      {"unicode outside the code page", "{\\rtf1 \\u322?}", "l"},
      {"tab and named quotes", "{\\rtf1 a\\tab b\\lquote c\\rquote}",
       "a\tb\x91"
       "c\x92"},
      {"raw line breaks ignored", "{\\rtf1 one\r\ntwo}", "onetwo"},
      {"field result kept", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}", "link"},
  };
  for (const TPlainCase& c : cases) {
    TRtfReadResult result = ReadRichText(c.Rtf);
    EXPECT_EQ(result.Error, "") << c.Name;
    EXPECT_EQ(result.Document.PlainText(), c.Plain) << c.Name;
    EXPECT_EQ(MemoPlainText(c.Rtf), c.Plain) << c.Name;
  }
}

TEST(RichTextTest, ReadsCharacterFormatting) {
  // \fs counts half points, so 24 is size 12. One space ends a control word and a second is text,
  // which makes the " " run after \b0. \cf1 is the entry after the empty first one, and \plain
  // drops font and color, hence the fourth run.
  TRtfReadResult result = ReadRichText(
      "{\\rtf1{\\fonttbl{\\f1\\fnil Arial;}}{\\colortbl ;\\red0\\green128\\blue255;}"
      "\\f1\\fs24\\b Bold\\b0  \\i\\cf1 it\\plain  plain}");
  ASSERT_EQ(result.Error, "");
  ASSERT_EQ(result.Document.Paragraphs.size(), 1u);
  const auto& runs = result.Document.Paragraphs[0].Runs;
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].Text, "Bold");
  EXPECT_TRUE(runs[0].Bold);
  EXPECT_EQ(runs[0].FontName, "Arial");
  EXPECT_EQ(runs[0].Size, 12);
  EXPECT_EQ(runs[1].Text, " ");
  EXPECT_FALSE(runs[1].Bold);
  EXPECT_EQ(runs[2].Text, "it");
  EXPECT_TRUE(runs[2].Italic);
  EXPECT_EQ(runs[2].Color, 0x0080FFu);
  EXPECT_EQ(runs[3].Text, " plain");
  EXPECT_EQ(runs[3].FontName, "");
  EXPECT_EQ(runs[3].Color, 0u);
}

TEST(RichTextTest, WrittenDocumentsReadBackTheSame) {
  TRichDocument document;
  document.Paragraphs.resize(3);
  document.Paragraphs[0].Runs = {TRichRun{.Text = "Heading ", .Bold = true, .Color = 0xFF0000},
                                 TRichRun{.Text = "{braces} \\ and caf\xe9",
                                          .Italic = true,
                                          .FontName = "Courier New",
                                          .Size = 11}};
  // Paragraph 1 is left without runs, so an empty paragraph between two others must survive the
  // trip.
  document.Paragraphs[2].Runs = {TRichRun{
      .Text = "under\tlined", .Underline = true, .FontName = "Times New Roman", .Size = 14}};
  std::string rtf = WriteRichText(document);
  EXPECT_TRUE(IsRichText(rtf));
  // The cast matters where char is signed: e9 would be negative and pass the comparison.
  for (char c : rtf) EXPECT_TRUE(static_cast<uint8_t>(c) < 0x80) << "non-ASCII byte written";
  TRtfReadResult back = ReadRichText(rtf);
  ASSERT_EQ(back.Error, "");
  ASSERT_EQ(back.Document.Paragraphs.size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    const auto& want = document.Paragraphs[p].Runs;
    const auto& got = back.Document.Paragraphs[p].Runs;
    ASSERT_EQ(got.size(), want.size()) << "paragraph " << p;
    for (size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r].Text, want[r].Text);
      EXPECT_TRUE(got[r].SameStyle(want[r])) << "paragraph " << p << " run " << r;
    }
  }
}

struct TBrokenCase {
  const char* Name;
  std::string Rtf;
  std::string PlainBeforeError;
};

TEST(RichTextTest, DamagedTextGivesWhatCameBeforeAndAnError) {
  // Each text starts well and then goes wrong in its own way; the words before the damage must
  // still come back.
  const TBrokenCase cases[] = {
      {"too deep", "{\\rtf1 ok" + std::string(200, '{') + "x", "ok"},
      {"bad hex", "{\\rtf1 a\\'zz b}", "a"},
      {"hex cut off", "{\\rtf1 a\\'4", "a"},
      {"word too long", "{\\rtf1 a\\" + std::string(100, 'q') + " b}", "a"},
      {"number too long", "{\\rtf1 a\\fs123456789012345 b}", "a"},
      {"unclosed", "{\\rtf1 abc", "abc"},
      {"backslash at the end", "{\\rtf1 abc\\", "abc"},
      {"closing too often", "{\\rtf1 abc}}}", "abc"},
  };
  for (const TBrokenCase& c : cases) {
    TRtfReadResult result = ReadRichText(c.Rtf);
    // Extra closing braces after the document has ended are the one case here that reads without
    // an error.
    if (std::string(c.Name) == "closing too often") {
      EXPECT_EQ(result.Error, "") << c.Name;
    } else {
      EXPECT_NE(result.Error, "") << c.Name;
    }
    EXPECT_EQ(result.Document.PlainText(), c.PlainBeforeError) << c.Name;
  }
}

TEST(RichTextTest, EveryByteChangedStillReads) {
  TRichDocument document = TRichDocument::FromPlainText("first line\r\nsecond \xe9 line");
  // Bold and a font name bring formatting into the written text, so the loop damages that as well
  // as the words.
  document.Paragraphs[0].Runs[0].Bold = true;
  document.Paragraphs[0].Runs[0].FontName = "Arial";
  std::string rtf = WriteRichText(document);
  for (size_t i = 0; i < rtf.size(); ++i) {
    // Braces, the backslash and the quote can change the structure, while x, 9 and the zero byte
    // alter words and numbers. Whether an error is reported is left open.
    for (char replacement : {'{', '}', '\\', '\'', 'x', '9', '\0'}) {
      std::string damaged = rtf;
      damaged[i] = replacement;
      TRtfReadResult result = ReadRichText(damaged);
      // Paragraph breaks read as CR LF: never more than two characters per byte read.
      EXPECT_LE(result.Document.PlainText().size(), 2 * damaged.size());
    }
  }
}

}  // namespace
