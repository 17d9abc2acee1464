/*
 * Exercises TEngineFile on disk files in a temporary directory and on memory files, with several
 * tests running the same steps on both kinds. Raised turns an engine error into its code and table
 * name, so the tests compare plain values: 9217 for a failed read, 9218 for a failed write, 11010
 * for a file that is missing and 11013 for one that can't be had as asked. The later tests cover
 * locks seen through several handles, the fall back to read-only, copies to and from other files,
 * and CreateNewFile.
 */
#include "tablestore/storage/engine_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using testing_support::PatternBytes;
using ::testing_support::ReadFileBytes;
using testing_support::TEngineScope;
using testing_support::TScopedFaultPlan;
using ::testing_support::WriteFileBytes;

// The engine error Action raises: its code and the name in its message's table context.
template <typename TAction>
std::pair<int32_t, std::string> Raised(TAction&& Action) {
  // Only engine errors are turned into a result; another exception type passes through and fails
  // the test. A pair of 0 and an empty name means that Action raised nothing.
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    return {e.ErrorCode(), e.TableName()};
  }
  return {0, ""};
}

class EngineFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return dir_.file(Name); }
  // Only sets the kind and the name; opening or creating is left to the test. For "f.dat" a memory
  // file is called "Memory\f.dat", and a disk file gets its full path in the temporary directory.
  void Name(TEngineFile& File, const std::string& Name, bool InMemory = false) {
    File.SetInMemory(InMemory);
    File.SetFileName(InMemory ? "Memory\\" + Name : Path(Name));
  }
  // Creates the file, holding "0123456789", with its position at Position.
  void CreateDigits(TEngineFile& File, const std::string& Name, bool InMemory, int64_t Position) {
    // The parameter Name hides the method of the same name, hence the explicit this.
    this->Name(File, Name, InMemory);
    File.CreateFile();
    File.Write("0123456789", 10);
    File.Seek(kSeekFromStart, Position);
  }

  // The files are locals of the test bodies, so they are gone before these members. Members are
  // then destroyed in reverse order: the directory first, the engine scope last.
  TEngineScope engine_;
  ::testing_support::TempDir dir_;
};

TEST_F(EngineFileTest, OpenReadWriteAndTruncate) {
  for (bool inMemory : {false, true}) {
    TEngineFile file;
    Name(file, "f.dat", inMemory);
    EXPECT_EQ(Raised([&] { file.Open(); }), std::make_pair(11010, file.FileName())) << inMemory;
    file.CreateFile();
    EXPECT_TRUE(file.Opened());
    file.Write("0123456789", 10);
    EXPECT_EQ(file.Seek(kSeekFromStart, 4), 4);
    EXPECT_EQ(file.GetSize(), 10);
    EXPECT_EQ(file.Seek(kSeekFromCurrent, 0), 4) << "GetSize keeps the position";
    char bytes[10] = {};
    // From position 4 only 6 of the 10 bytes asked for are left. With false as the last argument a
    // short read is an error; with true, as below, the count that was read is returned.
    EXPECT_EQ(Raised([&] { file.Read(bytes, 10, false); }).first, 9217) << "a short read";
    EXPECT_EQ(Raised([&] { file.Read(bytes, -1, true); }).first, 9217) << "a negative count";
    EXPECT_EQ(Raised([&] { file.Write(bytes, -1); }).first, 9218) << "a negative count";
    // Sets the position anew, so that the count expected next does not depend on where the failed
    // calls left it.
    file.Seek(kSeekFromStart, 4);
    EXPECT_EQ(file.Read(bytes, 10, true), 6);
    file.Seek(kSeekFromStart, 3);
    // A write of zero bytes ends the file at the current position: after the seek to 3, the ten
    // bytes shrink to three.
    file.Write(nullptr, 0);
    EXPECT_EQ(file.GetSize(), 3);
    file.Flush();
    file.Close();
    EXPECT_FALSE(file.Opened());
    EXPECT_EQ(file.Handle(), 0);
    EXPECT_EQ(Raised([&] { file.Read(bytes, 1, true); }).first, 9217) << "closed";
    EXPECT_EQ(Raised([&] { file.Write(bytes, 1); }).first, 9218) << "closed";
    EXPECT_TRUE(file.Exists());
    file.Delete();
    EXPECT_FALSE(file.Exists());
  }
}

