#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/io_counters.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using ::testing_support::IoCounters;
using testing_support::kHelperGranted;
using testing_support::kHelperRefused;
using testing_support::RunHelper;
using ::testing_support::TempDir;
using testing_support::THelperProcess;

void WriteFile(const std::string& Path, const std::string& Content) {
  std::ofstream(Path, std::ios::binary) << Content;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Closes a handle of the layer at the end of a test.
class Handle {
 public:
  explicit Handle(TOsFileHandle H) : h_(H) {}
  ~Handle() {
    if (h_ != kOsInvalidFileHandle) OsCloseFile(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  TOsFileHandle get() const { return h_; }
  bool valid() const { return h_ != kOsInvalidFileHandle; }
  void Close() {
    EXPECT_TRUE(OsCloseFile(h_));
    h_ = kOsInvalidFileHandle;
  }

 private:
  TOsFileHandle h_;
};

Handle OpenShared(const std::string& Name, bool ReadOnly = false) {
  return Handle(OsOpenFile(Name, ReadOnly, false, false, false));
}

class OsFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return dir_.file(Name); }
  struct TwoHandles {
    Handle a;
    Handle b;
  };
  // An empty file of the name, opened twice, shared.
  static TwoHandles OpenTwice(const std::string& Name) {
    WriteFile(Name, "");
    return {OpenShared(Name), OpenShared(Name)};
  }
  TempDir dir_;
};

TEST_F(OsFilesTest, CreateWriteSeekReadTruncate) {
  Handle f(OsCreateFile(Path("t.dat"), false, false));
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(OsWriteFile(f.get(), "hello world", 11), 11);
  EXPECT_TRUE(OsFlushFile(f.get()));
  EXPECT_EQ(OsSeekFile(f.get(), 6, kOsSeekFromStart), 6);
  char buffer[16] = {};
  EXPECT_EQ(OsReadFile(f.get(), buffer, 16), 5) << "a short read at the end";
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(OsReadFile(f.get(), buffer, 16), 0) << "0 at the end of the file";
  EXPECT_EQ(OsSeekFile(f.get(), -6, kOsSeekFromCurrent), 5);
  EXPECT_TRUE(OsSetEndOfFile(f.get()));
  EXPECT_EQ(OsSeekFile(f.get(), 0, kOsSeekFromEnd), 5);
  EXPECT_EQ(OsSeekFile(f.get(), 20, kOsSeekFromStart), 20);
  EXPECT_TRUE(OsSetEndOfFile(f.get())) << "extends the file";
  EXPECT_EQ(OsSeekFile(f.get(), 0, kOsSeekFromEnd), 20);
  EXPECT_EQ(OsSeekFile(f.get(), 0, 7), -1);
  f.Close();
  EXPECT_EQ(ReadFile(Path("t.dat")), std::string("hello") + std::string(15, '\0'));
}

// A positional write goes where it is told, past the end too, and leaves the position (shared by
// every user of the handle) where it was; it is refused and counted like any other write.
TEST_F(OsFilesTest, WriteAtKeepsThePosition) {
  Handle f(OsCreateFile(Path("w.dat"), false, false));
  ASSERT_TRUE(f.valid());
  ASSERT_EQ(OsWriteFile(f.get(), "0123456789", 10), 10);
  ASSERT_EQ(OsSeekFile(f.get(), 4, kOsSeekFromStart), 4);
  EXPECT_EQ(OsWriteFileAt(f.get(), 1, "ab", 2), 2);
  EXPECT_EQ(OsWriteFileAt(f.get(), 12, "z", 1), 1) << "past the end";
  EXPECT_EQ(OsSeekFile(f.get(), 0, kOsSeekFromCurrent), 4);
  EXPECT_EQ(OsWriteFile(f.get(), "+", 1), 1) << "at the position kept";
  EXPECT_EQ(OsWriteFileAt(f.get(), -1, "x", 1), -1);
  EXPECT_EQ(OsGetLastError(), EINVAL);
  EXPECT_EQ(OsWriteFileAt(f.get(), 0, nullptr, 1), -1);
  EXPECT_EQ(OsWriteFileAt(12345, 0, "x", 1), -1);

  TOsFaultPlan plan;
  plan.FailAfter = 0;
  plan.Operations = osfoWrite;
  OsSetFaultPlan(plan);
  EXPECT_EQ(OsWriteFileAt(f.get(), 0, "x", 1), -1) << "a write for the fault plan";
  OsClearFaultPlan();
  f.Close();
  EXPECT_EQ(ReadFile(Path("w.dat")), std::string("0ab3+56789") + std::string(2, '\0') + "z");

  Handle reader = OpenShared(Path("w.dat"), true);
  EXPECT_EQ(OsWriteFileAt(reader.get(), 0, "x", 1), -1) << "a read-only handle";
}

// A write at an offset reaches the system in pieces that stop at each multiple of the memory
// page: the file holds every byte where it belongs, and the fault plan still counts one write.
TEST_F(OsFilesTest, WritesAtAnOffsetLandWholeAcrossPieceEdges) {
  const struct {
    int64_t Offset;
    int32_t Count;
  } cases[] = {
      {0, 1},     {0, 4096},   {1, 4096},  {4095, 2},      {4096, 4097},
      {16383, 2}, {5, 100000}, {40000, 3}, {70000, 65536},
  };
  constexpr size_t kLength = 140000;
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.Offset) + ", " + std::to_string(c.Count) + " bytes");
    const std::string name = Path("pieces.dat");
    std::string expected(kLength, 'x');
    WriteFile(name, expected);
    std::string bytes(static_cast<size_t>(c.Count), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    expected.replace(static_cast<size_t>(c.Offset), bytes.size(), bytes);
    Handle f = OpenShared(name);
    ASSERT_TRUE(f.valid());
    OsSetFaultPlan(TOsFaultPlan{});
    EXPECT_EQ(OsWriteFileAt(f.get(), c.Offset, bytes.data(), c.Count), c.Count);
    EXPECT_EQ(OsFaultCallCount(), 1);
    OsClearFaultPlan();
    f.Close();
    EXPECT_TRUE(ReadFile(name) == expected);
  }
}

