// The buffer cache of table files, on a small unit file: appending, read-ahead both ways, runs of
// writes, the list of modified units, transactions, trimming, limits, short reads, change detection
// and failed writes.
#include "tablestore/storage/buffered_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/unit_areas.h"

namespace tablestore {
namespace buffered_file_test {
namespace {

using ::testing_support::ReadFileBytes;
using testing_support::TEngineScope;
using testing_support::TOperationCounter;
using testing_support::TScopedFaultPlan;
using ::testing_support::WriteFileBytes;

constexpr int32_t kHeaderSize = 512;

class TestSession : public IDataSession {
 public:
  void SetLocalAccess(bool) override {}
  bool GetForceBufferFlush() const override { return ForceFlush; }
  bool GetStrictChangeDetection() const override { return Strict; }
  bool ForceFlush = false;
  bool Strict = false;
};

class TestDirectory : public IDataDirectory {
 public:
  std::string GetDirectory() const override { return "/db/"; }
  IDataSession* GetSession() const override { return const_cast<TestSession*>(&Session); }
  std::string GetDatabaseName() const override { return "/db"; }
  void GetTableNames(TStrings&) const override {}
  bool IsMemoryDatabase() const override { return false; }
  TestSession Session;
};

// A write journal that keeps nothing: what matters is that the table has one.
class TestJournal : public IWriteJournal {
 public:
  void BeforeWrite(TBufferedFile&, int64_t, const void*, int32_t) override {}
};

// A table whose transaction, written, remote, journal and encryption states the test sets.
class TestTable : public testing_support::FakeTable {
 public:
  TestTable() : FakeTable("Orders", 0) {}
  IDataDirectory* GetDatabase() const override { return const_cast<TestDirectory*>(&Directory); }
  std::string GetDatabaseName() const override { return "/db"; }
  bool InTransaction() const override { return Transaction; }
  bool GetWritten() const override { return Written; }
  void SetWritten(bool Value) override { Written = Value; }
  bool IsRemote() const override { return Remote; }
  IWriteJournal* GetWriteJournal() const override {
    return Journaled ? const_cast<TestJournal*>(&Journal) : nullptr;
  }
  bool IsEncrypted() const override { return Encrypted; }

  TestDirectory Directory;
  TestJournal Journal;
  bool Transaction = false;
  bool Written = false;
  bool Remote = false;
  bool Journaled = false;
  bool Encrypted = false;
};

class TestCursor : public IDataCursor {
 public:
  int CompareKeys(const void*, const void*, int32_t) override { return 0; }
  bool CheckForChangesStrict() override {
    ++ChangeChecks;
    return Changed;
  }
  void DoLogMessage(const std::string&) override {}
  int32_t GetReadAheadCount(int32_t Limit, int32_t) override { return std::min(Limit, ReadAhead); }
  int32_t GetBlobReadAheadCount() override { return 1; }
  int32_t ReadBlockParam(void*, int32_t) override { return 0; }

  int32_t ReadAhead = 1;
  bool Changed = false;
  int32_t ChangeChecks = 0;
};

// Image bytes that a unit refuses to load, as a damaged page or block is refused.
constexpr char kRefusedImage = '!';

// A unit that takes its image and then refuses it when it starts with kRefusedImage, as a unit
// kind that checks what it loaded does. When its file says so, it takes lower-case letters as
// upper-case ones, so that it renders otherwise than it was read, as an index page whose entries
// were packed another way than the cache packs them.
class TestUnit : public TBuffer {
 public:
  using TBuffer::TBuffer;
  void LoadFromDisk(const void* Image) override;
};

// A file of fixed-size units behind a 512-byte header whose first 4 bytes hold the next unit
// number; its cache limits follow the engine's data-file settings, and it reads ahead as far as
// half its cache, as the data file does.
class TestUnitFile : public TBufferedFile {
 public:
  TestUnitFile(IDataTable& Table, uint16_t Size)
      : TBufferedFile(Table, {.AllocationStep = 64,
                              .PoolCapacity = 4,
                              .CacheGrowStep = 4,
                              .FirstUnitOffset = kHeaderSize}),
        unitSize_(Size) {}

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TestUnit>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseFileError(STORE_FILECORRUPT); }
  void CheckFileLimit() override {
    if (LastUnit() >= MaxUnits) RaiseFileError(STORE_TABLEFULL);
  }
  void IncUnitCount() override { SetNext(Next() + 1); }
  int32_t MaxBufferCount() override {
    const TEngineSettings& settings = DataEngine()->Settings;
    return BufferCountFor(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount);
  }
  int32_t MaxReadAhead() override { return std::max(1, CacheLimit() / 2); }
  uint16_t UnitSize() override { return unitSize_; }
  int32_t LastUnit() override { return Next() - 1; }
  int32_t ChangeCounter() override { return 0; }
  int32_t ReadAheadCount(IDataCursor* Cursor, uint8_t Direction) override {
    return Cursor->GetReadAheadCount(ReadAheadLimit(), Direction);
  }
  void ReadHeader() override {
    EnterFile();
    Seek(kSeekFromStart, 0);
    Read(header_.data(), kHeaderSize, false);
    LeaveFile();
  }
  bool WriteHeader(bool) override { return false; }
  void HeaderChanged() override {}
  void VerifyStructure() override {}
  bool VerifyAndRepair(IDataCursor*, bool) override { return true; }
  bool RefreshHeader() override { return false; }
  void Open() override {
    TBufferedFile::Open();
    ReadHeader();
    ResetStatistics();
  }

  bool RendersOldBytes() const override { return RendersOld; }

  int32_t MaxUnits = 1000000;
  bool RendersOld = false;
  bool UpperOnLoad = false;

 private:
  int32_t Next() const { return ReadLE<int32_t>(header_.data()); }
  void SetNext(int32_t Value) { WriteLE<int32_t>(header_.data(), Value); }

  uint16_t unitSize_;
  std::array<uint8_t, kHeaderSize> header_{};
};

void TestUnit::LoadFromDisk(const void* Image) {
  TBuffer::LoadFromDisk(Image);
  if (*static_cast<const char*>(Image) == kRefusedImage) Owner().RaiseBuffersCorrupt();
  if (!static_cast<TestUnitFile&>(Owner()).UpperOnLoad) return;
  uint8_t* bytes = Data();
  for (int32_t i = 0; i < DataSize(); ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<uint8_t>(bytes[i] - 'a' + 'A');
  }
}

constexpr uint16_t kUnitSize = 16;

std::string UnitBytes(char C) {
  return std::string(kUnitSize, C);
}

// Unit n of the files made here holds the byte 'A' + n - 1.
char UnitChar(int32_t Unit) {
  return static_cast<char>('A' + Unit - 1);
}

class BufferedFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.file("units.dat"); }

  // A file of Count units on disk whose header may claim another count, opened; unit n holds
  // UnitChar(n), or its lower-case letter when Lower.
  void MakeFile(int32_t Count, int32_t Claimed = -1, bool Lower = false) {
    std::string bytes(kHeaderSize, '\0');
    WriteLE<int32_t>(bytes.data(), (Claimed < 0 ? Count : Claimed) + 1);
    for (int32_t unit = 1; unit <= Count; ++unit) {
      bytes += UnitBytes(static_cast<char>(UnitChar(unit) + (Lower ? 'a' - 'A' : 0)));
    }
    WriteFileBytes(Path(), bytes);
    file_.SetFileName(Path());
    file_.Open();
  }
  // The unit, pinned while the test looks at it, then released.
  std::string Unit(int32_t Number, bool ReadAhead = false, uint8_t Direction = kReadAheadNone) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_.GetBuffer(&cursor_, 0, Number, ReadAhead, Direction, buffer));
    if (buffer == nullptr) return std::string();
    EXPECT_EQ(buffer->UnitNumber(), Number);
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), kUnitSize);
    file_.ReleaseBuffer(buffer);
    return bytes;
  }
  void Change(int32_t Number, char C) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, Number, false, kReadAheadNone, buffer));
    buffer->SetData(UnitBytes(C).data());
    file_.ReleaseBuffer(buffer);
  }
  // Another user writes the unit on disk.
  void WriteOnDisk(int32_t Number, char C) {
    file_.Seek(kSeekFromStart, kHeaderSize + (Number - 1) * kUnitSize);
    file_.Write(UnitBytes(C).data(), kUnitSize);
  }
  std::string OnDisk(int32_t Number) const {
    return ReadFileBytes(Path()).substr(kHeaderSize + (Number - 1) * kUnitSize, kUnitSize);
  }
  std::vector<int32_t> Cached() const {
    std::vector<int32_t> units = file_.RecentUnits();
    std::sort(units.begin(), units.end());
    return units;
  }
  // The engine error of Action: its code, the table and the database it names.
  template <typename TAction>
  std::tuple<int32_t, std::string, std::string> Raised(TAction&& Action) {
    try {
      Action();
    } catch (const EStoreEngineError& e) {
      return {e.ErrorCode(), e.TableName(), e.DatabaseName()};
    }
    return {0, "", ""};
  }
  void LimitCacheTo(int32_t Units) {
    DataEngine()->Settings.MaxTableDataBufferSize = Units * kUnitSize;
    file_.ResetStatistics();
  }

  TEngineScope engine_;
  ::testing_support::TempDir dir_;
  TestTable table_;
  TestCursor cursor_;
  TestUnitFile file_{table_, kUnitSize};
};

