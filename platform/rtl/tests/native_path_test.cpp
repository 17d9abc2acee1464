#include "platform/rtl/native_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/rtl/testing/temp_dir.h"

TEST(NativePathTest, CodePageConversionRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(AnsiToUtf8("Caf\xe9 \x80"), "Caf\xc3\xa9 \xe2\x82\xac");
}

TEST(NativePathTest, Utf8TheCodePageLacksGetsAStandIn) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"\xc5\x82\xc3\xb3\x64\xc5\xba",
       "l\xf3"
       "dz"},                 // Polish letters: accents dropped
      {"\xe4\xb8\xad", "?"},  // no stand-in
      {"a\xff"
       "b",
       "a?b"},             // not UTF-8
      {"\xc3", "?"},       // cut short
      {"\xc0\xaf", "??"},  // over-long form
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(NativePathTest, ExistingPartsAreFoundIgnoringCase) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Data" / "Caf\xc3\xa9");
  std::ofstream((dir.path() / "Data" / "Caf\xc3\xa9" / "Store.LCK").string()) << "x";
  std::string root = dir.path().string();
  EXPECT_EQ(NativeFileName(root + "\\data\\CAF\xc9\\store.lck"),
            root + "/Data/Caf\xc3\xa9/Store.LCK");
  // A new file under an existing folder keeps its own name.
  EXPECT_EQ(NativeFileName(root + "\\DATA\\New.txt"), root + "/Data/New.txt");
  // Below a missing folder nothing is looked up.
  EXPECT_EQ(NativeFileName(root + "/missing/DATA"), root + "/missing/DATA");
}

TEST(NativePathTest, NamesTheCodePageCannotHoldNeverMatch) {
  testing_support::TempDir dir;
  const std::string root = dir.path().string();
  // "łodz.txt" and the folder "Łodz" would read as "lodz" with stand-in letters.
  std::ofstream(root + "/\xc5\x82odz.txt") << "other";
  std::filesystem::create_directories(root + "/\xc5\x81odz");
  EXPECT_EQ(NativeFileName(root + "\\LODZ.TXT"), root + "/LODZ.TXT");
  EXPECT_EQ(NativeFileName(root + "\\lodz\\a.txt"), root + "/lodz/a.txt");
  // An entry the code page holds is still found, beside one it cannot hold.
  std::ofstream(root + "/Lodz.txt") << "this";
  EXPECT_EQ(NativeFileName(root + "\\LODZ.TXT"), root + "/Lodz.txt");
  // A name that is not UTF-8 at all never matches either.
  std::ofstream(root + "/caf\xe9.txt") << "latin-1";
  EXPECT_EQ(NativeFileName(root + "\\CAF?.TXT"), root + "/CAF?.TXT");
}