// A few bytes changed in a file written in one large write make the next sync work through
// their own page, not through the whole block the system's file cache built for the large write.
// The kernel's own count of the bytes a process sent towards storage tells which: where the file
// system builds no cache blocks larger than a page, there is nothing to tell apart.
TEST_F(OsFilesTest, ASmallChangeAfterALargeWriteSyncsOnlyItsOwnSpan) {
  constexpr int32_t kLarge = 1 << 20;
  constexpr int64_t kChanged = 500000;
  const long long page = sysconf(_SC_PAGESIZE);
  const std::string bytes(kLarge, 'x');
  {
    const int fd = open(Path("control.dat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), kLarge);
    ASSERT_EQ(fdatasync(fd), 0);
    const auto before = IoCounters::Now();
    ASSERT_EQ(pwrite(fd, "+", 1, kChanged), 1);
    ASSERT_EQ(fdatasync(fd), 0);
    const long long sent = (IoCounters::Now() - before).Stored;
    close(fd);
    if (sent <= page) GTEST_SKIP() << "the file cache keeps no blocks larger than a page";
  }
  Handle f(OsCreateFile(Path("table.dat"), false, false));
  ASSERT_TRUE(f.valid());
  ASSERT_EQ(OsWriteFileAt(f.get(), 0, bytes.data(), kLarge), kLarge);
  ASSERT_TRUE(OsFlushFile(f.get()));
  const auto before = IoCounters::Now();
  ASSERT_EQ(OsWriteFileAt(f.get(), kChanged, "+", 1), 1);
  ASSERT_TRUE(OsFlushFile(f.get()));
  EXPECT_LE((IoCounters::Now() - before).Stored, page);
}

TEST_F(OsFilesTest, CreateEmptiesAnExistingFile) {
  WriteFile(Path("t.dat"), "old content");
  Handle f(OsCreateFile(Path("t.dat"), true, true));
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(OsSeekFile(f.get(), 0, kOsSeekFromEnd), 0);
}

TEST_F(OsFilesTest, BadHandlesAndCountsFail) {
  char b[4];
  EXPECT_EQ(OsReadFile(12345, b, 4), -1);
  EXPECT_EQ(OsErrorToEngineError(), 11014);
  EXPECT_EQ(OsWriteFile(12345, b, 4), -1);
  EXPECT_FALSE(OsCloseFile(12345));
  EXPECT_FALSE(OsFlushFile(kOsInvalidFileHandle));
  EXPECT_FALSE(OsLockFile(12345, 0, 1));
  EXPECT_FALSE(OsStartFileWrites(12345, 0, 4));
  Handle f(OsCreateFile(Path("t.dat"), false, false));
  EXPECT_EQ(OsReadFile(f.get(), b, -1), -1);
  EXPECT_EQ(OsWriteFile(f.get(), nullptr, 4), -1);
  EXPECT_FALSE(OsStartFileWrites(f.get(), -1, 4));
  EXPECT_FALSE(OsStartFileWrites(f.get(), 0, 0));
  EXPECT_TRUE(OsStartFileWrites(f.get(), 0, 4));
}

TEST_F(OsFilesTest, MissingFileOpenGivesNotFound) {
  EXPECT_EQ(OsOpenFile(Path("missing.dat"), true, false, false, false), kOsInvalidFileHandle);
  EXPECT_EQ(OsGetLastError(), ENOENT);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
  EXPECT_EQ(OsOpenFile(Path("no/such/dir.dat"), false, false, false, false), kOsInvalidFileHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

TEST_F(OsFilesTest, DirectoriesAreNotFiles) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
  WriteFile(Path("f.txt"), "x");
  EXPECT_EQ(OsOpenFile(Path("sub"), true, false, false, false), kOsInvalidFileHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_FALSE(OsFileExists(Path("sub")));
  EXPECT_EQ(OsFileAge(Path("sub")), -1);
  EXPECT_TRUE(OsDirectoryExists(Path("sub")));
  EXPECT_FALSE(OsDirectoryExists(Path("f.txt")));
  EXPECT_TRUE(OsFileExists(Path("f.txt")));
  EXPECT_NE(OsFileAge(Path("f.txt")), -1);
  EXPECT_EQ(OsFileAge(Path("missing")), -1);
  EXPECT_FALSE(OsDeleteFile(Path("sub")));
}

TEST_F(OsFilesTest, FileAgeIsALocalDosDateTime) {
  WriteFile(Path("f.txt"), "x");
  const int32_t age = OsFileAge(Path("f.txt"));
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  EXPECT_EQ((age >> 25) & 0x7F, local.tm_year + 1900 - 1980);
  EXPECT_EQ((age >> 21) & 0x0F, local.tm_mon + 1);
  // A file older than the DOS epoch has no file age, but it still exists.
  WriteFile(Path("old.txt"), "x");
  struct tm old {};
  old.tm_year = 75;
  old.tm_mday = 1;
  const timespec times[2] = {{mktime(&old), 0}, {mktime(&old), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("old.txt").c_str(), times, 0), 0);
  EXPECT_EQ(OsFileAge(Path("old.txt")), -1);
  EXPECT_TRUE(OsFileExists(Path("old.txt")));
}

TEST_F(OsFilesTest, NamesAreFoundIgnoringCaseAndTakeBackslashes) {
  ASSERT_EQ(mkdir(Path("Data").c_str(), 0777), 0);
  WriteFile(Path("Data/Customer.DAT"), "abc");
  const std::string dir = dir_.path().string();
  for (const std::string& name :
       {dir + "/data/customer.dat", dir + "\\DATA\\CUSTOMER.dat", dir + "/Data\\cUSTOMER.Dat"}) {
    EXPECT_TRUE(OsFileExists(name)) << name;
    Handle f = OpenShared(name, true);
    EXPECT_TRUE(f.valid()) << name;
    char b[3];
    EXPECT_EQ(OsReadFile(f.get(), b, 3), 3);
  }
  EXPECT_TRUE(OsDirectoryExists(dir + "\\dAtA"));
  // A new file takes the name as given, in the existing directory found ignoring case.
  Handle created(OsCreateFile(dir + "\\DATA\\New.Idx", false, false));
  ASSERT_TRUE(created.valid());
  EXPECT_EQ(access(Path("Data/New.Idx").c_str(), F_OK), 0);
}

TEST_F(OsFilesTest, WindowsNamesAreConvertedToUtf8) {
  const std::string name = Path("caf\xE9.dat");  // "café" in Windows-1252
  Handle f(OsCreateFile(name, false, false));
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(access(Path("caf\xC3\xA9.dat").c_str(), F_OK), 0);
  EXPECT_TRUE(OsFileExists(Path("CAF\xC9.DAT"))) << "found ignoring case, accents included";
}

TEST_F(OsFilesTest, ShareModes) {
  WriteFile(Path("s.dat"), "x");
  const std::string name = Path("s.dat");
  {
    Handle exclusive(OsOpenFile(name, false, true, false, false));
    ASSERT_TRUE(exclusive.valid());
    EXPECT_FALSE(OpenShared(name).valid());
    EXPECT_EQ(OsErrorToEngineError(), 11013);
    EXPECT_FALSE(OpenShared(name, true).valid());
    EXPECT_FALSE(OsCreateFile(name, false, false) != kOsInvalidFileHandle);
    EXPECT_EQ(RunHelper({"open", name, "0"}), kHelperRefused);
  }
  {
    Handle a = OpenShared(name);
    Handle b = OpenShared(name, true);
    EXPECT_TRUE(a.valid());
    EXPECT_TRUE(b.valid());
    EXPECT_EQ(OsOpenFile(name, false, true, false, false), kOsInvalidFileHandle);
    EXPECT_EQ(RunHelper({"open", name, "1"}), kHelperRefused);
    EXPECT_EQ(RunHelper({"open", name, "0"}), kHelperGranted);
    EXPECT_EQ(OsCreateFile(name, false, false), kOsInvalidFileHandle);
    EXPECT_EQ(ReadFile(name), "x") << "a refused create leaves the content";
  }
  {
    Handle created(OsCreateFile(name, false, false));
    ASSERT_TRUE(created.valid());
    EXPECT_FALSE(OpenShared(name).valid()) << "a created file is held exclusively";
  }
  EXPECT_EQ(RunHelper({"open", name, "1"}), kHelperGranted);
}

TEST_F(OsFilesTest, CreateNewMakesOnlyAFileItCanHold) {
  const std::string name = Path("new.lck");
  {
    Handle created(OsCreateNewFile(name, false, false));
    ASSERT_TRUE(created.valid());
    EXPECT_FALSE(OpenShared(name).valid()) << "a new file is held exclusively";
    EXPECT_EQ(OsCreateNewFile(name, false, false), kOsInvalidFileHandle);
    EXPECT_EQ(OsGetLastError(), EEXIST);
  }
  ASSERT_TRUE(OsDeleteFile(name));

  // The share lock of the new file is refused: for want of locks the file is removed again; as
  // held by another opener that got in first, it is theirs and stays.
  const struct {
    int Error;
    bool Kept;
  } cases[] = {{ENOLCK, false}, {EWOULDBLOCK, true}};
  for (const auto& c : cases) {
    TOsFaultPlan plan;
    plan.FailAfter = 0;
    plan.Operations = osfoLock;
    plan.Error = c.Error;
    OsSetFaultPlan(plan);
    EXPECT_EQ(OsCreateNewFile(name, false, false), kOsInvalidFileHandle) << c.Error;
    OsClearFaultPlan();
    EXPECT_EQ(OsGetLastError(), c.Error);
    EXPECT_EQ(OsFileExists(name), c.Kept) << c.Error;
    if (c.Kept) {
      EXPECT_TRUE(OsDeleteFile(name));
    }
  }
}

TEST_F(OsFilesTest, ReadOnlyFilesAreRefusedForWritingEvenToRoot) {
  const std::string name = Path("ro.dat");
  WriteFile(name, "keep");
  EXPECT_EQ(OsFileReadOnlyState(name), 0);
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  EXPECT_EQ(OsFileReadOnlyState(name), 1);

  EXPECT_EQ(OsOpenFile(name, false, false, false, false), kOsInvalidFileHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(OsCreateFile(name, false, false), kOsInvalidFileHandle);
  EXPECT_FALSE(OsDeleteFile(name));
  EXPECT_EQ(OsErrorToEngineError(), 11013);

  Handle reader = OpenShared(name, true);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(OsWriteFile(reader.get(), "x", 1), -1);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_FALSE(OsSetEndOfFile(reader.get()));
  reader.Close();
  EXPECT_EQ(ReadFile(name), "keep");

  EXPECT_EQ(OsFileReadOnlyState(Path("missing")), -1);
  EXPECT_EQ(OsGetLastError(), ENOENT);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

TEST_F(OsFilesTest, DeleteAndRenameRefuseFilesOpenAnywhere) {
  const std::string name = Path("a.dat");
  WriteFile(name, "x");
  {
    Handle f = OpenShared(name, true);
    EXPECT_FALSE(OsDeleteFile(name));
    EXPECT_EQ(OsErrorToEngineError(), 11013);
    EXPECT_FALSE(OsRenameFile(name, Path("b.dat")));
    EXPECT_EQ(OsErrorToEngineError(), 11013);
  }
  THelperProcess holder({"hold-lock", name, "0", "1"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  EXPECT_FALSE(OsDeleteFile(name)) << "open in another process";
  holder.Release();
  EXPECT_EQ(holder.Wait(), kHelperGranted);
  EXPECT_TRUE(OsRenameFile(name, Path("b.dat")));
  EXPECT_TRUE(OsDeleteFile(Path("B.DAT")));
  EXPECT_FALSE(OsFileExists(Path("b.dat")));
  EXPECT_FALSE(OsDeleteFile(Path("b.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

// Another process that opens or creates a file while it is being deleted or renamed either gets
// it and the deletion or rename is refused, or is refused itself: it never goes on writing a
// file that is gone from its name. The change is stretched between its check that nobody holds
// the file and its change of the name, and the other process opens the file just then.
TEST_F(OsFilesTest, AFileBeingDeletedOrRenamedIsNotHandedToAnotherProcess) {
  const struct {
    const char* What;
    TOsFileOperation Operation;
    const char* Open;
  } cases[] = {{"delete, open", osfoDelete, "open"},
               {"delete, create", osfoDelete, "create"},
               {"rename, open", osfoRename, "open"},
               {"rename, create", osfoRename, "create"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = Path("a.dat");
    const std::string renamed = Path("b.dat");
    std::filesystem::remove(renamed);
    WriteFile(name, "early");
    THelperProcess other({"open-then-write", name, c.Open});
    ASSERT_EQ(other.ReadLine(), "ready");
    TOsFaultPlan pause;
    pause.FailAfter = 0;
    pause.Operations = c.Operation;
    pause.Action = TOsFaultAction::Pause;
    pause.PauseMilliseconds = 1500;
    OsSetFaultPlan(pause);
    bool changed = false;
    std::thread change([&] {
      changed = c.Operation == osfoDelete ? OsDeleteFile(name) : OsRenameFile(name, renamed);
    });
    while (OsFaultFailureCount() == 0) std::this_thread::yield();
    other.Release();
    const std::string opened = other.ReadLine();
    change.join();
    OsClearFaultPlan();
    if (opened == "opened") other.Release();
    const int written = other.Wait();
    if (opened == "opened") {
      EXPECT_FALSE(changed) << "the other process holds the file";
      EXPECT_EQ(written, kHelperGranted);
      EXPECT_EQ(ReadFile(name).substr(0, 4), "late") << "its writes are found under the name";
    } else {
      EXPECT_EQ(opened, "refused");
      EXPECT_TRUE(changed);
      EXPECT_FALSE(OsFileExists(name));
    }
  }
}

TEST_F(OsFilesTest, RenameNeverReplaces) {
  WriteFile(Path("a.dat"), "a");
  WriteFile(Path("b.dat"), "b");
  EXPECT_FALSE(OsRenameFile(Path("a.dat"), Path("b.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_FALSE(OsRenameFile(Path("a.dat"), Path("B.DAT"))) << "an existing name ignoring case";
  EXPECT_EQ(ReadFile(Path("b.dat")), "b");
  EXPECT_FALSE(OsRenameFile(Path("missing"), Path("c.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11010);
  // A change of letter case only renames the file itself.
  EXPECT_TRUE(OsRenameFile(Path("a.dat"), Path("A.Dat")));
  EXPECT_EQ(ReadFile(Path("A.Dat")), "a");
  EXPECT_NE(access(Path("a.dat").c_str(), F_OK), 0);
  EXPECT_FALSE(OsRenameFile(Path("A.Dat"), Path("A.Dat")));
}

// A held file takes a name no file has and stays held: by a rename that refuses to replace, or
// where the file system has none, as a second name with the old one removed; where it has no
// second names either, nothing changes and the caller is told (EOPNOTSUPP).
TEST_F(OsFilesTest, AHeldFileTakesOnlyAFreeNameAndStaysHeld) {
  const struct {
    const char* What;
    uint32_t Missing;
  } systems[] = {{"rename without replacing", 0},
                 {"second names only", osfsRenameNoReplace},
                 {"neither", osfsRenameNoReplace | osfsHardLinks}};
  const std::string made = Path("made");
  const std::string taken = Path("taken");
  const std::string free = Path("free");
  for (const auto& system : systems) {
    SCOPED_TRACE(system.What);
    const bool renames = (system.Missing & osfsHardLinks) == 0;
    WriteFile(taken, "theirs");
    Handle mine(OsCreateNewFile(made, false, false));
    ASSERT_TRUE(mine.valid());
    ASSERT_EQ(OsWriteFile(mine.get(), "mine", 4), 4);
    TOsFaultPlan plan;
    plan.Missing = system.Missing;
    OsSetFaultPlan(plan);
    EXPECT_FALSE(OsRenameHeldFile(mine.get(), made, Path("TAKEN")));
    EXPECT_EQ(OsGetLastError(), renames ? EEXIST : EOPNOTSUPP);
    EXPECT_EQ(ReadFile(taken), "theirs");
    EXPECT_EQ(ReadFile(made), "mine");
    EXPECT_EQ(OsRenameHeldFile(mine.get(), made, free), renames);
    OsClearFaultPlan();
    if (renames) {
      EXPECT_EQ(ReadFile(free), "mine");
      EXPECT_FALSE(OsFileExists(made));
      EXPECT_FALSE(OpenShared(free).valid()) << "still held";
    } else {
      EXPECT_EQ(OsGetLastError(), EOPNOTSUPP);
      EXPECT_FALSE(OsFileExists(free));
      EXPECT_EQ(ReadFile(made), "mine");
    }
    mine.Close();
    for (const std::string& name : {made, taken, free}) unlink(name.c_str());
  }
  WriteFile(Path("shared"), "s");
  Handle shared = OpenShared(Path("shared"));
  EXPECT_FALSE(OsRenameHeldFile(shared.get(), Path("shared"), free));
  EXPECT_EQ(OsGetLastError(), EBUSY) << "held shared only";
  Handle held(OsCreateNewFile(made, false, false));
  EXPECT_FALSE(OsRenameHeldFile(held.get(), Path("shared"), free));
  EXPECT_EQ(OsGetLastError(), ENOENT) << "a name that stands for another file";
  EXPECT_FALSE(OsFileExists(free));
}

TEST_F(OsFilesTest, RegionLocksWithinTheProcess) {
  auto [a, b] = OpenTwice(Path("l.dat"));
  ASSERT_TRUE(a.valid() && b.valid());

  EXPECT_TRUE(OsLockFile(a.get(), 100, 10));
  EXPECT_FALSE(OsLockFile(a.get(), 95, 10)) << "overlaps a range of the same handle";
  EXPECT_FALSE(OsLockFile(b.get(), 109, 1)) << "another handle of the same process";
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_TRUE(OsLockFile(b.get(), 110, 5));
  EXPECT_FALSE(OsUnlockFile(a.get(), 100, 5)) << "not a range the handle locked";
  EXPECT_FALSE(OsUnlockFile(b.get(), 100, 10)) << "locked by the other handle";
  EXPECT_TRUE(OsUnlockFile(a.get(), 100, 10));
  EXPECT_FALSE(OsUnlockFile(a.get(), 100, 10));
  EXPECT_TRUE(OsLockFile(b.get(), 100, 10)) << "free again after unlock";
  b.Close();
  EXPECT_TRUE(OsLockFile(a.get(), 100, 15)) << "free again after close";
}

TEST_F(OsFilesTest, RegionLocksFarBeyondTheEndAndBadRanges) {
  WriteFile(Path("l.dat"), "");
  Handle a = OpenShared(Path("l.dat"));
  const int64_t top = INT64_MAX;
  EXPECT_TRUE(OsLockFile(a.get(), top - 99, 100));
  EXPECT_TRUE(OsLockFile(a.get(), 4294967295LL - 1000, 1000));
  EXPECT_FALSE(OsLockFile(a.get(), top - 9, 11)) << "past the largest offset";
  EXPECT_FALSE(OsLockFile(a.get(), -1, 1));
  EXPECT_FALSE(OsLockFile(a.get(), 0, 0));
  EXPECT_TRUE(OsUnlockFile(a.get(), top - 99, 100));
}

TEST_F(OsFilesTest, RegionLocksAgainstAnotherProcess) {
  const std::string name = Path("l.dat");
  WriteFile(name, "");
  Handle a = OpenShared(name);
  ASSERT_TRUE(OsLockFile(a.get(), 1000, 10));
  EXPECT_EQ(RunHelper({"lock", name, "1005", "1"}), kHelperRefused);
  EXPECT_EQ(RunHelper({"lock", name, "1010", "1"}), kHelperGranted);
  ASSERT_TRUE(OsUnlockFile(a.get(), 1000, 10));
  EXPECT_EQ(RunHelper({"lock", name, "1005", "1"}), kHelperGranted);
  ASSERT_TRUE(OsLockFile(a.get(), 1000, 10));
  a.Close();
  EXPECT_EQ(RunHelper({"lock", name, "1000", "10"}), kHelperGranted);

  THelperProcess holder({"hold-lock", name, "50", "5"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle b = OpenShared(name);
  EXPECT_FALSE(OsLockFile(b.get(), 54, 1));
  holder.Release();
  EXPECT_EQ(holder.Wait(), kHelperGranted);
  EXPECT_TRUE(OsLockFile(b.get(), 54, 1));
}

// Ranges unlocked together go with one call or not at all: never a range of the handle that lies
// between them and was not named, nor one of another handle or process.
TEST_F(OsFilesTest, RangesAreUnlockedTogetherOrNotAtAll) {
  const std::string name = Path("l.dat");
  auto [a, b] = OpenTwice(name);
  ASSERT_TRUE(a.valid() && b.valid());
  for (const int64_t at : {100, 105, 120, 140, 200, 210, 220}) {
    ASSERT_TRUE(OsLockFile(a.get(), at, 5)) << at;
  }
  ASSERT_TRUE(OsLockFile(b.get(), 130, 5));
  struct Case {
    std::vector<TOsRange> Ranges;
    const char* Why;
  };
  const std::vector<Case> refused = {
      {{}, "none"},
      {{{100, 5}, {101, 4}}, "the second is not a range the handle locked"},
      {{{100, 5}, {105, 6}}, "the second's length differs"},
      {{{100, 5}, {130, 5}}, "the second is the other handle's"},
      {{{100, 5}, {120, 5}, {100, 5}}, "the first named twice"},
      {{{200, 5}, {220, 5}}, "a range of the handle lies between them"},
  };
  for (const Case& c : refused) EXPECT_FALSE(OsUnlockFileRanges(a.get(), c.Ranges)) << c.Why;
  for (const int64_t at : {100, 105, 120, 130, 140, 200, 210, 220}) {
    EXPECT_EQ(RunHelper({"lock", name, std::to_string(at), "1"}), kHelperRefused) << at;
  }

  // Side by side, in either order, and with only another handle's range between: both go, from
  // the system and from the handle's ranges.
  const std::vector<TOsRange> sideBySide = {{105, 5}, {100, 5}};
  EXPECT_TRUE(OsUnlockFileRanges(a.get(), sideBySide));
  const std::vector<TOsRange> aroundOther = {{120, 5}, {140, 5}};
  EXPECT_TRUE(OsUnlockFileRanges(a.get(), aroundOther));
  for (const int64_t at : {100, 120, 140}) {
    EXPECT_EQ(RunHelper({"lock", name, std::to_string(at), at == 100 ? "10" : "5"}), kHelperGranted)
        << at;
  }
  EXPECT_EQ(RunHelper({"lock", name, "130", "1"}), kHelperRefused) << "the other handle's stays";
  EXPECT_TRUE(OsUnlockFile(b.get(), 130, 5)) << "and it is still the other handle's";
  EXPECT_TRUE(OsLockFile(a.get(), 100, 10)) << "no longer the handle's";

  for (const int64_t at : {200, 210, 220}) ASSERT_TRUE(OsUnlockFile(a.get(), at, 5)) << at;
  ASSERT_TRUE(OsUnlockFile(a.get(), 100, 10));

  // The span may reach the last offset there is, but not be longer than a length can say.
  const int64_t top = std::numeric_limits<int64_t>::max();
  for (const int64_t at : {0, 1}) ASSERT_TRUE(OsLockFile(a.get(), at, 1)) << at;
  ASSERT_TRUE(OsLockFile(a.get(), top, 1));
  const std::vector<TOsRange> wholeRange = {{0, 1}, {top, 1}};
  EXPECT_FALSE(OsUnlockFileRanges(a.get(), wholeRange));
  ASSERT_TRUE(OsUnlockFile(a.get(), 0, 1));
  const std::vector<TOsRange> toTheTop = {{1, 1}, {top, 1}};
  EXPECT_TRUE(OsUnlockFileRanges(a.get(), toTheTop));
  EXPECT_EQ(RunHelper({"lock", name, std::to_string(top), "1"}), kHelperGranted);
  EXPECT_EQ(RunHelper({"lock", name, "1", "1"}), kHelperGranted);
}

// Part of a range is unlocked alone, for the system and for the handle: the bytes around it stay
// held, each side a range of its own. A part that does not lie within one range of the handle is
// refused and changes nothing.
TEST_F(OsFilesTest, PartOfARangeIsUnlockedAndTheRestStaysHeld) {
  const std::string name = Path("l.dat");
  auto [a, b] = OpenTwice(name);
  ASSERT_TRUE(a.valid() && b.valid());
  ASSERT_TRUE(OsLockFile(a.get(), 100, 10));
  ASSERT_TRUE(OsLockFile(a.get(), 110, 10));
  ASSERT_TRUE(OsLockFile(b.get(), 130, 10));
  struct Case {
    TOsRange Part;
    const char* Why;
  };
  const std::vector<Case> refused = {
      {{95, 10}, "it begins before the range"},
      {{105, 10}, "it reaches into the next range"},
      {{120, 5}, "no range holds it"},
      {{132, 2}, "it is the other handle's"},
      {{100, 0}, "it is empty"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(OsUnlockFilePart(a.get(), c.Part.Offset, c.Part.Length)) << c.Why;
  }
  EXPECT_EQ(RunHelper({"lock", name, "100", "1"}), kHelperRefused);
  EXPECT_EQ(RunHelper({"lock", name, "109", "1"}), kHelperRefused);

  ASSERT_TRUE(OsUnlockFilePart(a.get(), 103, 4));
  for (const int64_t at : {103, 106}) {
    EXPECT_EQ(RunHelper({"lock", name, std::to_string(at), "1"}), kHelperGranted) << at;
  }
  for (const int64_t at : {102, 107}) {
    EXPECT_EQ(RunHelper({"lock", name, std::to_string(at), "1"}), kHelperRefused) << at;
  }
  EXPECT_FALSE(OsUnlockFile(a.get(), 100, 10)) << "the range is two now";
  EXPECT_TRUE(OsLockFile(a.get(), 104, 1)) << "the part is free for the handle too";
  EXPECT_TRUE(OsUnlockFile(a.get(), 104, 1));
  const std::vector<TOsRange> sides = {{100, 3}, {107, 3}};
  EXPECT_TRUE(OsUnlockFileRanges(a.get(), sides)) << "each side by its own name";
  // At either end of a range, and all of it.
  EXPECT_TRUE(OsUnlockFilePart(a.get(), 110, 2));
  EXPECT_TRUE(OsUnlockFilePart(a.get(), 118, 2));
  EXPECT_TRUE(OsUnlockFilePart(a.get(), 112, 6));
  EXPECT_EQ(RunHelper({"lock", name, "100", "30"}), kHelperGranted);
  EXPECT_TRUE(OsUnlockFile(b.get(), 130, 10)) << "the other handle's stays its own";
}

TEST_F(OsFilesTest, ReadOnlyHandlesLockAgainstTheProcess) {
  const std::string name = Path("l.dat");
  WriteFile(name, "");
  Handle reader = OpenShared(name, true);
  Handle writer = OpenShared(name);
  EXPECT_TRUE(OsLockFile(reader.get(), 0, 10));
  EXPECT_FALSE(OsLockFile(writer.get(), 5, 1));
  EXPECT_EQ(RunHelper({"lock", name, "5", "1"}), kHelperRefused);
}

TEST_F(OsFilesTest, ForceDirectories) {
  const std::string dir = dir_.path().string();
  EXPECT_FALSE(OsForceDirectories(""));
  EXPECT_TRUE(OsForceDirectories("/"));
  EXPECT_TRUE(OsForceDirectories(dir + "\\a\\b\\c\\"));
  EXPECT_TRUE(OsDirectoryExists(dir + "/a/b/c"));
  EXPECT_TRUE(OsForceDirectories(dir + "/A/B/d")) << "existing parents found ignoring case";
  EXPECT_TRUE(OsDirectoryExists(dir + "/a/b/d"));
  WriteFile(Path("file"), "x");
  EXPECT_FALSE(OsForceDirectories(dir + "/file"));
  EXPECT_FALSE(OsForceDirectories(dir + "/file/sub"));

  // Relative names are created too: only "/" is a root.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const bool db = OsForceDirectories("db");
  const bool nested = OsForceDirectories("x\\y");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(db);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(OsDirectoryExists(dir + "/db"));
  EXPECT_TRUE(OsDirectoryExists(dir + "/x/y"));
}

// A file someone else names inside a folder is opened and created from the folder part by
// part: a symbolic link anywhere below the folder, the file itself included, is refused rather
// than followed, as are names that leave the folder and entries that are no regular files. The
// folder itself may be a link, and names are still found ignoring case.
TEST_F(OsFilesTest, FilesBeneathAFolderAreNeverReachedThroughALink) {
  namespace fs = std::filesystem;
  const std::string folder = Path("db");
  const std::string outside = Path("outside");
  fs::create_directories(folder + "/sub");
  fs::create_directories(outside);
  WriteFile(folder + "/sub/Inner.txt", "inner");
  WriteFile(outside + "/victim.txt", "kept");
  fs::create_symlink(outside + "/victim.txt", folder + "/link.txt");
  fs::create_symlink(outside + "/gone.txt", folder + "/dangling.txt");
  fs::create_directory_symlink(outside, folder + "/linkdir");
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(folder, Path("dblink"));
  struct TCase {
    const char* Label;
    std::string Folder;
    std::string Name;
    // The error, 0 for a file that opens.
    int Error;
  };
  const TCase cases[] = {
      {"a file in a folder below", folder, folder + "/sub/Inner.txt", 0},
      {"found ignoring case", folder, folder + "\\SUB\\inner.TXT", 0},
      {"through a folder that is a link", Path("dblink"), Path("dblink") + "/sub/Inner.txt", 0},
      {"a link", folder, folder + "/link.txt", ELOOP},
      {"a dangling link", folder, folder + "/dangling.txt", ELOOP},
      {"through a linked folder", folder, folder + "/linkdir/victim.txt", ENOTDIR},
      {"a parent part", folder, folder + "/sub/../sub/Inner.txt", EACCES},
      {"outside the folder", folder, outside + "/victim.txt", EACCES},
      {"the folder itself", folder, folder + "/", EACCES},
      {"a pipe", folder, folder + "/pipe", EACCES},
      {"a missing file", folder, folder + "/missing.txt", ENOENT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    for (const bool readOnly : {true, false}) {
      Handle opened(OsOpenFileBeneath(c.Folder, c.Name, readOnly, false));
      EXPECT_EQ(opened.valid() ? 0 : OsGetLastError(), c.Error);
    }
    if (c.Error == ENOENT) continue;
    Handle created(OsCreateFileBeneath(c.Folder, c.Name));
    EXPECT_EQ(created.valid() ? 0 : OsGetLastError(), c.Error);
  }
  EXPECT_EQ(ReadFile(outside + "/victim.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside + "/gone.txt"));
  EXPECT_EQ(ReadFile(folder + "/sub/Inner.txt"), "") << "created over: emptied";

  // A created file is new, written and held exclusively like any created file.
  Handle made(OsCreateFileBeneath(folder, folder + "/sub/made.txt"));
  ASSERT_TRUE(made.valid());
  EXPECT_EQ(OsWriteFile(made.get(), "abc", 3), 3);
  EXPECT_FALSE(OpenShared(folder + "/sub/made.txt").valid());
  made.Close();
  EXPECT_EQ(ReadFile(folder + "/sub/made.txt"), "abc");
}

// The operating system ends a path at its first NUL: a name with a NUL inside would reach the
// file named by its first part ("t.dat\0.csv" is t.dat). Every call refuses it (EINVAL), and
// the file of the first part is neither opened, emptied, removed, renamed nor seen.
TEST_F(OsFilesTest, ANameWithANulInsideIsRefusedByEveryCall) {
  WriteFile(Path("t.dat"), "kept");
  const std::string named = Path("t.dat") + std::string(1, '\0') + ".csv";
  const std::string folder = dir_.path().string();
  const auto opened = [](TOsFileHandle H) {
    Handle closer(H);
    return closer.valid();
  };
  struct TCase {
    const char* Label;
    std::function<bool()> Succeeds;
  };
  const TCase cases[] = {
      {"open", [&] { return opened(OsOpenFile(named, true, false, false, false)); }},
      {"create", [&] { return opened(OsCreateFile(named, false, false)); }},
      {"create new",
       [&] { return opened(OsCreateNewFile(Path("n.txt") + '\0' + "x", false, false)); }},
      {"open beneath", [&] { return opened(OsOpenFileBeneath(folder, named, false, false)); }},
      {"create beneath", [&] { return opened(OsCreateFileBeneath(folder, named)); }},
      {"delete", [&] { return OsDeleteFile(named); }},
      {"rename from", [&] { return OsRenameFile(named, Path("moved.dat")); }},
      {"rename to", [&] { return OsRenameFile(Path("t.dat"), Path("u.dat") + '\0' + "x"); }},
      {"replace", [&] { return OsReplaceFile(named, "new", 3, false); }},
      {"exists", [&] { return OsFileExists(named); }},
      {"age", [&] { return OsFileAge(named) != -1; }},
      {"read-only state", [&] { return OsFileReadOnlyState(named) != -1; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_FALSE(c.Succeeds());
    EXPECT_EQ(OsGetLastError(), EINVAL);
    EXPECT_EQ(ReadFile(Path("t.dat")), "kept");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("n.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("moved.dat")));
  EXPECT_FALSE(std::filesystem::exists(Path("u.dat")));
}

// A private folder is new, its owner's alone, and goes with everything in it; a link inside is
// removed, not followed.
TEST_F(OsFilesTest, PrivateFoldersAreMadeApartAndRemovedWhole) {
  namespace fs = std::filesystem;
  const std::string first = OsCreatePrivateDirectory(dir_.path().string(), "session-");
  const std::string second = OsCreatePrivateDirectory(dir_.dir(), "session-");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  // The folder on disk of a path the layer hands back ("\" between the parts, one at the end).
  const auto onDisk = [&](const std::string& Made) {
    EXPECT_EQ(Made.back(), '\\');
    const std::string bare = Made.substr(0, Made.size() - 1);
    return dir_.path() / bare.substr(bare.rfind('\\') + 1);
  };
  const fs::path folder = onDisk(first);
  EXPECT_TRUE(folder.filename().string().starts_with("session-"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(OsCreatePrivateDirectory(Path("missing"), "x").empty());

  WriteFile(Path("outside.txt"), "kept");
  fs::create_directories(folder / "a" / "b");
  WriteFile((folder / "a" / "b" / "deep.txt").string(), "x");
  fs::create_symlink(Path("outside.txt"), folder / "link.txt");
  fs::create_directory_symlink(dir_.path(), folder / "a" / "up");
  EXPECT_TRUE(OsRemoveDirectoryTree(first));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadFile(Path("outside.txt")), "kept");

  // A folder that is itself a link is not emptied through it.
  WriteFile((onDisk(second) / "inside.txt").string(), "kept");
  fs::create_directory_symlink(onDisk(second), Path("linked"));
  EXPECT_FALSE(OsRemoveDirectoryTree(Path("linked")));
  EXPECT_EQ(ReadFile((onDisk(second) / "inside.txt").string()), "kept");
  EXPECT_FALSE(OsRemoveDirectoryTree(Path("missing")));
}

// A private folder its process holds locked stays; one that nobody holds (its process ended
// without removing it) goes with everything in it, and nothing else of the parent is touched.
TEST_F(OsFilesTest, AbandonedPrivateFoldersAreRemovedAndHeldOnesStay) {
  namespace fs = std::filesystem;
  TOsFileHandle lock = kOsInvalidFileHandle;
  const std::string held = OsCreatePrivateDirectory(dir_.dir(), "session-", &lock);
  ASSERT_FALSE(held.empty());
  ASSERT_NE(lock, kOsInvalidFileHandle);
  TOsFileHandle released = kOsInvalidFileHandle;
  const std::string abandoned = OsCreatePrivateDirectory(dir_.dir(), "session-", &released);
  ASSERT_FALSE(abandoned.empty());
  OsUnlockDirectory(released);
  const std::string unlocked = OsCreatePrivateDirectory(dir_.dir(), "session-");
  ASSERT_FALSE(unlocked.empty());
  const auto onDisk = [&](const std::string& Made) {
    const std::string bare = Made.substr(0, Made.size() - 1);
    return dir_.path() / bare.substr(bare.rfind('\\') + 1);
  };
  fs::create_directories(onDisk(abandoned) / "results");
  WriteFile((onDisk(abandoned) / "results" / "r.dat").string(), "x");
  // What does not match: another prefix, a longer name, a file and a link of the right form.
  fs::create_directory(Path("other-abcdef"));
  fs::create_directory(Path("session-abcdefg"));
  WriteFile(Path("session-filexx"), "kept");
  fs::create_directory(Path("target"));
  fs::create_directory_symlink(Path("target"), Path("session-linkxx"));

  EXPECT_EQ(OsRemoveAbandonedDirectories(dir_.dir(), "session-"), 2);
  EXPECT_TRUE(fs::exists(onDisk(held)));
  EXPECT_FALSE(fs::exists(onDisk(abandoned)));
  EXPECT_FALSE(fs::exists(onDisk(unlocked)));
  for (const char* kept :
       {"other-abcdef", "session-abcdefg", "session-filexx", "session-linkxx", "target"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(Path(kept)))) << kept;
  }
  // Let go, the held one is abandoned too.
  OsUnlockDirectory(lock);
  EXPECT_EQ(OsRemoveAbandonedDirectories(dir_.dir(), "session-"), 1);
  EXPECT_FALSE(fs::exists(onDisk(held)));
}

TEST_F(OsFilesTest, ListFiles) {
  WriteFile(Path("orders.dat"), "");
  WriteFile(Path("Customer.DAT"), "");
  WriteFile(Path("orders.idx"), "");
  WriteFile(Path("readme"), "");
  WriteFile(Path("x[1].dat"), "");
  WriteFile(Path("ro.dat"), "");
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Path("dir.dat").c_str(), 0777), 0);

  auto list = [&](const std::string& Pattern, bool WithExtensions) {
    TStringList names;
    names.Add("stale");
    ListFiles(names, Pattern, WithExtensions);
    std::vector<std::string> out;
    for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names.Strings(i));
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  const std::string dir = dir_.path().string();
  EXPECT_EQ(list(dir + "\\*.dat", true), (V{"Customer.DAT", "orders.dat", "ro.dat", "x[1].dat"}));
  EXPECT_EQ(list(dir + "/*.DAT", false), (V{"Customer", "orders", "ro", "x[1]"}));
  EXPECT_EQ(list(dir + "/orders.*", true), (V{"orders.dat", "orders.idx"}));
  EXPECT_EQ(list(dir + "/*.*", false), (V{"Customer", "orders", "orders", "readme", "ro", "x[1]"}));
  EXPECT_EQ(list(dir + "/?rders.id?", true), (V{"orders.idx"}));
  // "[" is no set: it stands for itself.
  EXPECT_EQ(list(dir + "/X[1]*", true), (V{"x[1].dat"}));
  EXPECT_EQ(list(dir + "/x[0-9].dat", true), V{});
  EXPECT_EQ(list(dir + "/missing/*.*", true), V{});
}

TEST_F(OsFilesTest, ListFilesGivesNamesInTheCodePageAndSkipsNamesItCannotHold) {
  WriteFile(Path("caf\xC3\xA9.dat"), "");  // "café" in UTF-8: é is a code-page letter
  WriteFile(Path("\xC5\x82\xC3\xB3"
                 "d\xC5\xBA.dat"),
            "");  // "łódź": ł and ź are not
  TStringList names;
  ListFiles(names, dir_.path().string() + "/*.dat", true);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "caf\xE9.dat");
}

TEST_F(OsFilesTest, FaultPlanFailsCountedOperations) {
  const std::string name = Path("f.dat");
  Handle f(OsCreateFile(name, false, false));
  ASSERT_TRUE(f.valid());

  TOsFaultPlan countOnly;
  OsSetFaultPlan(countOnly);
  EXPECT_EQ(OsWriteFile(f.get(), "ab", 2), 2);
  EXPECT_TRUE(OsFlushFile(f.get()));
  OsSeekFile(f.get(), 0, kOsSeekFromStart);
  EXPECT_EQ(OsFaultCallCount(), 2) << "seeks are not counted";

  TOsFaultPlan once;
  once.FailAfter = 1;
  once.Error = ENOSPC;
  OsSetFaultPlan(once);
  EXPECT_EQ(OsWriteFile(f.get(), "a", 1), 1);
  EXPECT_EQ(OsWriteFile(f.get(), "b", 1), -1);
  EXPECT_EQ(OsGetLastError(), ENOSPC);
  EXPECT_EQ(OsWriteFile(f.get(), "c", 1), 1) << "spent after one failure";
  EXPECT_EQ(OsFaultFailureCount(), 1);

  TOsFaultPlan onwards;
  onwards.FailAfter = 0;
  onwards.Once = false;
  onwards.Operations = osfoFlush | osfoRename;
  WriteFile(Path("e.dat"), "");
  OsSetFaultPlan(onwards);
  EXPECT_EQ(OsWriteFile(f.get(), "d", 1), 1) << "writes are not in the plan";
  EXPECT_FALSE(OsFlushFile(f.get()));
  EXPECT_FALSE(OsFlushFile(f.get()));
  EXPECT_FALSE(OsRenameFile(Path("e.dat"), Path("g.dat")));
  EXPECT_EQ(OsFaultFailureCount(), 3);

  OsClearFaultPlan();
  EXPECT_TRUE(OsFlushFile(f.get()));
  f.Close();
  EXPECT_EQ(ReadFile(name), "acd");
}

// A paused call runs once its pause is over, and other threads' calls go on meanwhile.
TEST_F(OsFilesTest, FaultPlanPausesACallWithoutHoldingUpOthers) {
  const std::string name = Path("p.dat");
  Handle f(OsCreateFile(name, false, false));
  ASSERT_TRUE(f.valid());
  Handle other(OsCreateFile(Path("q.dat"), false, false));
  ASSERT_TRUE(other.valid());
  TOsFaultPlan pause;
  pause.FailAfter = 1;
  pause.Operations = osfoWrite;
  pause.Action = TOsFaultAction::Pause;
  pause.PauseMilliseconds = 2000;
  OsSetFaultPlan(pause);
  EXPECT_EQ(OsWriteFile(f.get(), "a", 1), 1);
  std::atomic<bool> written{false};
  std::thread paused([&] {
    EXPECT_EQ(OsWriteFile(f.get(), "b", 1), 1);
    written = true;
  });
  while (OsFaultFailureCount() == 0) std::this_thread::yield();
  // Counted while the other write sleeps, and not paused: the plan is spent.
  EXPECT_EQ(OsWriteFile(other.get(), "c", 1), 1);
  EXPECT_FALSE(written);
  EXPECT_EQ(OsFaultCallCount(), 3);
  paused.join();
  EXPECT_TRUE(written);
  OsClearFaultPlan();
  f.Close();
  EXPECT_EQ(ReadFile(name), "ab");
}

TEST_F(OsFilesTest, FaultPlanCanEndTheProcessAtACall) {
  const struct {
    const char* Action;
    bool Mapped;
    const char* Kept;
  } cases[] = {
      // Killed before its fourth write: what was written stays, as in the system's cache.
      {"die", false, "abc"},
      // The power goes before the fourth write: only what was flushed ("ab") stays.
      {"power-cut", false, "ab"},
      // The same through stores in a map of the file, which is as long as the letters.
      {"die", true, "abc"},
      {"power-cut", true, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Action) + (c.Mapped ? " mapped" : ""));
    const std::string name = Path(std::string(c.Action) + (c.Mapped ? "-mapped" : "") + ".dat");
    std::vector<std::string> args{"write-and-die", name, c.Action, "3"};
    if (c.Mapped) args.push_back("mapped");
    THelperProcess helper(args);
    EXPECT_EQ(helper.Wait(), -1) << "killed, not exited";
    std::string kept = ReadFile(name);
    if (c.Mapped) {
      EXPECT_EQ(kept.size(), 26u);
      kept.erase(kept.find_last_not_of('\0') + 1);
    }
    EXPECT_EQ(kept, c.Kept);
  }
}

// Stores in a map of a file are in the file at once, for any handle, and counted as writes.
TEST_F(OsFilesTest, MappedStoresReachTheFile) {
  const std::string name = Path("m.dat");
  WriteFile(name, "");
  Handle f = OpenShared(name);
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(OsTruncateFile(f.get(), 100));
  TOsFileMap map;
  ASSERT_TRUE(OsMapFile(f.get(), 100, map));
  // The room's disk space is taken when it is mapped: a store into a hole on a full disk would
  // kill the process instead of failing.
  struct stat info {};
  ASSERT_EQ(fstat(f.get(), &info), 0);
  EXPECT_GE(int64_t{info.st_blocks} * 512, 100) << "the mapped room is a hole";
  // Longer than a word, starting off a word's boundary, and the last byte.
  EXPECT_TRUE(OsWriteMapped(map, 3, "a run of seventeen", 18));
  EXPECT_TRUE(OsWriteMapped(map, 99, "z", 1));
  Handle reader = OpenShared(name, true);
  ASSERT_TRUE(reader.valid());
  char bytes[18] = {};
  EXPECT_EQ(OsReadFileAt(reader.get(), 3, bytes, 18), 18);
  EXPECT_EQ(std::string(bytes, 18), "a run of seventeen");
  EXPECT_EQ(OsReadFileAt(reader.get(), 99, bytes, 1), 1);
  EXPECT_EQ(bytes[0], 'z');
  // Outside the map: refused, nothing stored.
  for (const auto& [offset, count] : {std::pair<int64_t, int64_t>{99, 2}, {-1, 1}, {100, 1}}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(OsWriteMapped(map, offset, "xy", count));
    EXPECT_EQ(OsGetLastError(), EINVAL);
  }
  TOsFaultPlan plan;
  plan.FailAfter = 1;
  plan.Operations = osfoWrite;
  OsSetFaultPlan(plan);
  EXPECT_TRUE(OsWriteMapped(map, 0, "A", 1));
  EXPECT_FALSE(OsWriteMapped(map, 1, "B", 1)) << "counted as a write";
  EXPECT_EQ(OsGetLastError(), EIO);
  OsClearFaultPlan();
  EXPECT_EQ(OsReadFileAt(reader.get(), 0, bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("A\0\0", 3)) << "a failed store stores nothing";
  // Cut to nothing by another program, as a disk with no room for a page of the map stands for a
  // store (a file system that allocates at every write): the store meets a bus error, which
  // fails it rather than kill the process.
  ASSERT_EQ(truncate(name.c_str(), 0), 0);
  EXPECT_FALSE(OsWriteMapped(map, 3, "lost", 4));
  EXPECT_EQ(OsGetLastError(), EIO);
  OsUnmapFile(map);
  EXPECT_EQ(map.Address, nullptr);
  TOsFileMap refused;
  EXPECT_FALSE(OsMapFile(reader.get(), 100, refused)) << "a read-only handle";
  EXPECT_EQ(refused.Address, nullptr);
}

// The read or write system calls the process made so far ("syscr" or "syscw" of /proc/self/io);
// -1 when the kernel does not count them.
long long SystemCalls(const std::string& Key) {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == Key) return value;
  }
  return -1;
}

// How many calls Count sees between two looks with nothing done in between, the fewest of a
// few tries: another thread of the process (the test runner's, a sanitizer's) may make one.
long long IdleCalls(long long (*Count)()) {
  long long fewest = std::numeric_limits<long long>::max();
  for (int i = 0; i < 5; ++i) {
    const long long before = Count();
    fewest = std::min(fewest, Count() - before);
  }
  return fewest;
}

long long ReadCalls() {
  return SystemCalls("syscr:");
}

long long WriteCalls() {
  return SystemCalls("syscw:");
}

TEST_F(OsFilesTest, ReadsOfAFilesHeadComeFromMemoryAndSeeEveryChange) {
  const std::string name = Path("head.dat");
  WriteFile(name, std::string(600, 'a'));
  Handle writer = OpenShared(name);
  Handle reader = OpenShared(name, true);
  ASSERT_TRUE(writer.valid() && reader.valid());
  char bytes[32] = {};
  const auto read = [&](int64_t Offset, int32_t Count) {
    const int32_t got = OsReadFileAt(reader.get(), Offset, bytes, Count);
    return std::string(bytes, static_cast<size_t>(std::max(got, 0)));
  };
  // The first reads map the head; the reads after it make no system call.
  EXPECT_EQ(read(0, 4), "aaaa");
  EXPECT_EQ(read(0, 4), "aaaa");
  const long long idle = IdleCalls(ReadCalls);
  const long long before = ReadCalls();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(read(i * 50, 8), "aaaaaaaa");
  const long long calls = ReadCalls() - before;
  if (before >= 0) EXPECT_EQ(calls, idle) << "reads of the head made system calls";
  // Each read shows what the file holds now: writes through another handle, a read reaching
  // past the head (a system call), a cut to nothing by another program (the map's bus error
  // caught, the read made again) and a file grown again.
  const struct {
    const char* Step;
    std::function<void()> Change;
    int64_t Offset;
    int32_t Count;
    std::string Read;
  } steps[] = {
      {"a write at the start", [&] { OsWriteFileAt(writer.get(), 0, "NEW!", 4); }, 0, 6, "NEW!aa"},
      {"a write at the head's end", [&] { OsWriteFileAt(writer.get(), 510, "zz", 2); }, 508, 4,
       "aazz"},
      {"past the head", [] {}, 508, 8, "aazzaaaa"},
      {"cut to nothing by another program", [&] { ASSERT_EQ(truncate(name.c_str(), 0), 0); }, 0, 4,
       ""},
      {"grown again", [&] { OsWriteFileAt(writer.get(), 0, "again", 5); }, 0, 8, "again"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Change();
    EXPECT_EQ(read(step.Offset, step.Count), step.Read);
  }
  // A cut through another handle of the process: the map holds nothing past it.
  Handle mapped = OpenShared(name, true);
  ASSERT_TRUE(mapped.valid());
  OsWriteFileAt(writer.get(), 0, std::string(600, 'b').c_str(), 600);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(OsReadFileAt(mapped.get(), 0, bytes, 8), 8);
  ASSERT_TRUE(OsTruncateFile(writer.get(), 3));
  EXPECT_EQ(OsReadFileAt(mapped.get(), 0, bytes, 8), 3);
}

// Once a handle's head is mapped (by its reads), writes of the head are stored there without a
// system call, and are in the file for every reader; a write reaching past the head, and one into
// a file another program cut to nothing (the map's bus error caught), are made by the system.
TEST_F(OsFilesTest, WritesOfAFilesHeadGoThroughItsMapAndReachTheFile) {
  const std::string name = Path("head.dat");
  WriteFile(name, std::string(600, 'a'));
  Handle writer = OpenShared(name);
  ASSERT_TRUE(writer.valid());
  char bytes[8] = {};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(OsReadFileAt(writer.get(), 0, bytes, 4), 4);
  const long long idle = IdleCalls(WriteCalls);
  const struct {
    const char* Step;
    int64_t Offset;
    std::string Bytes;
    bool SystemCall;
    std::string File;
  } steps[] = {
      {"a write at the start", 0, "NEW!", false, "NEW!" + std::string(596, 'a')},
      {"a write at the head's end", 510, "zz", false,
       "NEW!" + std::string(506, 'a') + "zz" + std::string(88, 'a')},
      {"a write reaching past the head", 508, "12345678", true,
       "NEW!" + std::string(504, 'a') + "12345678" + std::string(84, 'a')},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    const long long before = WriteCalls();
    EXPECT_EQ(OsWriteFileAt(writer.get(), step.Offset, step.Bytes.data(),
                            static_cast<int32_t>(step.Bytes.size())),
              static_cast<int32_t>(step.Bytes.size()));
    if (before >= 0) EXPECT_EQ(WriteCalls() - before > idle, step.SystemCall);
    EXPECT_EQ(ReadFile(name), step.File);
  }
  // Cut to nothing by another program: the store meets a bus error, and the write is made by the
  // system, which grows the file again.
  ASSERT_EQ(truncate(name.c_str(), 0), 0);
  EXPECT_EQ(OsWriteFileAt(writer.get(), 0, "again", 5), 5);
  EXPECT_EQ(ReadFile(name), "again");
}

// A page of a file's body that a handle writes again and again between flushes is written
// through a map, without a system call; every reader sees the bytes, and a write the map cannot
// hold as a write call would (past the file's end, after a cut, into a page gone under the map)
// is made by the system. Each step but two first makes its page one written often.
TEST_F(OsFilesTest, WritesOfAPageWrittenOftenGoThroughAMapAndReachTheFile) {
  const std::string name = Path("body.dat");
  constexpr int64_t kPage = 4096;
  constexpr int64_t kLength = 3 * kPage + 100;
  WriteFile(name, std::string(kLength, 'a'));
  Handle writer = OpenShared(name);
  Handle other = OpenShared(name);
  ASSERT_TRUE(writer.valid() && other.valid());
  std::string file(kLength, 'a');
  const auto write = [&](int64_t Offset, const std::string& Bytes) {
    ASSERT_EQ(OsWriteFileAt(writer.get(), Offset, Bytes.data(), static_cast<int32_t>(Bytes.size())),
              static_cast<int32_t>(Bytes.size()));
    if (file.size() < Offset + Bytes.size()) file.resize(Offset + Bytes.size(), '\0');
    file.replace(static_cast<size_t>(Offset), Bytes.size(), Bytes);
  };
  // Writes of the page's first bytes, as many as make it one written often.
  const auto makeHot = [&](int64_t Page) {
    for (int i = 0; i < 20; ++i) write(Page * kPage, "h" + std::to_string(i % 10));
  };
  const long long idle = IdleCalls(WriteCalls);
  const struct {
    const char* Step;
    int64_t HotPage;
    std::function<void()> Before;
    int64_t Offset;
    std::string Bytes;
    // The system calls the write makes.
    int Calls;
  } steps[] = {
      {"inside a page written often", 1, [] {}, kPage + 10, "inside", 0},
      {"reaching into a page written seldom", 1, [] {}, 2 * kPage - 3, "across", 1},
      {"past the file's end in its last page", 3, [] {}, kLength, "longer", 1},
      {"again inside after the file grew", 3, [] {}, kLength + 2, "ok", 0},
      {"after a flush through another handle", 1, [&] { ASSERT_TRUE(OsFlushFile(other.get())); },
       kPage + 20, "flushed", 1},
      {"after disk writes were started", 1,
       [&] { ASSERT_TRUE(OsStartFileWrites(writer.get(), 0, kPage)); }, kPage + 20, "started", 1},
      // A write running on from one page into the next: one call when both were written since
      // the flush (they are in the cache), else one per page.
      {"across two pages each written once since the flush", -1,
       [&] {
         ASSERT_TRUE(OsFlushFile(writer.get()));
         write(2 * kPage + 5, "x");
         write(3 * kPage + 5, "y");
       },
       3 * kPage - 3, "across", 1},
      {"across two pages, the second not written since the flush", -1,
       [&] {
         ASSERT_TRUE(OsFlushFile(writer.get()));
         write(2 * kPage + 5, "x");
       },
       3 * kPage - 3, "across", 2},
      {"past a cut through the handle inside the page", 2,
       [&] {
         ASSERT_TRUE(OsTruncateFile(writer.get(), 2 * kPage + 50));
         file.resize(2 * kPage + 50);
       },
       2 * kPage + 60, "behind the cut", 1},
      {"into a page another program cut away", 1,
       [&] {
         ASSERT_EQ(truncate(name.c_str(), kPage), 0);
         file.resize(kPage);
       },
       kPage + 30, "gone", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    if (step.HotPage >= 0) makeHot(step.HotPage);
    step.Before();
    const long long before = WriteCalls();
    write(step.Offset, step.Bytes);
    if (before >= 0) EXPECT_EQ(WriteCalls() - before - idle, step.Calls);
    EXPECT_EQ(ReadFile(name), file);
  }
}

// Pages written often all over a file larger than the pieces a handle keeps mapped: the pieces
// unused longest are given back and mapped again when a page of theirs is written, and every
// write reaches the file, in whatever order the pages come.
TEST_F(OsFilesTest, PagesWrittenOftenAllOverALargeFileAllReachIt) {
  const std::string name = Path("large.dat");
  constexpr int64_t kPiece = int64_t{1} << 20;
  constexpr int kPieces = 80;
  WriteFile(name, "");
  ASSERT_EQ(truncate(name.c_str(), kPieces * kPiece), 0);
  Handle writer = OpenShared(name);
  ASSERT_TRUE(writer.valid());
  // One page in each piece, written often enough to go through a map; then each again, the
  // first ones long after their pieces were given back.
  const auto writeAll = [&](const std::string& Tag) {
    for (int round = 0; round < 12; ++round) {
      for (int piece = 1; piece < kPieces; ++piece) {
        const std::string bytes = Tag + std::to_string(piece) + "/" + std::to_string(round);
        ASSERT_EQ(OsWriteFileAt(writer.get(), piece * kPiece + 100, bytes.data(),
                                static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
      }
    }
  };
  for (const std::string tag : {"a", "b"}) {
    SCOPED_TRACE(tag);
    writeAll(tag);
    Handle reader = OpenShared(name, true);
    for (int piece = 1; piece < kPieces; ++piece) {
      const std::string expected = tag + std::to_string(piece) + "/11";
      std::string read(expected.size(), '\0');
      ASSERT_EQ(OsReadFileAt(reader.get(), piece * kPiece + 100, read.data(),
                             static_cast<int32_t>(read.size())),
                static_cast<int32_t>(read.size()));
      EXPECT_EQ(read, expected) << "piece " << piece;
    }
  }
}

TEST_F(OsFilesTest, TruncateCutsAFileOthersHoldOpen) {
  const std::string name = Path("t.dat");
  Handle f(OsCreateFile(name, false, false));
  ASSERT_TRUE(f.valid());
  ASSERT_EQ(OsWriteFile(f.get(), "abcdef", 6), 6);
  f.Close();
  Handle writer = OpenShared(name);
  Handle reader = OpenShared(name, true);
  EXPECT_FALSE(OsSetEndOfFile(writer.get())) << "refused while shared";
  EXPECT_TRUE(OsTruncateFile(writer.get(), 2));
  EXPECT_FALSE(OsTruncateFile(reader.get(), 1)) << "a read-only handle cuts nothing";
  EXPECT_FALSE(OsTruncateFile(writer.get(), -1));
  EXPECT_EQ(ReadFile(name), "ab");
}

TEST_F(OsFilesTest, SyncFolder) {
  EXPECT_TRUE(OsSyncFolder(dir_.path().string()));
  EXPECT_TRUE(OsSyncFolder(dir_.path().string() + "/"));
  EXPECT_FALSE(OsSyncFolder(Path("missing")));
  TOsFaultPlan plan;
  plan.FailAfter = 0;
  plan.Operations = osfoSyncFolder;
  OsSetFaultPlan(plan);
  EXPECT_FALSE(OsSyncFolder(dir_.path().string()));
  OsClearFaultPlan();
}

// What the disk keeps of each kind of change when the power goes before, or after, the sync
// that makes it durable.
TEST_F(OsFilesTest, PowerCutKeepsOnlyWhatWasSynced) {
  struct Case {
    const char* Name;
    bool Synced;
    // What "kept.dat" and "new.dat" hold afterwards ("-" for no file).
    const char* Kept;
    const char* New;
  };
  const Case cases[] = {
      {"write", false, "old", "-"},
      {"write", true, "old+", "-"},
      {"write at", false, "old", "-"},
      {"write at", true, "o+d", "-"},
      // Disk writes started without waiting make nothing durable.
      {"write at, writes started", false, "old", "-"},
      {"write at, writes started", true, "o+d", "-"},
      {"cut", false, "old", "-"},
      {"cut", true, "ol", "-"},
      {"create", false, "old", "-"},
      {"create", true, "old", "new"},
      {"rename", false, "old", "-"},
      {"rename", true, "-", "old"},
      {"delete", false, "old", "-"},
      {"delete", true, "-", "-"},
      // A replacement flushes the new file and syncs the folder by itself.
      {"replace", true, "new", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Synced ? " synced" : " not synced"));
    const std::string kept = Path("kept.dat");
    const std::string made = Path("new.dat");
    unlink(made.c_str());
    WriteFile(kept, "old");
    OsStartPowerCutRecording();
    const std::string what = c.Name;
    const bool started = what == "write at, writes started";
    if (what == "write" || what == "write at" || started || what == "cut") {
      Handle f = OpenShared(kept);
      if (what == "write") {
        OsSeekFile(f.get(), 0, kOsSeekFromEnd);
        ASSERT_EQ(OsWriteFile(f.get(), "+", 1), 1);
      } else if (what == "write at" || started) {
        ASSERT_EQ(OsWriteFileAt(f.get(), 1, "+", 1), 1);
        if (started) ASSERT_TRUE(OsStartFileWrites(f.get(), 0, 3));
      } else {
        ASSERT_TRUE(OsTruncateFile(f.get(), 2));
      }
      if (c.Synced) ASSERT_TRUE(OsFlushFile(f.get()));
    } else if (what == "create") {
      Handle f(OsCreateFile(made, false, false));
      ASSERT_EQ(OsWriteFile(f.get(), "new", 3), 3);
      if (c.Synced) ASSERT_TRUE(OsFlushFile(f.get()) && OsSyncFolder(dir_.path().string()));
    } else if (what == "rename" || what == "delete") {
      ASSERT_TRUE(what == "rename" ? OsRenameFile(kept, made) : OsDeleteFile(kept));
      if (c.Synced) ASSERT_TRUE(OsSyncFolder(dir_.path().string()));
    } else {
      ASSERT_TRUE(OsReplaceFile(kept, "new", 3, false));
    }
    OsSimulatePowerCut();
    OsStopPowerCutRecording();
    EXPECT_EQ(access(kept.c_str(), F_OK) == 0 ? ReadFile(kept) : "-", c.Kept);
    EXPECT_EQ(access(made.c_str(), F_OK) == 0 ? ReadFile(made) : "-", c.New);
    if (access(made.c_str(), F_OK) == 0) unlink(made.c_str());
  }
}

}  // namespace
}  // namespace tablestore
