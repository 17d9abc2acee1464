/*
 * Runs TTextFile and its helper functions against real files in the fixture's directory. Reading
 * tests walk one file through mixed lines and numbers; writing and appending tests compare the
 * bytes on disk before and after Close, because the two modes differ in when text reaches the
 * file. The later tests put several writers on one file, first as two objects in this process and
 * then as two forked processes, and check that neither writer's text damages the other's.
 */
#include "general/text_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  // The throw must leave the object closed, since the same variable is used for the next open.
  EXPECT_FALSE(file.IsOpenForRead());

  // The lines end in a mix of CR LF and a lone LF, two start or end unevenly, and the last token
  // is no number, so one pass covers the line-break and error paths.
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
  // ReadReal stopped just before the first CR LF, so the rest of that line is empty; this call
  // moves past the break, and the next one returns the whole second line.
  EXPECT_EQ(file.ReadLine(), "");
  EXPECT_EQ(file.ReadLine(), "0 100 0.10");
  // Six numbers take up the third and fourth lines: 100 0 0.2 and 0 0 0. The number reads cross
  // line breaks by themselves.
  for (int i = 0; i < 6; ++i) file.ReadReal();
  EXPECT_FALSE(file.SeekEof());
  EXPECT_THROW(file.ReadInteger(), EInOutError) << "a malformed number";
  // The failed read before this one already consumed the "x", so nothing is left but the end of
  // the text.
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
  // Without Close nothing is committed, so the old content is still in place, and it becomes the
  // backup in the second half.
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
    // The message starts with the underlying error's own text, so only the part added after the
    // carriage return is compared.
    EXPECT_NE(e.Message().find("\rError in AssignWrite: " + File("no/such/dir/out.txt")),
              std::string::npos);
    EXPECT_EQ(e.Code(), 1);
  }
}

TEST_F(TextFileTest, WritersOfOneFileNeverMix) {
  // Occupies an obvious temporary name beforehand; the writers must work around this file and
  // leave its bytes alone.
  WriteFileBytes(File("out.txt.tmp"), "a file of the user's");
  TTextFile first;
  TTextFile second;
  // Both are open before either closes, so each needs a new file of its own. The target then holds
  // the text of whichever closed last.
  AssignWrite(first, File("out.txt"), false);
  AssignWrite(second, File("out.txt"), false);
  first.WriteLine("first");
  second.WriteLine("second");
  first.Close();
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "first\r\n");
  second.Close();
  EXPECT_EQ(ReadFileBytes(File("out.txt")), "second\r\n");
  EXPECT_EQ(ReadFileBytes(File("out.txt.tmp")), "a file of the user's");
  // With Backup false there is no ".bak" file, and the exact set also shows that no temporary file
  // is left behind.
  EXPECT_EQ(DirectoryEntries(dir_.path()), (std::set<std::string>{"out.txt", "out.txt.tmp"}));
}

TEST_F(TextFileTest, AppendAddsWholeLinesToTheEndCreatingTheFile) {
  TTextFile file;
  file.OpenAppend(File("phone_book.txt"));
  EXPECT_TRUE(file.IsOpenForAppend());
  EXPECT_FALSE(file.IsOpenForWrite());
  file.Write("Smith");
  file.Write("| ");
  EXPECT_EQ(ReadFileBytes(File("phone_book.txt")), "") << "an unfinished line waits";
  file.WriteLine("John");
  EXPECT_EQ(ReadFileBytes(File("phone_book.txt")), "Smith| John\r\n");
  file.Close();
  EXPECT_FALSE(file.IsOpenForAppend());

  file.OpenAppend(File("phone_book.txt"));
  file.WriteLine("Jones");
  file.Write("no line end");
  file.Close();  // adds the unfinished line as it stands
  EXPECT_EQ(ReadFileBytes(File("phone_book.txt")), "Smith| John\r\nJones\r\nno line end");

  {
    TTextFile dropped;
    dropped.OpenAppend(File("phone_book.txt"));
    // The previous Close left "no line end" unterminated, so this text begins with a line break to
    // finish that line before adding its own.
    dropped.WriteLine("\r\nkept");
    dropped.Write("half a line");
    // Destroyed without Close: the unfinished line is dropped, the finished one stays.
  }
  EXPECT_EQ(ReadFileBytes(File("phone_book.txt")),
            "Smith| John\r\nJones\r\nno line end\r\nkept\r\n");
  EXPECT_THROW(file.WriteLine("closed"), EInOutError);
  EXPECT_THROW(file.OpenAppend(File("no/such/dir/phone_book.txt")), EInOutError);
  // A failed open leaves the object closed, not in append mode.
  EXPECT_FALSE(file.IsOpenForAppend());
}

