/*
 * Drives the in-memory file object and the one over an operating system file through the same
 * calls: create or open for a numbered handle, seek, then read or write at that handle's position.
 * The memory tests share one open file and mostly go through ReadAt and WriteAt, which seek first
 * and so move the handle's position. The physical tests work in a temporary directory. There,
 * helper processes show what another process is granted, and fault plans make an open fail with a
 * chosen error.
 */
#include "tablestore/storage/base_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::kHelperGranted;
using testing_support::kHelperRefused;
using ::testing_support::ReadFileBytes;
using testing_support::RunHelper;
using testing_support::THelperProcess;
using testing_support::TScopedFaultPlan;
using ::testing_support::WriteFileBytes;

// The fixture is built anew for each test, so SetUp's handle is 1 and the next open gives 2; the
// tests rely on these numbers.
class MemoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_.SetName("Memory\\t.dat");
    handle_ = file_.CreateFile();
    ASSERT_EQ(handle_, 1);
  }

  // The result shrinks to the count Read reports, so a comparison with a shorter string also
  // checks where the data ends.
  std::string ReadAt(int64_t Position, int32_t Count) {
    std::string bytes(static_cast<size_t>(Count), '\0');
    file_.Seek(handle_, kSeekFromStart, Position);
    bytes.resize(static_cast<size_t>(file_.Read(handle_, bytes.data(), Count)));
    return bytes;
  }
  // A failed assertion in here leaves only this helper; the calling test runs on.
  void WriteAt(int64_t Position, const std::string& Bytes) {
    file_.Seek(handle_, kSeekFromStart, Position);
    ASSERT_EQ(file_.Write(handle_, Bytes.data(), static_cast<int32_t>(Bytes.size())),
              static_cast<int32_t>(Bytes.size()));
  }

  // Declared before the file, which is bound to it: members are destroyed in reverse order, so the
  // file goes first.
  TDataEngine engine_;
  TMemoryFile file_{engine_};
  int32_t handle_ = 0;
};

TEST_F(MemoryFileTest, AWriteAcrossABlockBoundarySpansTwoBlocks) {
  // Six bytes fill block 0 up to 65535 and four go to block 1. The size is 65530 + 10 = 65540, the
  // capacity two blocks of 65536.
  WriteAt(65530, "0123456789");
  EXPECT_EQ(file_.Capacity(), 131072);
  EXPECT_EQ(file_.GetSize(), 65540);
  EXPECT_EQ(ReadAt(65530, 6), "012345") << "the end of block 0";
  EXPECT_EQ(ReadAt(65536, 4), "6789") << "the start of block 1";
  // From 65528 to the size are 12 bytes of the 20 asked for: two that were never written, read as
  // zeros, and the ten digits.
  EXPECT_EQ(ReadAt(65528, 20), std::string(2, '\0') + "0123456789") << "a read stops at the size";
  EXPECT_EQ(file_.Seek(handle_, kSeekFromCurrent, 0), 65540);
}

TEST_F(MemoryFileTest, ReadsStopAtTheSize) {
  WriteAt(0, std::string(100, 'x'));
  file_.Seek(handle_, kSeekFromStart, 60);
  char buffer[100];
  EXPECT_EQ(file_.Read(handle_, buffer, 100), 40);
  EXPECT_EQ(file_.Seek(handle_, kSeekFromCurrent, 0), 100) << "the position stops at the size";
  EXPECT_EQ(file_.Read(handle_, buffer, 100), 0);
  EXPECT_EQ(file_.Seek(handle_, kSeekFromEnd, 0), 100);
  // The refusal is looked for in the transfers that follow, not in the seek.
  file_.Seek(handle_, kSeekFromStart, -5);
  EXPECT_EQ(file_.Read(handle_, buffer, 10), 0) << "a negative position reads nothing";
  EXPECT_LT(file_.Write(handle_, buffer, 10), 0) << "nor can it be written";
  EXPECT_EQ(file_.GetSize(), 100);
}