TEST_F(BufferedFileTest, TheUnitAfterTheLastIsMadeWithoutTouchingTheDisk) {
  MakeFile(5);
  {
    TOperationCounter io(osfoRead | osfoWrite | osfoSetEnd);
    EXPECT_EQ(Unit(6), std::string(kUnitSize, '\0'));
    EXPECT_EQ(io.Count(), 0);
  }
  EXPECT_EQ(file_.LastUnit(), 6) << "counted at once";
  EXPECT_EQ(file_.Statistics().CacheHits, 1);
  EXPECT_EQ(ReadFileBytes(Path()).size(), size_t(kHeaderSize + 5 * kUnitSize));
  Change(6, 'z');
  EXPECT_TRUE(file_.FlushBuffers());
  EXPECT_EQ(OnDisk(6), UnitBytes('z')) << "the file grows when the unit is written";
  EXPECT_EQ(file_.GetPhysicalSize(), kHeaderSize + 6 * kUnitSize);

  file_.MaxUnits = 6;
  EXPECT_EQ(std::get<0>(Raised([&] { Unit(7); })), 9479);
}

TEST_F(BufferedFileTest, AUnitStillCachedPastAShrunkEndIsMadeAnewAsTheNextUnit) {
  // Units 4 and 5 are cached, one of them changed, when the header comes back counting three:
  // each is the next unit in turn, cleared, cached once, and written with its new bytes only.
  MakeFile(5);
  Unit(4);
  Change(5, 'm');
  std::string bytes = ReadFileBytes(Path());
  WriteLE<int32_t>(bytes.data(), 4);
  WriteFileBytes(Path(), bytes);
  file_.ReadHeader();
  for (const int32_t unit : {4, 5}) {
    EXPECT_EQ(Unit(unit), std::string(kUnitSize, '\0')) << unit;
    EXPECT_EQ(file_.CachedCount(), 2) << unit;
    EXPECT_EQ(file_.RecentUnits().front(), unit);
    EXPECT_EQ(file_.CachedBuffer(unit)->UnitNumber(), unit);
  }
  EXPECT_EQ(Cached(), (std::vector<int32_t>{4, 5}));
  Change(5, 'n');
  EXPECT_TRUE(file_.FlushBuffers());
  EXPECT_EQ(OnDisk(4), UnitBytes(UnitChar(4))) << "a cleared unit is not written";
  EXPECT_EQ(OnDisk(5), UnitBytes('n'));
}

TEST_F(BufferedFileTest, ReadAheadFetchesNeighboursInOneReadAndReturnsTheUnitAtTheFront) {
  struct Case {
    uint8_t Direction;
    std::vector<int32_t> Units;
  };
  for (const Case& c : {Case{kReadAheadForward, {10, 11, 12, 13, 14}},
                        Case{kReadAheadBackward, {6, 7, 8, 9, 10}}}) {
    MakeFile(20);
    cursor_.ReadAhead = 5;
    const int64_t bytesBefore = file_.Statistics().BytesRead;
    EXPECT_EQ(Unit(10, true, c.Direction), UnitBytes(UnitChar(10)));
    EXPECT_EQ(Cached(), c.Units);
    EXPECT_EQ(file_.RecentUnits().front(), 10);
    EXPECT_EQ(file_.Statistics().DiskReads, 1);
    EXPECT_EQ(file_.Statistics().BytesRead - bytesBefore, 5 * kUnitSize);
    for (int32_t unit : c.Units) EXPECT_EQ(Unit(unit), UnitBytes(UnitChar(unit)));
    EXPECT_EQ(file_.Statistics().DiskReads, 1) << "the neighbours come from the cache";
    file_.Close();
  }
}

TEST_F(BufferedFileTest, ReadAheadStopsAtTheEndsOfTheUnits) {
  MakeFile(20);
  cursor_.ReadAhead = 5;
  Unit(3, true, kReadAheadBackward);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3})) << "never into the header";
  EXPECT_EQ(file_.Statistics().BytesRead, 3 * kUnitSize);
  Unit(19, true, kReadAheadForward);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 19, 20}));
}

TEST_F(BufferedFileTest, ReadAheadKeepsChangedUnitsAndRefreshesCleanOnes) {
  struct Case {
    uint8_t Direction;
    int32_t Changed;
    int32_t Clean;
  };
  for (const Case& c : {Case{kReadAheadForward, 12, 13}, Case{kReadAheadBackward, 8, 7}}) {
    MakeFile(20);
    Change(c.Changed, 'm');
    Unit(c.Clean);
    // Another user wrote both units on disk.
    for (int32_t unit : {c.Changed, c.Clean}) WriteOnDisk(unit, 'd');
    cursor_.ReadAhead = 5;
    Unit(10, true, c.Direction);
    EXPECT_EQ(file_.Statistics().DiskReads, 3) << "one read each";
    EXPECT_EQ(Unit(c.Changed), UnitBytes('m'));
    EXPECT_TRUE(file_.CachedBuffer(c.Changed)->Modified());
    EXPECT_EQ(Unit(c.Clean), UnitBytes('d'));
    file_.Close();
  }
}

TEST_F(BufferedFileTest, AUnitWhoseImageIsRefusedStaysOutOfTheCache) {
  MakeFile(20);
  Unit(12);
  Change(13, 'm');
  WriteOnDisk(5, kRefusedImage);
  WriteOnDisk(12, kRefusedImage);

  EXPECT_EQ(std::get<0>(Raised([&] { Unit(5); })), 8962);
  EXPECT_EQ(file_.CachedBuffer(5), nullptr) << "refused again on the next request";
  // Forward from 10: unit 14 is loaded, the changed 13 kept, the cached 12 reloaded and refused.
  cursor_.ReadAhead = 5;
  EXPECT_EQ(std::get<0>(Raised([&] { Unit(10, true, kReadAheadForward); })), 8962);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{13})) << "only the changed unit stays";
  EXPECT_TRUE(file_.CachedBuffer(13)->Modified());

  WriteOnDisk(5, 'e');
  WriteOnDisk(12, 'l');
  EXPECT_EQ(Unit(5), UnitBytes('e'));
  EXPECT_EQ(Unit(10, true, kReadAheadForward), UnitBytes(UnitChar(10)));
  EXPECT_EQ(Unit(12), UnitBytes('l'));
  EXPECT_EQ(Unit(13), UnitBytes('m'));
}

