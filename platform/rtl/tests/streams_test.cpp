/*
 * Exercises the in-memory, string and file streams through their shared read, write, seek and copy
 * calls, mostly at the edges: short transfers, gaps, bad positions and refused opens. A stream
 * keeps one position that reads, writes and seeks move, so an expectation depends on the calls
 * before it in the same test. The file tests work in a temporary directory of their own and mostly
 * check the bytes on disk through separate helpers, so the result does not rest on the stream's
 * own reading.
 */
#include "platform/rtl/streams.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Allocates Count bytes and then cuts the string to what Read reports, so a short read shows as a
// shorter result and not as trailing zero bytes. Count must not be negative, since it becomes the
// size of the string.
std::string ReadString(TStream& Stream, int64_t Count) {
  std::string out(static_cast<size_t>(Count), '\0');
  out.resize(static_cast<size_t>(Stream.Read(out.data(), Count)));
  return out;
}

}  // namespace

TEST(TMemoryStreamTest, SeekReadWriteAndShortTransfers) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(stream.Seek(-2, soEnd), 4);
  EXPECT_EQ(ReadString(stream, 10), "ef");  // a short read returns what there is
  // The short read above stopped at the end, 6, so five back gives 1.
  EXPECT_EQ(stream.Seek(-5, soCurrent), 1);
  EXPECT_EQ(ReadString(stream, 2), "bc");
  stream.SetPosition(0);
  char buffer[8];
  stream.ReadBuffer(buffer, 6);
  try {
    // From 4 only two of the six bytes are left. Read would return 2 here, but ReadBuffer promises
    // the full count and has to raise.
    stream.SetPosition(4);
    stream.ReadBuffer(buffer, 3);
    ADD_FAILURE() << "short ReadBuffer did not raise";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }

  // Writing past the end fills the gap with zero bytes; reading there gives nothing.
  stream.SetPosition(8);
  stream.WriteBuffer("X", 1);
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 9),
            std::string("abcdef\0\0X", 9));
  stream.SetPosition(20);
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  // Setting a negative position is accepted; it shows only in the transfers, which then move
  // nothing in either direction.
  stream.SetPosition(-3);
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  EXPECT_EQ(stream.Write("Y", 1), 0);

  stream.SetPosition(5);
  stream.SetSize(3);  // the position follows a shrinking end
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
  // The position is 3 here, so the sum would pass the largest 64-bit value; the seek must raise
  // and not wrap round to a negative position.
  EXPECT_THROW(stream.Seek(INT64_MAX, soCurrent), EStreamError);
  EXPECT_THROW(stream.Seek(0, static_cast<TSeekOrigin>(7)), EStreamError);
}

TEST(TStreamTest, CopyFromCopiesWholeOrPartAndRefusesShortSources) {
  TStringStream source("0123456789");
  TMemoryStream whole;
  // Moved off the start on purpose: if a count of 0 did not rewind the source, only "789" would be
  // copied.
  source.SetPosition(7);
  EXPECT_EQ(whole.CopyFrom(source, 0), 10);  // 0: all of it, from the beginning
  EXPECT_EQ(std::string(static_cast<const char*>(whole.Memory()), 10), "0123456789");

  TStringStream part;
  source.SetPosition(2);
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(part.DataString(), "234");
  // The source stands at 5 with five bytes left, so a count of 20 cannot be met and raises; a
  // smaller count is not returned.
  EXPECT_THROW(part.CopyFrom(source, 20), EReadError);
}

TEST(TStringStreamTest, WritesInPlaceAndReadsStrings) {
  TStringStream stream("hello world");
  EXPECT_EQ(stream.ReadString(5), "hello");
  stream.SetPosition(6);
  stream.WriteString("W");
  // Overwriting keeps what follows.
  EXPECT_EQ(stream.DataString(), "hello World");
  stream.Seek(0, soEnd);
  stream.WriteString("!");
  EXPECT_EQ(stream.DataString(), "hello World!");
  // The text is twelve bytes long by now, so three remain from 9 and the request for 100 is cut to
  // them.
  stream.SetPosition(9);
  EXPECT_EQ(stream.ReadString(100), "ld!");
  stream.SetSize(5);
  EXPECT_EQ(stream.DataString(), "hello");
}