TEST_F(MemoryFileTest, TruncationFreesTheBlocksOnlyAtZero) {
  // 70000 bytes take two blocks, 65536 and 4464 bytes, hence the capacity of 131072 below.
  WriteAt(0, std::string(70000, 'x'));
  file_.Seek(handle_, kSeekFromStart, 10);
  // A write of no bytes cuts the file at the handle's position, here 10.
  EXPECT_EQ(file_.Write(handle_, nullptr, 0), 0);
  EXPECT_EQ(file_.GetSize(), 10);
  EXPECT_EQ(file_.Capacity(), 131072) << "a cut elsewhere keeps the blocks";

  // Growing again past the cut shows zeros, never the bytes that were cut away.
  WriteAt(69990, "end");
  // Bytes 10 and 11, and those at 65000 below, held x before the cut and lie in a block that was
  // kept, so the zeros must come from clearing and not from a new block.
  EXPECT_EQ(ReadAt(0, 12), std::string(10, 'x') + std::string(2, '\0'));
  EXPECT_EQ(ReadAt(65000, 4), std::string(4, '\0'));

  file_.Seek(handle_, kSeekFromStart, 0);
  EXPECT_EQ(file_.Write(handle_, nullptr, 0), 0);
  EXPECT_EQ(file_.Capacity(), 0) << "a cut to 0 frees every block";
  EXPECT_EQ(ReadAt(0, 10), "");
}

TEST_F(MemoryFileTest, PositionsBeyondTheirRangeAreRefused) {
  WriteAt(0, "abc");
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* What;
    int64_t Position;
    int32_t Count;
  };
  // The first write would end at 2147483642 + 10, past the 32-bit limit. The second one's end does
  // not even fit in 64 bits, so a check that simply added position and count would overflow. The
  // third writes nothing, yet a cut there would set a size beyond the limit.
  const std::vector<Case> cases = {
      {"a write ending past 2^31", std::numeric_limits<int32_t>::max() - 5, 10},
      {"a write at the last position", kMost - 5, 10},
      {"a cut at the last position", kMost, 0},
  };
  for (const Case& c : cases) {
    file_.Seek(handle_, kSeekFromStart, c.Position);
    EXPECT_LT(file_.Write(handle_, "0123456789", c.Count), 0) << c.What;
    EXPECT_EQ(file_.GetSize(), 3) << c.What;
  }
  // Standing at 10 in a file of 3 bytes is allowed; it is 10 + kMost that cannot be represented,
  // and that move answers -1.
  file_.Seek(handle_, kSeekFromStart, 10);
  EXPECT_EQ(file_.Seek(handle_, kSeekFromCurrent, kMost), -1);
  EXPECT_EQ(file_.Seek(handle_, kSeekFromCurrent, 0), 10) << "a refused move leaves the position";
  EXPECT_EQ(ReadAt(0, 3), "abc");
}

TEST_F(MemoryFileTest, FreeingTheBlocksEmptiesTheFile) {
  WriteAt(0, std::string(70000, 'x'));
  // Dropping the blocks must bring the size down as well, or the size would promise bytes that
  // have no block behind them.
  file_.SetCapacity(0);
  EXPECT_EQ(file_.Capacity(), 0);
  EXPECT_EQ(file_.GetSize(), 0);
  EXPECT_EQ(ReadAt(100, 10), "") << "nothing is read from blocks that are gone";
  // The file stays usable: a block is taken again, and the five bytes before the new one read as
  // zeros, not as the old x.
  WriteAt(5, "y");
  EXPECT_EQ(ReadAt(0, 6), std::string(5, '\0') + "y");
}

TEST_F(MemoryFileTest, UnknownHandlesChangeNothing) {
  WriteAt(0, "abc");
  char buffer[3];
  // An unknown handle answers 0, where a bad position gives a negative result for a write.
  EXPECT_EQ(file_.Read(99, buffer, 3), 0);
  EXPECT_EQ(file_.Write(99, "xyz", 3), 0);
  EXPECT_EQ(file_.Seek(99, kSeekFromStart, 1), 0);
  file_.CloseHandle(99);
  EXPECT_EQ(file_.OpenCount(), 1);
  EXPECT_EQ(ReadAt(0, 3), "abc");
}