// A flush writes each run of consecutive changed units at once, and runs a small gap apart (up to
// 512 bytes: 32 of these units) in one write that holds the disk's bytes of the gap, read once
// for it: a unit in the gap that is changed but pinned stays changed, its old bytes on disk,
// for a later flush; units appended past the file's end are read from nowhere. Runs farther apart
// are written apart, with nothing read.
TEST_F(BufferedFileTest, FlushingWritesRunsAndTheSmallGapsBetweenThemAtOnce) {
  const struct {
    const char* Name;
    int32_t Units;
    std::vector<int32_t> Changed;
    int32_t Pinned;  // a changed unit held by a caller during the flush, 0 for none
    int64_t Reads;
    int64_t Writes;
  } cases[] = {
      {"one run", 10, {3, 4, 5}, 0, 0, 1},
      {"one run changed last unit first", 10, {5, 4, 3}, 0, 0, 1},
      {"runs a few units apart", 10, {9, 4, 3, 5}, 0, 1, 1},
      {"runs changed from the end of the file back", 10, {9, 5, 4, 3}, 0, 1, 1},
      {"a gap of 32 units", 40, {2, 35}, 0, 1, 1},
      {"a gap of 33 units", 40, {2, 36}, 0, 0, 2},
      {"a pinned change in the gap", 10, {3, 9}, 6, 1, 1},
      {"units appended after a gap", 10, {8, 11, 12}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(c.Units);
    for (int32_t unit : c.Changed) Change(unit, 'w');
    TBuffer* pinned = nullptr;
    if (c.Pinned != 0) {
      ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, c.Pinned, false, kReadAheadNone, pinned));
      pinned->SetData(UnitBytes('p').data());
    }
    {
      // One counter counts at a time: the flush's reads are its calls less its writes.
      const int32_t writesBefore = file_.Statistics().DiskWrites;
      TOperationCounter calls(osfoRead | osfoWrite);
      EXPECT_TRUE(file_.FlushBuffers());
      EXPECT_EQ(file_.Statistics().DiskWrites - writesBefore, c.Writes);
      EXPECT_EQ(calls.Count(), c.Reads + c.Writes);
    }
    EXPECT_TRUE(table_.Written);
    const int32_t last = std::max(c.Units, *std::max_element(c.Changed.begin(), c.Changed.end()));
    for (int32_t unit = 1; unit <= last; ++unit) {
      const bool changed = std::find(c.Changed.begin(), c.Changed.end(), unit) != c.Changed.end();
      EXPECT_EQ(OnDisk(unit), changed ? UnitBytes('w') : UnitBytes(UnitChar(unit))) << unit;
      if (changed) EXPECT_FALSE(file_.CachedBuffer(unit)->Modified()) << unit;
    }
    if (pinned != nullptr) {
      EXPECT_TRUE(pinned->Modified());
      file_.ReleaseBuffer(pinned);
      EXPECT_TRUE(file_.FlushBuffers());
      EXPECT_EQ(OnDisk(c.Pinned), UnitBytes('p'));
    }
    EXPECT_FALSE(file_.FlushBuffers()) << "nothing left to write";
  }
}

// A unit a flush wrote from the image it rendered beforehand (as a commit does, for its journal)
// is known on disk: its next write writes only from the first byte that differs to the last,
// and nothing when none differs. Bytes put on disk behind the file's back show what was written.
TEST_F(BufferedFileTest, AWriteOverKnownBytesWritesOnlyFromTheFirstChangeToTheLast) {
  const struct {
    const char* Name;
    std::string Unit2;
    std::string OnDisk;
    int64_t Writes;
  } cases[] = {
      {"one byte changed", "wwwwwwwXwwwwwwww", "FwwwwwwXwwwwwwwF", 1},
      {"two bytes apart", "wwXwwwwwwwwwXwww", "FwXwwwwwwwwwXwwF", 1},
      {"every byte", "XXXXXXXXXXXXXXXX", "XXXXXXXXXXXXXXXX", 1},
      {"no byte", "wwwwwwwwwwwwwwww", "FwwwwwwwwwwwwwwF", 0},
  };
  const auto renderAndFlush = [this] {
    file_.RenderPendingRuns(file_.GetPhysicalSize(), [](int64_t, const uint8_t*, int64_t) {});
    return file_.FlushBuffers();
  };
  const int64_t unit2 = kHeaderSize + kUnitSize;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(4);
    Change(2, 'w');
    Change(3, 'w');
    EXPECT_TRUE(renderAndFlush());
    ASSERT_NE(file_.DiskBytesAt(unit2).Bytes, nullptr);
    // Its first and last bytes change on disk, unknown to the file.
    std::string bytes = ReadFileBytes(Path());
    bytes[unit2] = 'F';
    bytes[unit2 + kUnitSize - 1] = 'F';
    WriteFileBytes(Path(), bytes);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 2, false, kReadAheadNone, buffer));
    buffer->SetData(c.Unit2.data());
    file_.ReleaseBuffer(buffer);
    {
      TOperationCounter writes(osfoWrite);
      EXPECT_TRUE(renderAndFlush());
      EXPECT_EQ(writes.Count(), c.Writes);
    }
    EXPECT_EQ(OnDisk(2), c.OnDisk);
    EXPECT_EQ(OnDisk(3), UnitBytes('w'));
    EXPECT_FALSE(file_.CachedBuffer(2)->Modified());
  }
}

// A run rendered for the next flush whose old bytes are then read back whole (as a commit's
// journal reads what it keeps) is known on disk: the flush writes only from its first changed
// byte to its last. A read of part of it, or one made before the rendering, tells nothing, and
// the run is written whole. Bytes put on disk behind the file's back after the read show what
// was written.
TEST_F(BufferedFileTest, ARenderedRunReadBackWholeIsWrittenOnlyWhereItChanged) {
  const struct {
    const char* Name;
    bool ReadBeforeRendering;
    int32_t ReadCount;
    std::string OnDisk;
  } cases[] = {
      {"read back whole", false, kUnitSize, "FBBBBBBXBBBBBBBF"},
      {"a part read back", false, kUnitSize - 1, "BBBBBBBXBBBBBBBB"},
      {"read before the rendering", true, kUnitSize, "BBBBBBBXBBBBBBBB"},
  };
  const int64_t unit2 = kHeaderSize + kUnitSize;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(4);
    std::string changed = UnitBytes(UnitChar(2));
    changed[7] = 'X';
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 2, false, kReadAheadNone, buffer));
    buffer->SetData(changed.data());
    file_.ReleaseBuffer(buffer);
    std::string read(kUnitSize, '\0');
    if (c.ReadBeforeRendering) file_.ReadAt(unit2, read.data(), c.ReadCount, true);
    file_.RenderPendingRuns(file_.GetPhysicalSize(), [](int64_t, const uint8_t*, int64_t) {});
    if (!c.ReadBeforeRendering) file_.ReadAt(unit2, read.data(), c.ReadCount, true);
    std::string bytes = ReadFileBytes(Path());
    bytes[unit2] = 'F';
    bytes[unit2 + kUnitSize - 1] = 'F';
    WriteFileBytes(Path(), bytes);
    EXPECT_TRUE(file_.FlushBuffers());
    EXPECT_EQ(OnDisk(2), c.OnDisk);
    EXPECT_EQ(OnDisk(3), UnitBytes(UnitChar(3)));
  }
}

// The file knows the disk bytes of the units it wrote last, not of every unit it ever wrote: a
// long run of commits, each writing a unit of its own beside one they all write (as a page on the
// path of every insert), keeps the images of the recent ones and of the one written each time
// while each unit stays cached; those of the units written long ago are forgotten.
TEST_F(BufferedFileTest, TheFileKnowsTheDiskBytesOfTheUnitsItWroteLastOnly) {
  constexpr int32_t kUnits = 160;
  constexpr int32_t kEveryTime = kUnits;
  MakeFile(kUnits);
  const auto renderAndFlush = [this] {
    file_.RenderPendingRuns(file_.GetPhysicalSize(), [](int64_t, const uint8_t*, int64_t) {});
    return file_.FlushBuffers();
  };
  const auto known = [this](int32_t Unit) {
    return file_.DiskBytesAt(kHeaderSize + int64_t{Unit - 1} * kUnitSize).Bytes != nullptr;
  };
  // Units 1 to kUnits - 2, one a flush; kUnits - 1 is left alone, so that no run joins a unit
  // of its own to the one written each time.
  for (int32_t unit = 1; unit <= kUnits - 2; ++unit) {
    Change(kEveryTime, unit % 2 == 0 ? 'x' : 'y');
    Change(unit, 'w');
    ASSERT_TRUE(renderAndFlush());
  }
  ASSERT_EQ(Cached().size(), static_cast<size_t>(kUnits - 1)) << "every unit written is cached";
  EXPECT_TRUE(known(kEveryTime));
  EXPECT_TRUE(known(kUnits - 2)) << "the last written";
  EXPECT_FALSE(known(1)) << "written long ago";

  Change(1, 'v');
  ASSERT_TRUE(renderAndFlush());
  EXPECT_EQ(OnDisk(1), UnitBytes('v'));
  EXPECT_TRUE(known(1)) << "known again once written";
  EXPECT_EQ(OnDisk(kEveryTime), UnitBytes('x'));
}

