// The engine's open-file registries: sharing, refusals, name matching, temporary files, read-only
// reporting, existence, listing and unique names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/base_file.h"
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
using ::testing_support::WriteFileBytes;

// Checks the engine's two registries, one for disk files and one for in-memory files, through
// handle numbers, error codes and the names still registered. Open and Create return the handle or
// a negative code and leave the file object in last_, which tests use for reads, writes and
// closing. Handles count up from 1 for each file object. A disk file leaves its registry with its
// last handle, whereas an ordinary in-memory file stays with its content and goes on counting.
// Helper processes show what the rest of the system sees of an open file.
class FileRegistryTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return dir_.file(Name); }

  // Overwrites last_ on every call, refused ones included, so a test that needs an earlier file
  // must save the pointer first.
  int32_t Open(const std::string& Name, bool InMemory, bool Exclusive = false,
               bool ReadOnly = false) {
    const TFileOpenResult result = engine_.OpenFile(
        Name, {.InMemory = InMemory, .Exclusive = Exclusive, .ReadOnly = ReadOnly});
    last_ = result.File;
    // A failed open keeps the access that was asked for; a successful one takes what the engine
    // reports, which can be read-only even when writing was requested.
    lastReadOnly_ = result.Failed() ? ReadOnly : result.ReadOnly;
    return result.Handle;
  }
  // Wraps CreateFile in the same way but leaves lastReadOnly_ alone, so that field speaks only of
  // the latest Open.
  int32_t Create(const std::string& Name, bool InMemory, bool Temporary = false,
                 bool CreateNew = false) {
    const TFileOpenResult result = engine_.CreateFile(
        Name, {.InMemory = InMemory, .Temporary = Temporary, .CreateNew = CreateNew});
    last_ = result.File;
    return result.Handle;
  }
  // Counts names, not handles: a file opened twice adds one.
  size_t Registered(bool InMemory) { return engine_.RegisteredFileNames(InMemory).size(); }

  TDataEngine engine_;
  ::testing_support::TempDir dir_;
  TBaseFile* last_ = nullptr;
  bool lastReadOnly_ = false;
};

TEST_F(FileRegistryTest, TwoOpenersShareOneFileObjectAndOneDescriptor) {
  WriteFileBytes(Path("t.dat"), "abc");
  ASSERT_EQ(Open(Path("t.dat"), false), 1);
  // The cast is valid because disk files are TPhysicalFile objects, and it gives access to the
  // system handle checked below.
  auto* first = static_cast<TPhysicalFile*>(last_);
  ASSERT_EQ(Open(Path("t.dat"), false), 2);
  EXPECT_EQ(last_, first);
  EXPECT_EQ(Registered(false), 1u);

  EXPECT_EQ(engine_.CloseFile(first, false, 1), 0);
  // Handle 2 is still open, so closing handle 1 must leave the shared system handle alone. The
  // refused helper confirms this from outside the process.
  EXPECT_NE(first->OsHandle(), kOsInvalidFileHandle);
  EXPECT_EQ(RunHelper({"open", Path("t.dat"), "1"}), kHelperRefused);
  EXPECT_EQ(engine_.CloseFile(first, false, 2), 0);
  EXPECT_EQ(Registered(false), 0u) << "a disk file leaves the registry with its last handle";
  // The same request that was refused above is granted now, so the last close has really released
  // the file to other processes.
  EXPECT_EQ(RunHelper({"open", Path("t.dat"), "1"}), kHelperGranted);
}