TEST_F(MemoryFileTest, HandlesHaveTheirOwnPositionsAndNumbersAreNeverReused) {
  const int32_t second = file_.OpenFile();
  EXPECT_EQ(second, 2);
  WriteAt(0, "abcdef");
  // Moving the second handle leaves the first at 6, where WriteAt left it.
  file_.Seek(second, kSeekFromStart, 4);
  char c = 0;
  EXPECT_EQ(file_.Read(second, &c, 1), 1);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(file_.Seek(handle_, kSeekFromCurrent, 0), 6);
  file_.CloseHandle(handle_);
  // Handle 1 is free again, but the new one is 3, so a stale number can never reach somebody
  // else's handle. Handles 2 and 3 are now open.
  EXPECT_EQ(file_.OpenFile(), 3);
  EXPECT_EQ(file_.OpenCount(), 2);
}

TEST_F(MemoryFileTest, RegionLocks) {
  // Bytes 100 to 109 of an empty file: a lock needs no data under it.
  ASSERT_TRUE(file_.LockRegion(100, 10));
  struct Case {
    int64_t Offset;
    int64_t Length;
    bool Granted;
  };
  const std::vector<Case> cases = {
      {95, 10, false},  // overlaps the start
      {100, 1, false},  // starts at the same byte
      {105, 1, false},  // inside
      {90, 10, true},   // ends just before
      {110, 5, true},   // starts just after
      {0, 0, false},    // nothing to lock
      {-1, 5, false},
  };
  // The loop gives nothing back, so 90 to 99 and 110 to 114 stay locked after it.
  for (const Case& c : cases)
    EXPECT_EQ(file_.LockRegion(c.Offset, c.Length), c.Granted) << c.Offset << " " << c.Length;
  // Naming one byte releases all ten; the lock of the full region that follows would be refused
  // otherwise.
  EXPECT_TRUE(file_.UnlockRegion(100, 1)) << "the length is not compared";
  EXPECT_TRUE(file_.LockRegion(100, 10));
  EXPECT_FALSE(file_.UnlockRegion(101, 9)) << "only a region's start releases it";
}

TEST_F(MemoryFileTest, RegionsAreUnlockedTogether) {
  for (const int64_t at : {100, 110, 120}) ASSERT_TRUE(file_.LockRegion(at, 5)) << at;
  // No range at all, a range that was never locked, and one region named twice. The last two also
  // name held regions, which a release done range by range would already have let go.
  const std::vector<std::vector<TOsRange>> refused = {
      {}, {{100, 5}, {105, 5}}, {{100, 5}, {120, 5}, {100, 5}}};
  for (const auto& ranges : refused) EXPECT_FALSE(file_.UnlockRegions(ranges)) << ranges.size();
  for (const int64_t at : {100, 110, 120})
    EXPECT_FALSE(file_.LockRegion(at, 1)) << at << ": nothing released by a refusal";
  const std::vector<TOsRange> outer = {{100, 5}, {120, 5}};
  EXPECT_TRUE(file_.UnlockRegions(outer));
  EXPECT_TRUE(file_.LockRegion(100, 5));
  EXPECT_TRUE(file_.LockRegion(120, 5));
  EXPECT_FALSE(file_.LockRegion(110, 1)) << "the region between stays";
}

TEST_F(MemoryFileTest, PartOfARegionIsUnlocked) {
  ASSERT_TRUE(file_.LockRegion(100, 10));
  ASSERT_TRUE(file_.LockRegion(110, 10));
  // In turn: a part that starts before the region, one that runs across two neighbouring regions,
  // one that nobody locked, and an empty one.
  for (const TOsRange& refused : std::vector<TOsRange>{{95, 10}, {105, 10}, {120, 1}, {100, 0}}) {
    EXPECT_FALSE(file_.UnlockRegionPart(refused.Offset, refused.Length))
        << refused.Offset << " " << refused.Length;
  }
  // Freeing 103 to 106 splits the region into 100 to 102 and 107 to 109, which are then released
  // under their own starts.
  ASSERT_TRUE(file_.UnlockRegionPart(103, 4));
  EXPECT_TRUE(file_.LockRegion(103, 4)) << "the part is free";
  EXPECT_FALSE(file_.LockRegion(102, 1)) << "the bytes before it stay locked";
  EXPECT_FALSE(file_.LockRegion(107, 1)) << "and those after it";
  EXPECT_TRUE(file_.UnlockRegion(100, 3)) << "each side a region of its own";
  EXPECT_TRUE(file_.UnlockRegion(107, 3));
  EXPECT_TRUE(file_.UnlockRegionPart(110, 10)) << "the whole region";
  EXPECT_TRUE(file_.LockRegion(110, 10));
}

class PhysicalFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return dir_.file(Name); }
  std::unique_ptr<TPhysicalFile> FileNamed(const std::string& Name) {
    auto file = std::make_unique<TPhysicalFile>(engine_);
    file->SetName(Path(Name));
    return file;
  }

  TDataEngine engine_;
  ::testing_support::TempDir dir_;
};

TEST_F(PhysicalFileTest, HandlesShareOneOperatingSystemHandle) {
  WriteFileBytes(Path("a.dat"), "0123456789");
  auto file = FileNamed("a.dat");
  EXPECT_EQ(file->OpenFile(), 1);
  const TOsFileHandle shared = file->OsHandle();
  EXPECT_EQ(file->OpenFile(), 2);
  EXPECT_EQ(file->OsHandle(), shared);
  EXPECT_EQ(file->Seek(1, kSeekFromEnd, 0), 10);
  EXPECT_EQ(file->GetSize(), 10);
  file->CloseHandle(1);
  EXPECT_EQ(file->OsHandle(), shared) << "closing 1 leaves the file open";
  // One handle is still open, so the other process is refused; it is granted the same open once
  // handle 2 is closed too.
  EXPECT_EQ(RunHelper({"open", Path("a.dat"), "1"}), kHelperRefused);
  file->CloseHandle(2);
  EXPECT_EQ(file->OsHandle(), kOsInvalidFileHandle);
  EXPECT_EQ(RunHelper({"open", Path("a.dat"), "1"}), kHelperGranted);
}

TEST_F(PhysicalFileTest, ReadOnlyByAttributeAndByRefusal) {
  WriteFileBytes(Path("ro.dat"), "x");
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  auto byAttribute = FileNamed("ro.dat");
  EXPECT_GT(byAttribute->OpenFile(), 0);
  EXPECT_TRUE(byAttribute->ReadOnly());
  EXPECT_TRUE(byAttribute->ReadOnlyByAttribute());

  // Writing refused for another reason than the attribute: the file is opened for reading.
  WriteFileBytes(Path("rw.dat"), "x");
  auto byRefusal = FileNamed("rw.dat");
  {
    // The file's mode allows writing, so the refusal comes from the plan alone. The block ends the
    // plan before the checks.
    TScopedFaultPlan plan(TOsFaultPlan{0, true, EACCES, osfoOpen});
    EXPECT_GT(byRefusal->OpenFile(), 0);
  }
  EXPECT_TRUE(byRefusal->ReadOnly());
  EXPECT_FALSE(byRefusal->ReadOnlyByAttribute());
  EXPECT_EQ(byRefusal->Write(1, "y", 1), -1);

  auto missing = FileNamed("missing.dat");
  // A failed open answers a negative code where a handle would be, and counts no open.
  EXPECT_EQ(missing->OpenFile(), -11010);
  EXPECT_EQ(missing->OpenCount(), 0);
}

// Only a refusal of writing lets a file open for reading; any other failure of the open is
// the open's failure, so that no writer takes a file it cannot write for a writable one.
TEST_F(PhysicalFileTest, OnlyARefusalOfWritingFallsBackToReading) {
  struct TCase {
    int Error;
    bool OpensForReading;
  };
  const TCase cases[] = {
      {EACCES, true}, {EPERM, true}, {EROFS, true}, {EIO, false}, {EMFILE, false}, {ENOMEM, false},
  };
  WriteFileBytes(Path("f.dat"), "x");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    auto file = FileNamed("f.dat");
    int32_t handle = 0;
    {
      TScopedFaultPlan plan(TOsFaultPlan{0, true, c.Error, osfoOpen});
      handle = file->OpenFile();
    }
    if (c.OpensForReading) {
      EXPECT_GT(handle, 0);
      EXPECT_TRUE(file->ReadOnly());
      // Closed so that the next case starts without this one's hold on the file.
      file->CloseHandle(handle);
    } else {
      // The failure must leave the object as if it had never been opened, read-only flag included.
      EXPECT_LT(handle, 0);
      EXPECT_EQ(file->OpenCount(), 0);
      EXPECT_EQ(file->OsHandle(), kOsInvalidFileHandle);
      EXPECT_FALSE(file->ReadOnly());
    }
  }
}