// A flush writes the units listed as modified rather than looking at every cached one: a unit
// must be written however it came to be changed again after it was written, evicted, discarded
// or pooled, and a unit written must stay clean.
// A unit about to change whose disk bytes the file does not know takes them from its render, so
// that a write journal need not read them back: only while the disk holds that render (the cache
// wrote the unit, or read it and found that it renders as it was read, and nothing changed the
// unit or its bytes on disk since), for a kind whose units' old bytes are rendered, while the
// table has a write journal and is not encrypted. What the file then knows is what the disk holds.
TEST_F(BufferedFileTest, AUnitAboutToChangeIsKnownOnDiskFromItsRenderOnlyWhileTheDiskHoldsIt) {
  const int64_t unit2 = kHeaderSize + kUnitSize;
  struct TCase {
    const char* Name;
    // Unit 2 cached by a read of the file as made (lower-case there when UpperOnLoad), else by a
    // write of the cache.
    bool Read;
    // Done after the unit is cached, before it changes.
    std::function<void()> Then;
    bool Known;
    bool Journaled = true;
    bool Encrypted = false;
    bool RendersOld = true;
    bool UpperOnLoad = false;
  };
  const auto nothing = [] {};
  const TCase cases[] = {
      {"read, rendering as read", true, nothing, true},
      {"read, rendering otherwise", true, nothing, false, true, false, true, true},
      {"written by the cache", false, nothing, true},
      {"written by the cache, then changed", false, [this] { Change(2, 'x'); }, false},
      {"written by the cache, then written over by another write of the file", false,
       [this, unit2] { file_.WriteAt(unit2 + 3, "z", 1); }, false},
      {"written by the cache, then the file cut inside it", false,
       [this, unit2] { file_.WriteAt(unit2 + 5, nullptr, 0); }, false},
      {"written by the cache, then the file's knowledge of its disk forgotten", false,
       [this] { file_.ForgetDiskImages(); }, false},
      {"read again after another user wrote it", true,
       [this] {
         WriteOnDisk(2, 'Q');
         file_.ClearBuffers();
         Unit(2);
       },
       true},
      {"read while the table had no write journal", true, [this] { table_.Journaled = true; },
       false, false},
      {"no write journal", false, nothing, false, false},
      {"an encrypted table", false, nothing, false, true, true},
      {"a kind whose old bytes are not rendered", true, nothing, false, true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    table_.Journaled = c.Journaled;
    table_.Encrypted = c.Encrypted;
    file_.RendersOld = c.RendersOld;
    file_.UpperOnLoad = c.UpperOnLoad;
    MakeFile(4, -1, c.UpperOnLoad);
    if (c.Read) {
      Unit(2);
    } else {
      Change(2, 'w');
      EXPECT_TRUE(file_.FlushBuffers());
    }
    c.Then();
    ASSERT_EQ(file_.DiskBytesAt(unit2).Bytes, nullptr) << "known before the change";
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 2, false, kReadAheadNone, buffer));
    file_.KnowImageBeforeChange(*buffer);
    file_.ReleaseBuffer(buffer);
    const TBufferedFile::TKnownBytes known = file_.DiskBytesAt(unit2);
    EXPECT_EQ(known.Bytes != nullptr && known.Length >= kUnitSize, c.Known);
    if (known.Bytes != nullptr && known.Length >= kUnitSize) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(known.Bytes), kUnitSize), OnDisk(2));
    }
  }
  table_.Journaled = false;
  table_.Encrypted = false;
}

TEST_F(BufferedFileTest, EveryUnitChangedSinceTheLastFlushIsWrittenByTheNext) {
  const struct {
    const char* Name;
    std::function<void()> ChangeAgain;
  } cases[] = {
      {"changed again after its write",
       [this] {
         EXPECT_FALSE(file_.FlushBuffers());
         Change(3, 'n');
       }},
      {"discarded while changed, then changed anew",
       [this] {
         Change(3, 'd');
         Change(4, 'd');
         file_.ClearBuffers();
         for (int32_t unit : {5, 6}) Unit(unit);
         Change(3, 'n');
       }},
      {"given the image of a changed working buffer",
       [this] {
         std::unique_ptr<TBuffer> working = file_.AllocBuffer(0);
         working->SetData(UnitBytes('n').data());
         working->SetUnitNumber(3);
         TBuffer* cached = nullptr;
         ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 3, false, kReadAheadNone, cached));
         cached->Assign(*working);
         file_.ReleaseBuffer(cached);
         file_.FreeBuffer(working);
       }},
      {"evicted, read again and changed",
       [this] {
         LimitCacheTo(2);
         for (int32_t unit : {5, 6, 7}) Unit(unit);
         ASSERT_EQ(file_.CachedBuffer(3), nullptr);
         Change(3, 'n');
       }},
  };
  // The eviction case comes last: it leaves the cache limited.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(10);
    Change(3, 'w');
    Change(8, 'w');
    EXPECT_TRUE(file_.FlushBuffers());
    c.ChangeAgain();
    EXPECT_EQ(file_.PendingWriteRanges(),
              (std::vector<std::pair<int64_t, int64_t>>{{kHeaderSize + 2 * kUnitSize, kUnitSize}}));
    EXPECT_TRUE(file_.FlushBuffers());
    EXPECT_EQ(OnDisk(3), UnitBytes('n'));
    EXPECT_EQ(OnDisk(4), UnitBytes(UnitChar(4))) << "a discarded change stays unwritten";
    EXPECT_EQ(OnDisk(8), UnitBytes('w'));
    EXPECT_FALSE(file_.FlushBuffers()) << "nothing left to write";
    EXPECT_TRUE(file_.PendingWriteRanges().empty());
  }
}

// The list of changed units keeps a unit written by a flush until the next flush passes it; a
// unit evicted meanwhile leaves the list from wherever it stands in it, and the units changed
// after that (in new, recycled or listed buffers) are all written by the next flush, and only
// they.
TEST_F(BufferedFileTest, AUnitLeavingTheListOfChangesAnywhereLeavesTheRestWhole) {
  const struct {
    const char* Name;
    // Changed and written first (the last one changed heads the list).
    std::vector<int32_t> Written;
    // Then evicted, in this order.
    std::vector<int32_t> Evicted;
    // Then changed.
    std::vector<int32_t> Changed;
  } cases[] = {
      {"the first of the list", {2, 5, 8}, {8}, {3, 8, 9, 5}},
      {"one in the middle", {2, 5, 8}, {5}, {3, 5, 9, 8}},
      {"the last of the list", {2, 5, 8}, {2}, {3, 2, 9, 5}},
      {"the only one", {5}, {5}, {3, 5, 9}},
      {"all of them, last first", {2, 5, 8}, {2, 5, 8}, {3, 2, 9}},
      {"all of them, first first", {2, 5, 8}, {8, 5, 2}, {3, 8, 9}},
  };
  const auto has = [](const std::vector<int32_t>& Units, int32_t Unit) {
    return std::find(Units.begin(), Units.end(), Unit) != Units.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(12);
    LimitCacheTo(100);
    for (const int32_t unit : c.Written) Change(unit, 'w');
    EXPECT_TRUE(file_.FlushBuffers());
    // Each read of another unit into a full cache evicts the least recently used unit: the
    // units to evict are made that, in their order.
    for (const int32_t unit : c.Evicted) Unit(unit);
    for (const int32_t unit : c.Written) {
      if (!has(c.Evicted, unit)) Unit(unit);
    }
    LimitCacheTo(file_.CachedCount());
    for (size_t i = 0; i < c.Evicted.size(); ++i) Unit(static_cast<int32_t>(10 + i));
    for (const int32_t unit : c.Evicted) EXPECT_EQ(file_.CachedBuffer(unit), nullptr) << unit;

    LimitCacheTo(100);
    for (const int32_t unit : c.Changed) Change(unit, 'n');
    EXPECT_TRUE(file_.FlushBuffers());
    for (int32_t unit = 1; unit <= 12; ++unit) {
      const char expected = has(c.Changed, unit)   ? 'n'
                            : has(c.Written, unit) ? 'w'
                                                   : UnitChar(unit);
      EXPECT_EQ(OnDisk(unit), UnitBytes(expected)) << unit;
    }
    EXPECT_FALSE(file_.FlushBuffers()) << "nothing left to write";
    Change(c.Evicted.back(), 'x');
    EXPECT_EQ(file_.PendingWriteRanges(),
              (std::vector<std::pair<int64_t, int64_t>>{
                  {kHeaderSize + (c.Evicted.back() - 1) * kUnitSize, kUnitSize}}))
        << "a change after the flush is the only one the next writes";
  }
}