TEST(TFileStreamTest, CreatesWritesAndReadsBack) {
  testing_support::TempDir dir;
  std::string name = dir.file("data.bin");
  {
    TFileStream out(name, fmCreate);
    // The length is given by hand because the literal holds a zero byte at index 3, where a C
    // string would end.
    out.WriteBuffer("abc\0def", 7);
    EXPECT_EQ(out.Size(), 7);
    // The write left the position at 7; cutting the file to 5 pulls it back to the new end and
    // drops "ef".
    out.SetSize(5);
    EXPECT_EQ(out.Position(), 5);
  }
  EXPECT_EQ(ReadFileBytes(name), std::string("abc\0d", 5));
  TFileStream in(name, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(in.Seek(-2, soEnd), 3);
  EXPECT_EQ(ReadString(in, 10), std::string("\0d", 2));
  // A file opened for reading cannot be written: the transfer is short.
  try {
    in.WriteBuffer("x", 1);
    ADD_FAILURE() << "write to a read-only stream did not raise";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST(TFileStreamTest, OpenAndCreateFailuresNameTheFile) {
  testing_support::TempDir dir;
  std::string missing = dir.file("missing.txt");
  try {
    TFileStream s(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + missing);
  }
  // The parent directory does not exist, and creating a file does not make it.
  std::string bad_dir = dir.file("no_such_dir/new.txt");
  try {
    TFileStream s(bad_dir, fmCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + bad_dir);
  }
  EXPECT_THROW(TFileStream(dir.dir(), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.file("x"), 0x0007), EFOpenError);
}

TEST(TFileStreamTest, ShareModesDenyEachOther) {
  testing_support::TempDir dir;
  std::string name = dir.file("shared.txt");
  WriteFileBytes(name, "keep");
  struct Case {
    // Modes of two streams opened on one file in this order, the first still open when the second
    // is tried.
    uint16_t first;
    uint16_t second;
    bool second_opens;
  };
  // A clash needs both sides to ask for protection: fmShareDenyNone on either side lets the second
  // open through, even beside an exclusive holder. Two deny-write readers get along, while an
  // exclusive opener and a deny-write one clash in either order.
  const Case cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead, fmOpenRead, false},  // compatibility mode holds the file alone
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive, true},
  };
  for (const Case& c : cases) {
    // Closed at the end of each round, so the next row starts with the file released.
    TFileStream first(name, c.first);
    bool opened = true;
    try {
      TFileStream second(name, c.second);
    } catch (const EFOpenError&) {
      opened = false;
    }
    EXPECT_EQ(opened, c.second_opens) << std::hex << c.first << " then " << c.second;
  }
  // A create refused by another holder leaves the file's content alone.
  {
    TFileStream holder(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(name, fmCreate), EFCreateError);
  }
  EXPECT_EQ(ReadFileBytes(name), "keep");
}

TEST(TFileStreamTest, FindsAnExistingFileIgnoringCaseAndBackslashes) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "Sub");
  WriteFileBytes((dir.path() / "Sub" / "Settings.INI").string(), "x=1");
  TMemoryStream stream;
  stream.LoadFromFile(dir.dir() + "sub\\settings.ini");
  EXPECT_EQ(stream.Size(), 3);
  // Creating through another case rewrites the existing file rather than adding a second one.
  stream.SaveToFile(dir.dir() + "SUB\\SETTINGS.ini");
  EXPECT_EQ(ReadFileBytes((dir.path() / "Sub" / "Settings.INI").string()), "x=1");
  // The same three bytes were saved back, so the content check above could not notice a second
  // file beside the first; the number of entries does.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "Sub"),
                          std::filesystem::directory_iterator()),
            1);
}