TEST_F(PhysicalFileTest, CreatingReplacesAFileNobodyHasOpen) {
  WriteFileBytes(Path("c.dat"), "old content");
  auto file = FileNamed("c.dat");
  EXPECT_EQ(file->CreateFile(), 1);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(file->Write(1, "new", 3), 3);
  file->CloseHandle(1);
  EXPECT_EQ(ReadFileBytes(Path("c.dat")), "new");
}

TEST_F(PhysicalFileTest, CreateNewRefusesAnExistingFile) {
  WriteFileBytes(Path("store.lck"), "list");
  // The file on disk has its name in lower case, so the refusal also shows that an existing file
  // is found whatever the case of its letters.
  auto file = FileNamed("STORE.LCK");
  file->SetCreateNew(true);
  EXPECT_EQ(file->CreateFile(), -11013);
  EXPECT_EQ(ReadFileBytes(Path("store.lck")), "list");
  auto fresh = FileNamed("new.lck");
  fresh->SetCreateNew(true);
  EXPECT_EQ(fresh->CreateFile(), 1);
}

// Another process holding the file open keeps it whole: creating, truncating, deleting and
// renaming it are refused with 11013.
TEST_F(PhysicalFileTest, AFileOpenInAnotherProcessIsNotReplacedCutDeletedOrRenamed) {
  WriteFileBytes(Path("held.dat"), "content");
  THelperProcess other({"hold-lock", Path("held.dat"), "0", "1"});
  // Waits until the other process has the file; the attempts below would race with its start
  // otherwise.
  ASSERT_EQ(other.ReadLine(), "ready");

  auto creator = FileNamed("held.dat");
  EXPECT_EQ(creator->CreateFile(), -11013);
  auto file = FileNamed("held.dat");
  // Opening is granted, as the file is shared; what is refused is the cut that follows.
  ASSERT_EQ(file->OpenFile(), 1);
  file->Seek(1, kSeekFromStart, 2);
  EXPECT_EQ(file->Write(1, nullptr, 0), -11013);
  file->CloseHandle(1);
  EXPECT_EQ(file->Delete(), -11013);
  EXPECT_EQ(file->Rename(Path("moved.dat")), -11013);
  EXPECT_EQ(ReadFileBytes(Path("held.dat")), "content");

  other.Release();
  // The other process must have ended, and its hold with it, before the file counts as open here
  // alone.
  EXPECT_EQ(other.Wait(), kHelperGranted);
  // Handle 2, as numbering goes on after a close.
  ASSERT_EQ(file->OpenFile(), 2);
  file->Seek(2, kSeekFromStart, 2);
  EXPECT_EQ(file->Write(2, nullptr, 0), 0) << "alone, the file can be cut";
  file->CloseHandle(2);
  EXPECT_EQ(ReadFileBytes(Path("held.dat")), "co");
}

TEST_F(PhysicalFileTest, RegionLocksAreHeldAgainstOtherProcesses) {
  WriteFileBytes(Path("l.dat"), "");
  auto file = FileNamed("l.dat");
  ASSERT_EQ(file->OpenFile(), 1);
  EXPECT_TRUE(file->LockRegion(1000, 10));
  EXPECT_FALSE(file->LockRegion(1005, 1));
  EXPECT_EQ(RunHelper({"lock", Path("l.dat"), "1005", "1"}), kHelperRefused);
  // The region is 1000 to 1009, so 1010 is the first byte another process can have.
  EXPECT_EQ(RunHelper({"lock", Path("l.dat"), "1010", "1"}), kHelperGranted);
  EXPECT_TRUE(file->UnlockRegion(1000, 10));
  EXPECT_EQ(RunHelper({"lock", Path("l.dat"), "1005", "1"}), kHelperGranted);
}

}  // namespace
}  // namespace tablestore