// A write journal that put the file back as it was has the cache write again every unit written
// while it tracked them, each run of them whole.
TEST_F(BufferedFileTest, AfterAnUndoTheUnitsWrittenWhileTrackedAreWrittenAgain) {
  using TRanges = std::vector<std::pair<int64_t, int64_t>>;
  const auto range = [](int32_t First, int32_t Count) {
    return std::pair<int64_t, int64_t>{kHeaderSize + (First - 1) * kUnitSize, Count * kUnitSize};
  };
  const struct {
    const char* Name;
    // Each flush writes the units changed before it.
    std::vector<std::vector<int32_t>> Flushes;
    // Evicted after the writes.
    int32_t Evicted;
    bool Whole;
    TRanges Again;
  } cases[] = {
      {"one unit", {{3}}, 0, true, {range(3, 1)}},
      {"a run and a unit apart", {{2, 3, 4, 7}}, 0, true, {range(2, 3), range(7, 1)}},
      {"runs of two flushes that meet", {{2, 3}, {4, 5}, {3}}, 0, true, {range(2, 4)}},
      {"the last of a run evicted", {{2, 3, 4, 7}}, 4, false, {range(2, 2), range(7, 1)}},
      {"the first of a run evicted", {{2, 3, 4}}, 2, false, {range(3, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    MakeFile(12);
    LimitCacheTo(100);
    Unit(1);
    file_.TrackWrittenUnits(true);
    for (const std::vector<int32_t>& flush : c.Flushes) {
      for (const int32_t unit : flush) Change(unit, 'w');
      EXPECT_TRUE(file_.FlushBuffers());
    }
    if (c.Evicted != 0) {
      // The unit to evict is made the least recently used one.
      Unit(c.Evicted);
      for (int32_t unit = 1; unit <= 9; ++unit) {
        if (unit != c.Evicted && file_.CachedBuffer(unit) != nullptr) Unit(unit);
      }
      LimitCacheTo(file_.CachedCount());
      Unit(12);
      ASSERT_EQ(file_.CachedBuffer(c.Evicted), nullptr);
      LimitCacheTo(100);
    }
    EXPECT_TRUE(file_.PendingWriteRanges().empty());
    EXPECT_FALSE(file_.HasPendingWrites());
    EXPECT_EQ(file_.RemarkWrittenUnits(), c.Whole);
    EXPECT_EQ(file_.PendingWriteRanges(), c.Again);
    EXPECT_TRUE(file_.HasPendingWrites());
    file_.TrackWrittenUnits(false);
    EXPECT_TRUE(file_.FlushBuffers());
    EXPECT_TRUE(file_.RemarkWrittenUnits()) << "nothing tracked";
    EXPECT_TRUE(file_.PendingWriteRanges().empty());
    EXPECT_FALSE(file_.HasPendingWrites());
  }
}

TEST_F(BufferedFileTest, ARunBeyondAMegabyteIsWrittenInPiecesOfAtMostAMegabyte) {
  // 4 KiB units: 256 of them fill one write, the 257th starts the next.
  constexpr uint16_t kPageUnit = 4096;
  const struct {
    int32_t Units;
    int64_t Writes;
  } cases[] = {{256, 1}, {257, 2}, {512, 2}, {513, 3}};
  DataEngine()->Settings.MaxTableDataBufferSize = 600 * kPageUnit;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Units) + " units");
    std::string bytes(kHeaderSize, '\0');
    WriteLE<int32_t>(bytes.data(), 1);
    WriteFileBytes(Path(), bytes);
    TestUnitFile pages(table_, kPageUnit);
    pages.SetFileName(Path());
    pages.Open();
    for (int32_t unit = 1; unit <= c.Units; ++unit) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(pages.GetBuffer(&cursor_, 0, unit, false, kReadAheadNone, buffer));
      std::memset(buffer->Data(), 'a' + unit % 26, kPageUnit);
      buffer->SetModified(true);
      pages.ReleaseBuffer(buffer);
    }
    {
      TOperationCounter writes(osfoWrite);
      EXPECT_TRUE(pages.FlushBuffers());
      EXPECT_EQ(writes.Count(), c.Writes);
    }
    const std::string disk = ReadFileBytes(Path());
    ASSERT_EQ(disk.size(), kHeaderSize + size_t(c.Units) * kPageUnit);
    for (int32_t unit : {1, 256, 257, c.Units}) {
      if (unit > c.Units) continue;
      EXPECT_EQ(disk.substr(kHeaderSize + size_t(unit - 1) * kPageUnit, kPageUnit),
                std::string(kPageUnit, static_cast<char>('a' + unit % 26)))
          << unit;
    }
  }
}

// A flush that a sync follows asks the system to start its disk writes once per 256 KB written,
// for everything written since the last request; a flush of less, as a one-row commit's, asks
// nothing and leaves its few writes to the sync. Every changed unit is written either way.
TEST_F(BufferedFileTest, DiskWritesAreStartedOncePerQuarterMegabyteWritten) {
  constexpr uint16_t kPageUnit = 4096;
  constexpr int32_t kUnits = 300;
  DataEngine()->Settings.MaxTableDataBufferSize = 400 * kPageUnit;
  // Units First, First + Step, ... below Past.
  const auto every = [](int32_t First, int32_t Past, int32_t Step) {
    std::vector<int32_t> units;
    for (int32_t unit = First; unit < Past; unit += Step) units.push_back(unit);
    return units;
  };
  const struct {
    const char* Name;
    std::vector<int32_t> Changed;
    bool StartDiskWrites;
    int32_t Writes;
    int32_t Starts;
  } cases[] = {
      {"one unit", {7}, true, 1, 0},
      {"a few runs", {3, 4, 90, 200}, true, 3, 0},
      // Runs of at most 1 MB: the first (256 units) is started, the last 44 are left to the sync.
      {"300 consecutive units", every(1, 301, 1), true, 2, 1},
      {"64 units 2 apart, 256 KB", every(1, 129, 2), true, 64, 1},
      {"65 units 2 apart", every(1, 131, 2), true, 65, 1},
      {"128 units 2 apart, 512 KB", every(1, 257, 2), true, 128, 2},
      {"300 consecutive units, no sync to follow", every(1, 301, 1), false, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes(kHeaderSize, '\0');
    WriteLE<int32_t>(bytes.data(), kUnits + 1);
    bytes.append(size_t{kUnits} * kPageUnit, '.');
    WriteFileBytes(Path(), bytes);
    TestUnitFile pages(table_, kPageUnit);
    pages.SetFileName(Path());
    pages.Open();
    for (int32_t unit : c.Changed) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(pages.GetBuffer(&cursor_, 0, unit, false, kReadAheadNone, buffer));
      std::memset(buffer->Data(), 'a' + unit % 26, kPageUnit);
      buffer->SetModified(true);
      pages.ReleaseBuffer(buffer);
    }
    EXPECT_TRUE(pages.FlushBuffers(c.StartDiskWrites));
    EXPECT_EQ(pages.Statistics().DiskWrites, c.Writes);
    EXPECT_EQ(pages.Statistics().DiskWriteStarts, c.Starts);
    const std::string disk = ReadFileBytes(Path());
    for (int32_t unit : c.Changed) {
      ASSERT_EQ(disk.substr(kHeaderSize + size_t(unit - 1) * kPageUnit, kPageUnit),
                std::string(kPageUnit, static_cast<char>('a' + unit % 26)))
          << unit;
    }
    pages.Close();
  }
}

TEST_F(BufferedFileTest, PinnedUnitsAreNeitherWrittenNorEvicted) {
  MakeFile(10);
  LimitCacheTo(2);
  TBuffer* pinned = nullptr;
  ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 1, false, kReadAheadNone, pinned));
  pinned->SetData(UnitBytes('p').data());
  EXPECT_FALSE(file_.FlushBuffers());
  Unit(2);
  Unit(3);
  Unit(4);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 4}));
  file_.ReleaseBuffer(pinned);
  EXPECT_TRUE(file_.FlushBuffers());
  EXPECT_EQ(OnDisk(1), UnitBytes('p'));
}