TEST_F(FileRegistryTest, Refusals) {
  WriteFileBytes(Path("open.dat"), "x");
  WriteFileBytes(Path("other.dat"), "x");
  ASSERT_GT(Open(Path("open.dat"), false), 0);
  // Saved here because the calls below replace last_, and the close in the wrong registry needs
  // this very object.
  TBaseFile* openFile = last_;
  ASSERT_GT(Create("Memory\\busy.dat", true), 0);
  TBaseFile* busyMemory = last_;
  ASSERT_GT(Create("Memory\\held.dat", true), 0) << "created files are held exclusively";

  struct Case {
    const char* What;
    // The calls are wrapped in lambdas so that they run in table order inside the loop, not while
    // the table is being built.
    std::function<int32_t()> Call;
    int32_t Expected;
  };
  // Two codes cover the table: -11013 where a file is in use and -11010 where the name or handle
  // is not found. A refused call must change nothing, since later rows rely on the same files
  // still being open.
  const std::vector<Case> cases = {
      {"create an open file", [&] { return Create(Path("open.dat"), false); }, -11013},
      {"open exclusively a file that is open", [&] { return Open(Path("open.dat"), false, true); },
       -11013},
      {"open a file held exclusively", [&] { return Open("Memory\\held.dat", true); }, -11013},
      {"rename an open file",
       [&] { return engine_.RenameFile(Path("open.dat"), false, Path("new.dat")); }, -11013},
      {"rename onto an open file's name",
       [&] { return engine_.RenameFile(Path("other.dat"), false, Path("open.dat")); }, -11013},
      {"delete an open file", [&] { return engine_.DeleteFile(Path("open.dat"), false); }, -11013},
      {"delete an open in-memory file",
       [&] { return engine_.DeleteFile("Memory\\busy.dat", true); }, -11013},
      {"open a missing in-memory file", [&] { return Open("Memory\\none.dat", true); }, -11010},
      {"open a missing disk file", [&] { return Open(Path("none.dat"), false); }, -11010},
      {"delete a missing in-memory file",
       [&] { return engine_.DeleteFile("Memory\\none.dat", true); }, -11010},
      {"rename a missing in-memory file",
       [&] { return engine_.RenameFile("Memory\\none.dat", true, "Memory\\x.dat"); }, -11010},
      {"close a handle of an unregistered file",
       [&] {
         // This object is built directly and never registered, so its handle is unknown to the
         // engine even though 1 is a common number.
         TMemoryFile stray(engine_);
         return engine_.CloseFile(&stray, true, 1);
       },
       -11010},
      {"close in the wrong registry", [&] { return engine_.CloseFile(openFile, true, 1); }, -11010},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.What;
  // Creating a file normally empties it, so the remaining byte shows that the refusal came before
  // the content was touched.
  EXPECT_EQ(ReadFileBytes(Path("open.dat")), "x");
  EXPECT_EQ(engine_.CloseFile(busyMemory, true, 1), 0);
  // The file itself stays registered after its last close, so -11010 here refers to the handle and
  // not to the file.
  EXPECT_EQ(engine_.CloseFile(busyMemory, true, 1), -11010) << "no handle is left to close";
}

TEST_F(FileRegistryTest, NamesMatchIgnoringCaseAndBlanks) {
  ASSERT_EQ(Create("Memory\\Orders.DAT", true), 1);
  TBaseFile* created = last_;
  // Closing does not remove an in-memory file, so the lookups below find it with no handle open.
  engine_.CloseFile(created, true, 1);
  // The spellings differ in case and in blanks around the name, and each must lead to the one
  // object created above.
  for (const char* name : {"memory\\orders.dat", "  MEMORY\\ORDERS.dat  ", "Memory\\Orders.DAT"}) {
    int32_t index = -1;
    EXPECT_TRUE(engine_.FindFile(name, true, index)) << name;
    EXPECT_TRUE(engine_.FileExists(name, true)) << name;
    const int32_t handle = Open(name, true);
    // Asks only for a positive number, because the object goes on counting handles from one round
    // to the next.
    ASSERT_GT(handle, 0) << name;
    EXPECT_EQ(last_, created);
    engine_.CloseFile(last_, true, handle);
  }
  // The extension is part of the name, so the same stem with .idx is another file.
  EXPECT_FALSE(engine_.FileExists("Memory\\Orders.idx", true));
}

// Names that the user's locale only sorts alike (a letter and its expansion, a digit and its
// superscript) name different files, as they do on disk.
TEST_F(FileRegistryTest, NamesThatOnlySortAlikeAreDifferentFiles) {
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the e would become part of it.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Strasse",
       "Stra\xDF"
       "e"},                      // ss and sharp s
      {"Table2", "Table\xB2"},    // 2 and superscript 2
      {"Notes...", "Notes\x85"},  // three dots and the ellipsis
  };
  for (const auto& [first, second] : pairs) {
    for (bool inMemory : {true, false}) {
      const std::string one = inMemory ? "Memory\\" + first + ".dat" : Path(first + ".dat");
      const std::string other = inMemory ? "Memory\\" + second + ".dat" : Path(second + ".dat");
      ASSERT_EQ(Create(one, inMemory), 1) << first;
      TBaseFile* kept = last_;
      // The four bytes are the probe: if creating the second name reached this file, the create
      // would empty it and the length check below would fail.
      ASSERT_EQ(kept->Write(1, "kept", 4), 4);
      EXPECT_FALSE(engine_.FileExists(other, inMemory)) << second;
      ASSERT_EQ(Create(other, inMemory), 1) << second << ": a file of its own";
      EXPECT_NE(last_, kept) << second;
      engine_.CloseFile(last_, inMemory, 1);
      EXPECT_EQ(kept->Seek(1, kSeekFromEnd, 0), 4) << first << " keeps its content";
      engine_.CloseFile(kept, inMemory, 1);
    }
  }
}