TEST_F(TextFileTest, AppendedLineIsWrittenWholeOrNotAtAll) {
  WriteFileBytes(File("log.txt"), "kept\r\n");
  TTextFile file;
  file.OpenAppend(File("log.txt"));
  {
    // Room for four more bytes: the system takes only the start of the long line.
    ScopedFileSizeLimit limit(10);
    // "kept" with its CR LF takes 6 of the 10 bytes allowed, so this line can only be written in
    // part, and that part has to be removed again. The "ok" line after it needs exactly the 4
    // bytes left, so it fits only if nothing of the failed line remains.
    EXPECT_THROW(file.WriteLine("a line too long for the disk"), EInOutError);
    EXPECT_EQ(ReadFileBytes(File("log.txt")), "kept\r\n");
    // The failed line is not carried along with the next one.
    file.WriteLine("ok");
  }
  file.Close();
  EXPECT_EQ(ReadFileBytes(File("log.txt")), "kept\r\nok\r\n");
}

// Two processes append to one file at the same time, each line in three writes. Every line
// must come out whole, on a line of its own, and each writer's lines in their order.
TEST_F(TextFileTest, AppendsOfTwoProcessesNeverMixTheirLines) {
  constexpr int kWriters = 2;
  constexpr int kLines = 150;
  // Builds the text from writer and number alone, so the parent can rebuild each expected line.
  // The tail varies from 1 to 2998 characters: N = 0 gives 1, N = 1 gives 38, N = 81 gives 2998
  // and N = 82 drops back to 35. Writer 0 fills with 'a' and writer 1 with 'b'.
  auto line_of = [](int Writer, int N) {
    return "writer " + std::to_string(Writer) + " line " + std::to_string(N) + " " +
           std::string(static_cast<std::size_t>(1 + (N * 37) % 3000),
                       static_cast<char>('a' + Writer));
  };
  const std::string name = File("shared.txt");
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child reports through its exit status, as a test failure recorded in its memory would
      // not reach the parent. It leaves by _exit so that it never runs on into the checks below or
      // the fixture's teardown.
      int status = 0;
      try {
        TTextFile file;
        file.OpenAppend(name);
        for (int n = 0; n < kLines; ++n) {
          const std::string line = line_of(writer, n);
          file.Write(line.substr(0, 6));
          file.Write(line.substr(6, 10));
          file.WriteLine(line.substr(16));
        }
        file.Close();
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string content = ReadFileBytes(name);
  std::vector<int> next(kWriters, 0);
  std::size_t pos = 0;
  int lines = 0;
  while (pos < content.size()) {
    const std::size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
    const std::string line = content.substr(pos, end - pos);
    // The writer's digit follows "writer " at index 7. A shorter line gives -1 and fails the range
    // check before it can index next.
    const int writer = line.size() > 7 ? line[7] - '0' : -1;
    ASSERT_TRUE(writer >= 0 && writer < kWriters) << "line " << lines << " is mixed";
    ASSERT_LT(next[writer], kLines);
    // Comparing with the next line expected of this writer checks wholeness and order at once; a
    // lost, repeated or swapped line fails here too.
    ASSERT_EQ(line, line_of(writer, next[writer])) << "line " << lines << " is mixed";
    ++next[writer];
    ++lines;
    pos = end + 2;
  }
  // No writer can pass 150 lines above, so a total of 300 means that both wrote all of theirs.
  EXPECT_EQ(lines, kWriters * kLines);
}

}  // namespace
}  // namespace general