TEST_F(BufferedFileTest, APeekSeesOnlyCachedUnitsAndLeavesTheChainAsItWas) {
  MakeFile(10);
  LimitCacheTo(2);
  Unit(1);
  Unit(2);
  const TBufferStatistics before = file_.Statistics();
  TBuffer* peeked = file_.PeekBuffer(1);
  ASSERT_NE(peeked, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(peeked->Data()), kUnitSize),
            UnitBytes(UnitChar(1)));
  EXPECT_EQ(peeked->UseCount(), 0) << "not held";
  EXPECT_EQ(file_.RecentUnits(), (std::vector<int32_t>{2, 1})) << "not moved to the front";
  EXPECT_EQ(file_.Statistics().CacheHits, before.CacheHits + 1);
  for (const int32_t unit : {3, 0, -1, 11}) {
    EXPECT_EQ(file_.PeekBuffer(unit), nullptr) << unit;
  }
  EXPECT_EQ(file_.Statistics().DiskReads, before.DiskReads) << "a peek never reads";
  EXPECT_EQ(file_.LastUnit(), 10) << "nor makes the unit after the last";
  // The unit peeked at is still the least recently used one: it goes first.
  Unit(3);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 3}));
}

TEST_F(BufferedFileTest, ABufferHeldWhileTheCacheIsClearedStaysTheHoldersUntilReleased) {
  MakeFile(10);
  TBuffer* held = nullptr;
  ASSERT_TRUE(file_.GetBuffer(&cursor_, 0, 2, false, kReadAheadNone, held));
  file_.ClearBuffers();
  EXPECT_EQ(file_.CachedCount(), 0);

  std::unique_ptr<TBuffer> working = file_.AllocBuffer(0);
  EXPECT_NE(working.get(), held) << "not handed out as a working buffer";
  for (int32_t unit = 3; unit <= 8; ++unit) {
    EXPECT_EQ(Unit(unit), UnitBytes(UnitChar(unit)));
    EXPECT_NE(file_.CachedBuffer(unit), held) << "nor reused for another unit";
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->Data()), kUnitSize),
            UnitBytes(UnitChar(2)));
  file_.FreeBuffer(working);

  file_.ReleaseBuffer(held);
  EXPECT_EQ(file_.CachedBuffer(2), nullptr);
  working = file_.AllocBuffer(0);
  EXPECT_EQ(working.get(), held) << "its last release gives it to the pool";
}

TEST_F(BufferedFileTest, ATransactionGrowsTheCacheAndTrimmingBringsItBack) {
  MakeFile(10);
  LimitCacheTo(4);
  table_.Transaction = true;
  {
    TOperationCounter writes(osfoWrite);
    for (int32_t unit = 1; unit <= 6; ++unit) Change(unit, 't');
    EXPECT_EQ(writes.Count(), 0) << "nothing is written inside a transaction";
    EXPECT_EQ(file_.CacheLimit(), 8) << "grown by the step";
    EXPECT_EQ(file_.CachedCount(), 6);
    Unit(7);
    file_.TrimBuffers();
    EXPECT_EQ(writes.Count(), 0) << "trimming inside a transaction writes nothing";
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << "only the clean unit went";
    EXPECT_EQ(file_.CacheLimit(), 6);
  }
  table_.Transaction = false;
  {
    TOperationCounter writes(osfoWrite);
    file_.TrimBuffers();
    EXPECT_EQ(writes.Count(), 1);
  }
  EXPECT_EQ(Cached(), (std::vector<int32_t>{3, 4, 5, 6})) << "the most recent stay";
  EXPECT_EQ(file_.CacheLimit(), 4);
  for (int32_t unit = 1; unit <= 6; ++unit) EXPECT_EQ(OnDisk(unit), UnitBytes('t'));

  // Outside a transaction a full cache of changes is written to make room.
  for (int32_t unit : {3, 4, 5, 6}) Change(unit, 'u');
  Unit(8);
  EXPECT_EQ(file_.CacheLimit(), 4);
  EXPECT_EQ(OnDisk(3), UnitBytes('u'));
  EXPECT_EQ(Cached(), (std::vector<int32_t>{4, 5, 6, 8}));
}

TEST_F(BufferedFileTest, ReadingPastATailOfChangesLooksAtThoseChangesOnce) {
  // A transaction's changes fill the cache and stay (nothing is written inside it); every unit
  // read after them takes the place of the least recently used clean unit behind them.
  // Few enough units that none's fill byte is the refused image's.
  constexpr int32_t kChanged = 16;
  constexpr int32_t kRead = 40;
  MakeFile(kChanged + kRead);
  LimitCacheTo(kChanged);
  table_.Transaction = true;
  for (int32_t unit = 1; unit <= kChanged; ++unit) Change(unit, 't');
  const int64_t before = file_.Statistics().EvictionLooks;
  for (int32_t unit = kChanged + 1; unit <= kChanged + kRead; ++unit) {
    ASSERT_EQ(Unit(unit), UnitBytes(UnitChar(unit))) << unit;
  }
  const std::vector<int32_t> cached = Cached();
  for (int32_t unit = 1; unit <= kChanged; ++unit) {
    EXPECT_TRUE(std::binary_search(cached.begin(), cached.end(), unit)) << "changed unit " << unit;
  }
  EXPECT_EQ(cached.back(), kChanged + kRead);
  EXPECT_LE(file_.CachedCount(), kChanged + 4) << "the cache grew by one step only";
  // Each search passes the changed units once in all, not once for every unit it evicts.
  EXPECT_LE(file_.Statistics().EvictionLooks - before, kChanged + 2 * kRead);
}