// A write journal reads the old bytes of a file between the writes of a flush: the read must
// leave the position where the next write expects it, end short only at the end of the file,
// and raise when the system fails it.
TEST_F(EngineFileTest, ReadAtKeepingPositionLeavesThePositionAlone) {
  for (bool inMemory : {false, true}) {
    TEngineFile file;
    CreateDigits(file, "k.dat", inMemory, 7);
    char bytes[8] = {};
    EXPECT_EQ(file.ReadAtKeepingPosition(2, bytes, 3), 3) << inMemory;
    EXPECT_EQ(std::string(bytes, 3), "234") << inMemory;
    EXPECT_EQ(file.Seek(kSeekFromCurrent, 0), 7) << inMemory;
    EXPECT_EQ(file.ReadAtKeepingPosition(6, bytes, 8), 4) << "short at the end: " << inMemory;
    EXPECT_EQ(std::string(bytes, 4), "6789") << inMemory;
    // Position 7 must have survived both reads. The two bytes replace '7' and '8', so the tail
    // "6789" becomes "6ab9"; had the position moved to the end, the file would have grown instead.
    file.Write("ab", 2);
    EXPECT_EQ(file.ReadAtKeepingPosition(6, bytes, 8), 4) << inMemory;
    EXPECT_EQ(std::string(bytes, 4), "6ab9") << "the write went where the position was";
    if (!inMemory) {
      // Makes the system's read fail with EIO. Memory files are left out because the plan works on
      // operating system calls. The inner block ends the plan before the file is closed.
      TScopedFaultPlan plan(TOsFaultPlan{0, true, EIO, osfoRead});
      EXPECT_EQ(Raised([&] { file.ReadAtKeepingPosition(0, bytes, 1); }).first, 9217);
    }
    file.Close();
  }
}

// The table files read and write units and headers at their offsets: each transfer goes where it
// is told, leaves the position alone, and raises when it comes up short; a write of nothing
// still ends the file there.
TEST_F(EngineFileTest, ReadAtAndWriteAtGoWhereTheyAreTold) {
  for (bool inMemory : {false, true}) {
    TEngineFile file;
    CreateDigits(file, "p.dat", inMemory, 3);
    file.WriteAt(6, "ab", 2);
    // Starts two bytes past the end at 10, so the file grows to 13 and the gap at 10 and 11 reads
    // as zeros.
    file.WriteAt(12, "z", 1);
    char bytes[16] = {};
    EXPECT_EQ(file.ReadAt(5, bytes, 3, false), 3) << inMemory;
    EXPECT_EQ(std::string(bytes, 3), "5ab") << inMemory;
    EXPECT_EQ(file.Seek(kSeekFromCurrent, 0), 3) << inMemory;
    // Goes to position 3, which the two WriteAt calls left alone, and replaces the '3'. The
    // content is now "012+45ab89", two zero bytes and "z".
    file.Write("+", 1);
    EXPECT_EQ(file.ReadAt(0, bytes, 16, true), 13) << inMemory;
    // The zeros are added as a counted string because a literal would end at the first of them.
    EXPECT_EQ(std::string(bytes, 13), std::string("012+45ab89") + std::string(2, '\0') + "z")
        << inMemory;
    // From offset 10 only 3 of the 4 bytes exist, so a read that insists on the full count raises.
    EXPECT_EQ(Raised([&] { file.ReadAt(10, bytes, 4, false); }).first, 9217) << inMemory;
    EXPECT_EQ(Raised([&] { file.WriteAt(0, bytes, -1); }).first, 9218) << inMemory;
    file.WriteAt(4, nullptr, 0);
    EXPECT_EQ(file.GetSize(), 4) << inMemory;
    if (!inMemory) {
      TScopedFaultPlan plan(TOsFaultPlan{0, true, EIO, osfoWrite});
      EXPECT_EQ(Raised([&] { file.WriteAt(0, "x", 1); }).first, 9218);
    }
    file.Close();
  }
}