TEST_F(FileRegistryTest, TheRegistryStaysSortedThroughRenames) {
  // Created out of order on purpose, so that a sorted list can only come from the registry itself.
  for (const char* name : {"Memory\\c.dat", "Memory\\a.dat", "Memory\\e.dat", "Memory\\b.dat"}) {
    ASSERT_GT(Create(name, true), 0);
    engine_.CloseFile(last_, true, 1);
  }
  // The new name belongs between c and e, so the entry has to move from the front. Left in its old
  // place it would break the sorted order.
  EXPECT_EQ(engine_.RenameFile("Memory\\a.dat", true, "Memory\\d.dat"), 0);
  EXPECT_EQ(engine_.RegisteredFileNames(true),
            (std::vector<std::string>{"Memory\\b.dat", "Memory\\c.dat", "Memory\\d.dat",
                                      "Memory\\e.dat"}));
  // c.dat is closed at this point, so the refusal comes from the name being taken, and the match
  // ignores case.
  EXPECT_EQ(engine_.RenameFile("Memory\\b.dat", true, "Memory\\C.DAT"), -11013);
}

TEST_F(FileRegistryTest, TemporaryFilesGoWithTheirLastHandle) {
  // In memory: an ordinary file keeps its contents after its last close, a temporary one goes.
  ASSERT_EQ(Create("Memory\\keep.dat", true), 1);
  TBaseFile* keep = last_;
  ASSERT_EQ(keep->Write(1, "kept", 4), 4);
  engine_.CloseFile(keep, true, 1);
  // This open gets handle 2, since the object kept its count after handle 1 was closed. The read
  // below depends on that number.
  ASSERT_GT(Open("Memory\\keep.dat", true), 0);
  char bytes[4] = {};
  EXPECT_EQ(last_->Read(2, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "kept");
  engine_.CloseFile(last_, true, 2);

  ASSERT_EQ(Create("Memory\\temp.dat", true, true), 1);
  TBaseFile* temp = last_;
  // The close that removes a temporary file still returns 0, and temp must not be used after it.
  ASSERT_EQ(engine_.CloseFile(temp, true, 1), 0);
  EXPECT_FALSE(engine_.FileExists("Memory\\temp.dat", true));

  // On disk the file itself is deleted.
  ASSERT_EQ(Create(Path("temp.dat"), false, true), 1);
  // The single close both drops the registry entry and deletes the file from the directory, as the
  // two checks below show.
  engine_.CloseFile(last_, false, 1);
  EXPECT_FALSE(engine_.FileExists(Path("temp.dat"), false));
  EXPECT_EQ(Registered(false), 0u);
}

TEST_F(FileRegistryTest, ASecondOpenerIsToldWhenTheSharedHandleOnlyReads) {
  WriteFileBytes(Path("r.dat"), "x");
  // The first opener reads only: the one handle the file has cannot write.
  ASSERT_EQ(Open(Path("r.dat"), false, false, true), 1);
  EXPECT_TRUE(lastReadOnly_);
  // The open succeeds with a second handle on the shared object instead of failing, so the caller
  // learns only from the ReadOnly result that it cannot write.
  ASSERT_EQ(Open(Path("r.dat"), false, false, false), 2);
  EXPECT_TRUE(lastReadOnly_) << "a writer is told the file is read-only";
  // The write fails with -1 because the one system handle was opened for reading.
  EXPECT_EQ(last_->Write(2, "y", 1), -1);
  engine_.CloseFile(last_, false, 1);
  engine_.CloseFile(last_, false, 2);

  // The other way round the reader gets the read-only access it asked for.
  ASSERT_EQ(Open(Path("r.dat"), false, false, false), 1);
  EXPECT_FALSE(lastReadOnly_);
  ASSERT_EQ(Open(Path("r.dat"), false, false, true), 2);
  // Access is reported to each opener separately, so this one is read-only although the shared
  // handle can write.
  EXPECT_TRUE(lastReadOnly_);
  engine_.CloseFile(last_, false, 1);
  engine_.CloseFile(last_, false, 2);
}

TEST_F(FileRegistryTest, CreateNewRefusesExistingFilesInBothStores) {
  WriteFileBytes(Path("store.lck"), "list");
  EXPECT_EQ(Create(Path("store.lck"), false, false, true), -11013);
  // The refusal must come before the file is emptied, or an existing lock list would be lost.
  EXPECT_EQ(ReadFileBytes(Path("store.lck")), "list");
  EXPECT_EQ(Create(Path("fresh.lck"), false, false, true), 1);
  engine_.CloseFile(last_, false, 1);

  ASSERT_EQ(Create("Memory\\store.lck", true, false, true), 1);
  engine_.CloseFile(last_, true, 1);
  // The file is closed but still registered, and its existence alone is enough for the refusal.
  EXPECT_EQ(Create("Memory\\store.lck", true, false, true), -11013);
  // Handle 2 shows that the existing object is reused, and that the refused attempt above used up
  // no number.
  EXPECT_EQ(Create("Memory\\store.lck", true), 2)
      << "an ordinary create empties it, with the next handle number";
}

TEST_F(FileRegistryTest, CreatingAFileOpenInAnotherProcessIsRefused) {
  WriteFileBytes(Path("held.dat"), "content");
  THelperProcess other({"hold-lock", Path("held.dat"), "0", "1"});
  // Waits until the helper reports that it holds the file; without this the create could run first
  // and succeed.
  ASSERT_EQ(other.ReadLine(), "ready");
  EXPECT_EQ(Create(Path("held.dat"), false), -11013);
  EXPECT_EQ(engine_.DeleteFile(Path("held.dat"), false), -11013);
  EXPECT_EQ(engine_.RenameFile(Path("held.dat"), false, Path("gone.dat")), -11013);
  EXPECT_EQ(Registered(false), 0u) << "a refused create leaves nothing registered";
  EXPECT_EQ(ReadFileBytes(Path("held.dat")), "content");
  other.Release();
  // The helper has to be finished before the rename, which would otherwise race with its release
  // of the file.
  EXPECT_EQ(other.Wait(), kHelperGranted);
  EXPECT_EQ(engine_.RenameFile(Path("held.dat"), false, Path("gone.dat")), 0);
  EXPECT_EQ(engine_.DeleteFile(Path("gone.dat"), false), 0);
  EXPECT_FALSE(engine_.FileExists(Path("gone.dat"), false));
}

TEST_F(FileRegistryTest, GetFileNames) {
  // Mixed case in names and extensions, plus one file under another directory prefix, which the
  // patterns must leave out.
  for (const char* name : {"Memory\\A.dat", "Memory\\b.DAT", "Memory\\c.idx", "Other\\d.dat"}) {
    ASSERT_GT(Create(name, true), 0);
    engine_.CloseFile(last_, true, 1);
  }
  TStringList list;
  // The last argument decides whether extensions stay in the list. The pattern is lower case and
  // still matches both A.dat and b.DAT.
  engine_.GetFileNames(true, "memory\\*.dat", list, true);
  EXPECT_EQ(list.CommaText(), "A.dat,b.DAT");
  engine_.GetFileNames(true, "Memory\\*.*", list, false);
  // The list holds only this call's names, so each call replaces what the one before it left
  // there.
  EXPECT_EQ(list.CommaText(), "A,b,c");

  WriteFileBytes(Path("x.dat"), "");
  WriteFileBytes(Path("y.idx"), "");
  // The same call with false searches the directory on disk, where the pattern leaves out y.idx.
  engine_.GetFileNames(false, dir_.path().string() + "\\*.dat", list, false);
  EXPECT_EQ(list.CommaText(), "x");
}

TEST_F(FileRegistryTest, UniqueFileNamesCountUpPastTakenNames) {
  // Unique names start with at most the first five digits of the thread's id, then a counter from
  // 0 and the extension. The test has to run on the thread that makes the calls.
  const std::string thread = std::to_string(OsGetCurrentThreadId()).substr(0, 5);
  const std::string dir = dir_.path().string();
  EXPECT_EQ(engine_.GetUniqueFileName(dir, ".dat", false), dir + "\\" + thread + "0.dat");
  WriteFileBytes(dir + "/" + thread + "0.dat", "");
  WriteFileBytes(dir + "/" + thread + "1.dat", "");
  // Numbers 0 and 1 are taken, so the counter stops at 2. The trailing backslash given here must
  // not be doubled in the result.
  EXPECT_EQ(engine_.GetUniqueFileName(dir + "\\", ".dat", false), dir + "\\" + thread + "2.dat");

  ASSERT_GT(Create("Memory\\" + thread + "0.tmp", true), 0);
  // For in-memory names the registry decides what is taken: 0.tmp was created just above, so 1 is
  // next.
  EXPECT_EQ(engine_.GetUniqueFileName("Memory", ".tmp", true), "Memory\\" + thread + "1.tmp");
  EXPECT_EQ(engine_.GetUniqueFileName("", ".tmp", true), thread + "0.tmp");
}

TEST_F(FileRegistryTest, StopFreesEveryFileAndClosesItsHandle) {
  WriteFileBytes(Path("s.dat"), "x");
  // Opened exclusively and never closed by the test, so only Stop can release it.
  ASSERT_GT(Open(Path("s.dat"), false, true), 0);
  ASSERT_GT(Create("Memory\\s.dat", true), 0);
  engine_.Stop();
  EXPECT_EQ(Registered(false), 0u);
  EXPECT_EQ(Registered(true), 0u);
  // An empty registry alone would not prove that the system handle is gone; another process
  // getting the file does.
  EXPECT_EQ(RunHelper({"open", Path("s.dat"), "1"}), kHelperGranted);
}

}  // namespace
}  // namespace tablestore