TEST_F(BufferedFileTest, TheUnitEvictedIsTheLeastRecentCleanOneWhateverBecameOfTheChangesBehind) {
  // Units 1-4 changed in a transaction, units 5-8 read after them (the cache grown by one step
  // to hold them) and unit 9 read in place of unit 5, the search passing 1-4 on the way; then
  // something happens to them or to the clean unit after them, and unit 10 is read.
  const struct {
    const char* Name;
    std::function<void()> Happen;
    std::vector<int32_t> Cached;
  } cases[] = {
      {"nothing: the clean unit after the changes goes", [] {}, {1, 2, 3, 4, 7, 8, 9, 10}},
      {"the changes are written: the least recent of them goes",
       [&] {
         table_.Transaction = false;
         ASSERT_TRUE(file_.FlushBuffers());
       },
       {2, 3, 4, 6, 7, 8, 9, 10}},
      {"one of them no longer counts as changed: it goes",
       [&] { file_.CachedBuffer(2)->SetModified(false); },
       {1, 3, 4, 6, 7, 8, 9, 10}},
      {"the most recent of them is changed again: it stays, at the front",
       [&] { Change(4, 'u'); },
       {1, 2, 3, 4, 7, 8, 9, 10}},
      {"the least recent of them is changed again and the rest written",
       [&] {
         Change(1, 'u');
         table_.Transaction = false;
         ASSERT_TRUE(file_.FlushBuffers());
       },
       {1, 3, 4, 6, 7, 8, 9, 10}},
      {"the clean unit after them is changed where it is: it stays too",
       [&] { file_.CachedBuffer(6)->SetModified(true); },
       {1, 2, 3, 4, 6, 8, 9, 10}},
      {"the clean unit after them is in use while unit 11 is read: it goes once released",
       [&] {
         file_.CachedBuffer(6)->Pin();
         Unit(11);
         file_.CachedBuffer(6)->Unpin();
       },
       {1, 2, 3, 4, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    file_.Close();
    table_.Transaction = false;
    MakeFile(12);
    LimitCacheTo(4);
    table_.Transaction = true;
    for (int32_t unit = 1; unit <= 4; ++unit) Change(unit, 't');
    for (int32_t unit = 5; unit <= 9; ++unit) Unit(unit);
    ASSERT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    c.Happen();
    EXPECT_EQ(Unit(10), UnitBytes(UnitChar(10)));
    EXPECT_EQ(Cached(), c.Cached);
  }
  table_.Transaction = false;
}

TEST_F(BufferedFileTest, LimitsFollowTheUnitSize) {
  struct Case {
    uint16_t UnitSize;
    int32_t CacheLimit;
    int32_t ReadAheadLimit;
  };
  for (const Case& c : {Case{128, 256, 128}, Case{20000, 1, 1}, Case{16, 2048, 1024}}) {
    TestUnitFile file(table_, c.UnitSize);
    file.ResetStatistics();
    EXPECT_EQ(file.CacheLimit(), c.CacheLimit) << c.UnitSize;
    EXPECT_EQ(file.ReadAheadLimit(), c.ReadAheadLimit) << c.UnitSize;
  }
}

TEST_F(BufferedFileTest, AShortReadIsAnErrorUnlessTheTableWroteItAlone) {
  // The header counts 12 units; the disk holds 10.
  struct Case {
    bool Exclusive;
    bool Written;
    int32_t Code;
  };
  for (const Case& c : {Case{false, false, 9217}, Case{false, true, 9217}, Case{true, false, 9217},
                        Case{true, true, 8962}}) {
    file_.SetExclusive(c.Exclusive);
    MakeFile(10, 12);
    table_.Written = c.Written;
    EXPECT_EQ(Raised([&] { Unit(11); }), std::make_tuple(c.Code, "Orders", "/db"))
        << c.Exclusive << c.Written;
    EXPECT_EQ(file_.CachedCount(), 0);
    if (c.Code == 8962) {
      // Reading ahead into the part not yet on disk keeps the whole units that were read.
      cursor_.ReadAhead = 3;
      EXPECT_EQ(Unit(9, true, kReadAheadForward), UnitBytes(UnitChar(9)));
      EXPECT_EQ(Cached(), (std::vector<int32_t>{9, 10}));
    }
    file_.Close();
  }
}

TEST_F(BufferedFileTest, AMissAsksTheCursorAboutOtherUsersChanges) {
  MakeFile(10);
  cursor_.Changed = true;
  TBuffer* buffer = reinterpret_cast<TBuffer*>(&cursor_);
  EXPECT_FALSE(file_.GetBuffer(&cursor_, 0, 5, false, kReadAheadNone, buffer));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(file_.Statistics().DiskReads, 0);
  EXPECT_EQ(cursor_.ChangeChecks, 1);

  table_.Directory.Session.Strict = true;
  EXPECT_EQ(Unit(5), UnitBytes(UnitChar(5))) << "strict sessions check elsewhere";
  table_.Directory.Session.Strict = false;
  EXPECT_EQ(Unit(5), UnitBytes(UnitChar(5))) << "a hit asks nothing";
  EXPECT_EQ(cursor_.ChangeChecks, 1);
}

TEST_F(BufferedFileTest, CorruptRequestsAndRemoteTables) {
  MakeFile(3);
  EXPECT_EQ(Raised([&] { Unit(0); }), std::make_tuple(8962, "Orders", "/db"));

  TestTable remote;
  remote.Remote = true;
  TestUnitFile file(remote, kUnitSize);
  EXPECT_FALSE(file.HasCache());
  TBuffer* buffer = nullptr;
  EXPECT_EQ(std::get<0>(Raised([&] { file.GetBuffer(&cursor_, 0, 1, false, 0, buffer); })), 8962);
  EXPECT_FALSE(file.FlushBuffers());
  file.TrimBuffers();
  file.ClearBuffers();
}

TEST_F(BufferedFileTest, AFailedWriteKeepsTheChangesPending) {
  struct Case {
    int64_t FailAfter;
    std::vector<int32_t> Pending;
  };
  // Two writes: unit 40 lies too far from the run 2-3 to be written with it.
  for (const Case& c : {Case{0, {2, 3, 40}}, Case{1, {40}}}) {
    MakeFile(45);
    for (int32_t unit : {2, 3, 40}) Change(unit, 'n');
    {
      TScopedFaultPlan plan(TOsFaultPlan{c.FailAfter, false, ENOSPC, osfoWrite});
      EXPECT_EQ(std::get<0>(Raised([&] { file_.FlushBuffers(); })), 9218);
      EXPECT_EQ(Unit(9), UnitBytes(UnitChar(9))) << "the file stays readable";
    }
    std::vector<int32_t> pending;
    for (int32_t unit : Cached())
      if (file_.CachedBuffer(unit)->Modified()) pending.push_back(unit);
    EXPECT_EQ(pending, c.Pending) << c.FailAfter;
    EXPECT_TRUE(file_.FlushBuffers());
    for (int32_t unit : {2, 3, 40}) EXPECT_EQ(OnDisk(unit), UnitBytes('n')) << unit;
    file_.Close();
  }
}

TEST_F(BufferedFileTest, ClosingDiscardsChangesAndEmptyingCutsTheFile) {
  MakeFile(5);
  Change(2, 'x');
  file_.Close();
  EXPECT_EQ(OnDisk(2), UnitBytes(UnitChar(2)));
  EXPECT_EQ(file_.CachedCount(), 0);

  file_.Open();
  Change(3, 'y');
  file_.EmptyFile();
  EXPECT_EQ(file_.CachedCount(), 0);
  EXPECT_EQ(ReadFileBytes(Path()).size(), size_t(kHeaderSize));
  EXPECT_FALSE(file_.FlushBuffers()) << "no unit from before the cut is written back";
  EXPECT_TRUE(table_.Written);
}

TEST_F(BufferedFileTest, EmptyingFlushesTheSystemsBuffersOnlyWhenTheSessionForcesIt) {
  for (const bool force : {false, true}) {
    table_.Directory.Session.ForceFlush = force;
    MakeFile(3);
    {
      TOperationCounter flushes(osfoFlush);
      file_.EmptyFile();
      EXPECT_EQ(flushes.Count(), force ? 1 : 0) << force;
    }
    EXPECT_EQ(ReadFileBytes(Path()).size(), size_t(kHeaderSize)) << force;
    file_.Close();
  }
}

TEST_F(BufferedFileTest, WorkingBuffersComeFromThePool) {
  MakeFile(1);
  std::unique_ptr<TBuffer> working = file_.AllocBuffer(0);
  EXPECT_EQ(working->DataSize(), kUnitSize);
  EXPECT_EQ(working->AllocatedSize(), 64);
  working->SetData(UnitBytes('q').data());
  working->Pin();
  TBuffer* seen = working.get();
  file_.FreeBuffer(working);
  EXPECT_EQ(working, nullptr);
  std::unique_ptr<TBuffer> again = file_.AllocBuffer(0);
  EXPECT_EQ(again.get(), seen) << "reused";
  EXPECT_EQ(again->UseCount(), 0);
  EXPECT_FALSE(again->Modified());
  EXPECT_TRUE(again->EqualsData(std::string(kUnitSize, '\0').data()));
}

// Freed units leave their areas, bytes and all, for the next buffers of the same size: a new
// buffer and the grown part of a buffer must still start zero-filled.
TEST_F(BufferedFileTest, AreasLeftByFreedUnitsComeBackZeroFilled) {
  MakeFile(1);
  TUnitAreas::Shared().Release();
  const auto zeroFrom = [](const TBuffer& Buffer, int32_t From) {
    return std::all_of(Buffer.Data() + From, Buffer.Data() + Buffer.AllocatedSize(),
                       [](uint8_t B) { return B == 0; });
  };
  // A unit of Size bytes filled to the end of its area, then freed: where its area lay.
  const auto leaveDirtyArea = [&](int32_t Size) {
    std::unique_ptr<TBuffer> used = file_.NewBuffer();
    used->SetSize(Size);
    TUnitAreas::Shared().Release();
    std::memset(used->Data(), 'x', static_cast<size_t>(used->AllocatedSize()));
    const uint8_t* at = used->Data();
    used.reset();
    return at;
  };

  const uint8_t* dirty = leaveDirtyArea(64);
  std::unique_ptr<TBuffer> fresh = file_.NewBuffer();
  EXPECT_EQ(fresh->Data(), dirty) << "the freed unit's area is reused";
  EXPECT_EQ(fresh->AllocatedSize(), 64);
  EXPECT_TRUE(zeroFrom(*fresh, 0));
  fresh.reset();

  dirty = leaveDirtyArea(192);
  std::unique_ptr<TBuffer> growing = file_.NewBuffer();
  growing->SetData(UnitBytes('q').data());
  growing->SetSize(130);
  EXPECT_EQ(growing->Data(), dirty) << "the grown buffer takes the freed 192 bytes";
  EXPECT_EQ(growing->AllocatedSize(), 192);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(growing->Data()), kUnitSize), UnitBytes('q'));
  EXPECT_TRUE(zeroFrom(*growing, kUnitSize));
}