TEST_F(EngineFileTest, TwoHandlesShareRegionLocksButNotPositions) {
  WriteFileBytes(Path("s.dat"), "abcdef");
  TEngineFile first;
  TEngineFile second;
  Name(first, "s.dat");
  Name(second, "s.dat");
  first.Open();
  second.Open();
  // Two opens of one path share one underlying file object, while each gets a handle number of its
  // own.
  EXPECT_EQ(first.File(), second.File());
  EXPECT_EQ(second.Handle(), first.Handle() + 1);
  EXPECT_TRUE(first.LockRegion(true, 100, 1));
  EXPECT_FALSE(second.LockRegion(true, 100, 1)) << "the locks belong to the shared file";
  // The region was taken through first, yet second can give it back: the lock is held by the
  // shared file and not by a handle.
  EXPECT_TRUE(second.LockRegion(false, 100, 1));

  second.SetExclusive(true);
  TEngineFile third;
  Name(third, "s.dat");
  // Exclusive use is refused while the other two have the file open. The error names the file, and
  // third stays closed, so its LockRegion returns false instead of raising.
  third.SetExclusive(true);
  EXPECT_EQ(Raised([&] { third.Open(); }), std::make_pair(11013, third.FileName()));
  EXPECT_FALSE(third.LockRegion(true, 0, 1)) << "nothing open";
}

TEST_F(EngineFileTest, ReadOnlyIsReportedWhenWritingIsRefused) {
  WriteFileBytes(Path("r.dat"), "x");
  TEngineFile file;
  Name(file, "r.dat");
  {
    // Refuses an open with EACCES. Open does not raise but leaves the file open for reading, so
    // ReadOnly is true while ReadOnlyAttribute, which is about the file itself, stays false.
    TScopedFaultPlan plan(TOsFaultPlan{0, true, EACCES, osfoOpen});
    file.Open();
  }
  EXPECT_TRUE(file.ReadOnly());
  EXPECT_FALSE(file.ReadOnlyAttribute());
  EXPECT_EQ(Raised([&] { file.Write("y", 1); }).first, 9218);
}

TEST_F(EngineFileTest, CopiesRaiseWithTheFilesName) {
  TEngineFile file;
  Name(file, "c.dat");
  file.CreateFile();
  const std::string bytes = PatternBytes(1000);
  file.Write(bytes.data(), 1000);
  file.CopyToFile(Path("c.dbk"), 3, nullptr, 0);
  // Empties the file before copying back, so that the size of 1000 can only come from the backup.
  file.Seek(kSeekFromStart, 0);
  file.Write(nullptr, 0);
  file.CopyFromFile(Path("c.dbk"), nullptr, 0);
  EXPECT_EQ(file.GetSize(), 1000);
  // The missing file is none.dbk, but the error names the file that was to receive the copy.
  EXPECT_EQ(Raised([&] { file.CopyFromFile(Path("none.dbk"), nullptr, 0); }),
            std::make_pair(11010, file.FileName()));

  // A backup stream with this file in it, then restored into a memory file.
  TEngineFile stream;
  Name(stream, "backup.str");
  stream.CreateFile();
  file.CopyToOpenFile(stream, 0, nullptr, 0, kCopyWholeFile);
  TEngineFile restored;
  Name(restored, "r.dat", true);
  restored.CreateFile();
  // The copy calls work from the stream's current position, so it is set back to the start before
  // each of them.
  stream.Seek(kSeekFromStart, 0);
  restored.CopyFromOpenFile(stream, 1000, nullptr, 0);
  EXPECT_EQ(restored.GetSize(), 1000);
  stream.Seek(kSeekFromStart, 0);
  restored.SkipInOpenFile(stream, 1000);
  EXPECT_EQ(stream.Seek(kSeekFromCurrent, 0), 1000);
  stream.Seek(kSeekFromStart, 0);
  // Only 1000 bytes were copied into the stream, so asking for 2000 runs out of data and is
  // reported as a read error.
  EXPECT_EQ(Raised([&] { restored.CopyFromOpenFile(stream, 2000, nullptr, 0); }).first, 9217);
}

// An existing file is refused with 11013 and its bytes stay as they were. The same call succeeds
// once the file is deleted.
TEST_F(EngineFileTest, CreateNewFileKeepsAnExistingFile) {
  WriteFileBytes(Path("store.lck"), "slots");
  TEngineFile lock;
  Name(lock, "store.lck");
  lock.SetHidden(true);
  EXPECT_EQ(Raised([&] { lock.CreateNewFile(); }).first, 11013);
  EXPECT_EQ(ReadFileBytes(Path("store.lck")), "slots");
  lock.Delete();
  lock.CreateNewFile();
  EXPECT_TRUE(lock.Opened());
}

}  // namespace
}  // namespace tablestore
