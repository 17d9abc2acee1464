#include "general/text_file.h"

#include <gtest/gtest.h>

#include "general/general_error.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

using TextFileTest = GeneralTest;

TEST_F(TextFileTest, OpenTextForRead) {
  TTextFile file;
  try {
    OpenTextForRead(file, File("missing.TXT"));
    FAIL();
  } catch (const EGeneralError& e) {
    EXPECT_EQ(e.Message(), "The file does not exist. File name: " + File("missing.TXT"));
    EXPECT_EQ(e.Code(), 1);
  }
  WriteFileBytes(File("empty.TXT"), "");
  EXPECT_THROW(OpenTextForRead(file, File("empty.TXT")), EGeneralError);
  EXPECT_FALSE(PathExists(File("empty.TXT"))) << "an empty file is deleted";
  EXPECT_FALSE(file.IsOpenForRead());

  WriteFileBytes(File("rates.TXT"), "5 0 10.00\r\n0 100 0.10\n100 0 0.2\r\n 0 0 0\r\nx");
  TFormatSettings comma_decimals = GetFormatSettings();
  comma_decimals.DecimalSeparator = ',';
  SetFormatSettings(comma_decimals);  // the files' numbers keep their "."
  ErrorFlag = false;
  ASSERT_TRUE(OpenTextForRead(file, File("rates.TXT")));
  EXPECT_FALSE(ErrorFlag);
  EXPECT_EQ(file.ReadInteger(), 5);
  EXPECT_EQ(file.ReadInteger(), 0);
  EXPECT_DOUBLE_EQ(file.ReadReal(), 10.0);
  EXPECT_EQ(file.ReadLine(), "");
  EXPECT_EQ(file.ReadLine(), "0 100 0.10");
  for (int i = 0; i < 6; ++i) file.ReadReal();
  EXPECT_FALSE(file.SeekEof());
  EXPECT_THROW(file.ReadInteger(), EInOutError) << "a malformed number";
  EXPECT_THROW(file.ReadInteger(), EInOutError) << "reading past the end";
  EXPECT_TRUE(file.Eof());
  CloseIfOpen(file);
  EXPECT_FALSE(file.IsOpenForRead());
}

TEST_F(TextFileTest, AssignWriteReplacesOnlyWhenClosed) {
  WriteFileBytes(File("out.txt"), "old\r\n");
  {
    TTextFile file;
    ASSERT_TRUE(AssignWrite(file, File("out.txt"), true));
    file.WriteLine("half");
    // Destroyed without Close: the write was not finished.
  }
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "old\r\n");
  EXPECT_FALSE(PathExists(File("out.txt.tmp")));

  TTextFile file;
  AssignWrite(file, File("out.txt"), true);
  file.WriteLine("new");
  file.Close();
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "new\r\n");
  EXPECT_EQ(ReadFileBytes(File("out.bak")), "old\r\n");

  try {
    AssignWrite(file, File("no/such/dir/out.txt"), false);
    FAIL();
  } catch (const EGeneralError& e) {
    EXPECT_NE(e.Message().find("\rError in AssignWrite: " + File("no/such/dir/out.txt")),
              std::string::npos);
    EXPECT_EQ(e.Code(), 1);
  }
}

TEST_F(TextFileTest, WritersOfOneFileNeverMix) {
  WriteFileBytes(File("out.txt.tmp"), "a file of the user's");
  TTextFile first;
  TTextFile second;
  AssignWrite(first, File("out.txt"), false);
  AssignWrite(second, File("out.txt"), false);
  first.WriteLine("first");
  second.WriteLine("second");
  first.Close();
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "first\r\n");
  second.Close();
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "second\r\n");
  EXPECT_EQ(ReadFileBytes(File("out.txt.tmp")), "a file of the user's");
  EXPECT_EQ(DirectoryEntries(dir_.path()), (std::set<std::string>{"out.txt", "out.txt.tmp"}));
}

}  // namespace
}  // namespace general