// A new buffer's area is zero, so its first Clear need not fill it again; but any write to the
// area before that Clear must still be wiped by it, whichever way it came.
TEST_F(BufferedFileTest, ClearWipesWhatANewBufferWasGiven) {
  MakeFile(1);
  const std::string filled = UnitBytes('w');
  const struct {
    const char* Way;
    std::function<void(TBuffer&)> Write;
  } kWays[] = {
      {"through its data pointer",
       [](TBuffer& B) { std::memset(B.Data(), 'w', static_cast<size_t>(B.AllocatedSize())); }},
      {"set", [&](TBuffer& B) { B.SetData(filled.data()); }},
      {"loaded from disk", [&](TBuffer& B) { B.LoadFromDisk(filled.data()); }},
      {"assigned",
       [&](TBuffer& B) {
         std::unique_ptr<TBuffer> source = file_.NewBuffer();
         source->SetData(filled.data());
         B.Assign(*source);
       }},
  };
  for (const auto& way : kWays) {
    std::unique_ptr<TBuffer> buffer = file_.NewBuffer();
    way.Write(*buffer);
    buffer->Clear(0);
    EXPECT_TRUE(std::all_of(buffer->Data(), buffer->Data() + buffer->AllocatedSize(),
                            [](uint8_t B) { return B == 0; }))
        << way.Way;
  }
}

// Areas of every size share the blocks: none may overlap another, whatever the mix of sizes, and
// a freed area comes back only for its own size.
TEST(UnitAreasTest, AreasOfManySizesNeverOverlapAndComeBackForTheirSize) {
  TUnitAreas areas;
  std::vector<int32_t> sizes = {
      1, 16, 17, 100, 4096, TUnitAreas::kLargestPiece, TUnitAreas::kLargestPiece + 1};
  // More sizes than one block keeps chains for.
  for (int32_t size = 32; size <= 32 * 20; size += 32) sizes.push_back(size);
  std::vector<TUnitArea> taken;
  for (size_t i = 0; i < sizes.size(); ++i) {
    taken.push_back(areas.Take(sizes[i]));
    std::memset(taken[i].Data(), static_cast<int>(i + 1), static_cast<size_t>(sizes[i]));
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint8_t* at = taken[i].Data();
    EXPECT_TRUE(std::all_of(at, at + sizes[i], [&](uint8_t B) { return B == i + 1; }))
        << "the area of " << sizes[i] << " bytes was overwritten";
  }
  // Carved one after the other: the second area lies right after the first (rounded up).
  EXPECT_EQ(taken[2].Data(), taken[1].Data() + 16);
  EXPECT_EQ(taken[3].Data(), taken[2].Data() + 32);

  const uint8_t* freed = taken[3].Data();
  areas.Keep(std::move(taken[3]), 100, 0);
  TUnitArea other = areas.Take(17);
  EXPECT_NE(other.Data(), freed) << "another size does not take the freed area";
  areas.Keep(std::move(other), 17, 0);
  taken[3] = areas.Take(100);
  EXPECT_EQ(taken[3].Data(), freed);
  for (size_t i = 0; i < sizes.size(); ++i) areas.Keep(std::move(taken[i]), sizes[i], 0);
}

// A handle is one bare pointer that owns nothing: the only way back for an area is Keep, and a
// handle dropped without it leaves the area as it was, still in use (a handle that freed carved
// memory would hand the heap an address it never gave out).
static_assert(sizeof(TUnitArea) == sizeof(void*));
static_assert(std::is_trivially_destructible_v<TUnitArea>);
static_assert(!std::is_copy_constructible_v<TUnitArea> && !std::is_copy_assignable_v<TUnitArea>);
static_assert(!std::is_constructible_v<TUnitArea, uint8_t*>);

TEST(UnitAreasTest, ADroppedHandleLeavesItsAreaAloneAndInUse) {
  TUnitAreas areas;
  for (const int32_t size : {64, TUnitAreas::kLargestPiece + 1}) {
    SCOPED_TRACE(size);
    uint8_t* dropped = nullptr;
    {
      TUnitArea area = areas.Take(size);
      std::memset(area.Data(), 'x', static_cast<size_t>(size));
      dropped = area.Data();
    }
    TUnitArea next = areas.Take(size);
    EXPECT_NE(next.Data(), dropped) << "the dropped area was not given back";
    EXPECT_TRUE(std::all_of(dropped, dropped + size, [](uint8_t B) { return B == 'x'; }));
    areas.Keep(std::move(next), size, 0);
    EXPECT_FALSE(next);
    // Given back through a handle made again, as a buffer placed in an area is.
    areas.Keep(TUnitArea::Adopt(dropped), size, 0);
  }
  areas.Release();
  EXPECT_EQ(areas.BlockCount(), 0) << "every carved area came back";
}

// Only an area that was never handed out is reported zero-filled, and it is: one reused from a
// freed area or from the start of a block emptied and carved again is not, even where its
// bytes happen to be zero.
TEST(UnitAreasTest, OnlyAreasNeverHandedOutAreReportedZeroFilled) {
  TUnitAreas areas;
  const auto take = [&](int32_t Size) {
    bool zeroed = true;
    TUnitArea area = areas.Take(Size, &zeroed);
    if (zeroed) {
      EXPECT_TRUE(std::all_of(area.Data(), area.Data() + Size, [](uint8_t B) { return B == 0; }));
    }
    std::memset(area.Data(), 'x', static_cast<size_t>(Size));
    return std::pair(std::move(area), zeroed);
  };
  auto [first, firstZeroed] = take(64);
  auto [second, secondZeroed] = take(4096);
  EXPECT_TRUE(firstZeroed);
  EXPECT_TRUE(secondZeroed);
  areas.Keep(std::move(first), 64, 0);
  auto [reused, reusedZeroed] = take(64);
  EXPECT_FALSE(reusedZeroed) << "a freed area";
  // The block empties and is carved again from its start: past what was handed out before,
  // areas are fresh again.
  areas.Keep(std::move(reused), 64, 0);
  areas.Keep(std::move(second), 4096, 0);
  auto [again, againZeroed] = take(64 + 4096);
  auto [beyond, beyondZeroed] = take(64);
  EXPECT_FALSE(againZeroed);
  EXPECT_TRUE(beyondZeroed);
  bool heapZeroed = true;
  TUnitArea large = areas.Take(TUnitAreas::kLargestPiece + 1, &heapZeroed);
  EXPECT_FALSE(heapZeroed) << "an area from the heap";
  areas.Keep(std::move(large), TUnitAreas::kLargestPiece + 1, 0);
  areas.Keep(std::move(again), 64 + 4096, 0);
  areas.Keep(std::move(beyond), 64, 0);
}

// A block whose areas are all free goes back to the system unless the limit lets it be kept for
// the next areas; the block being carved stays either way until released.
TEST(UnitAreasTest, EmptyBlocksAreKeptWithinTheLimitOnly) {
  constexpr int32_t kSize = TUnitAreas::kLargestPiece;
  constexpr auto kBlock = static_cast<int64_t>(TUnitAreas::kBlockSize);
  for (const int64_t limit : {int64_t{0}, kBlock - 1, kBlock, 3 * kBlock}) {
    SCOPED_TRACE(limit);
    TUnitAreas areas;
    // Areas until a second block is being carved: the first is left to empty.
    std::vector<TUnitArea> first;
    while (areas.BlockCount() < 2) first.push_back(areas.Take(kSize));
    TUnitArea second = std::move(first.back());
    first.pop_back();
    for (TUnitArea& area : first) areas.Keep(std::move(area), kSize, limit);
    const bool kept = limit >= kBlock;
    EXPECT_EQ(areas.KeptBytes(), kept ? kBlock : 0);
    EXPECT_EQ(areas.BlockCount(), kept ? 2 : 1);

    areas.Keep(std::move(second), kSize, limit);
    EXPECT_EQ(areas.BlockCount(), kept ? 2 : 1) << "the block being carved stays";
    // A kept block serves the next areas instead of a new one from the system.
    std::vector<TUnitArea> again;
    while (again.size() < 2 * first.size()) again.push_back(areas.Take(kSize));
    EXPECT_EQ(areas.BlockCount(), 2);
    for (TUnitArea& area : again) areas.Keep(std::move(area), kSize, limit);
    areas.Release();
    EXPECT_EQ(areas.BlockCount(), 0);
    EXPECT_EQ(areas.KeptBytes(), 0);
  }
}

}  // namespace
}  // namespace buffered_file_test
}  // namespace tablestore
