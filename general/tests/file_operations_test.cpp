/*
 * Runs the file helpers on real files in the fixture's temporary directory: setting dates, copying
 * by extension, deleting outright or to the trash, and matching patterns. The last test covers the
 * system information and path helpers. Set-up starts the library and then points XDG_DATA_HOME
 * into that directory, so trashed files land in data/Trash there and not in the user's own trash.
 * Error boxes go to the scripted interface, where the tests read their text.
 */
#include "general/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <set>

#include "general/file_utils.h"
#include "general/system_info.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

class FileOperationsTest : public GeneralTest {
 protected:
  void SetUp() override {
    GeneralTest::SetUp();
    Start();
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // An unset variable is kept apart from an empty one, so that TearDown can unset it again.
    saved_data_home_ = data_home != nullptr ? std::optional<std::string>(data_home) : std::nullopt;
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_data_home_) {
      setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    GeneralTest::TearDown();
  }

  static time_t ModificationTime(const std::string& Path) {
    struct stat st;
    stat(Path.c_str(), &st);
    return st.st_mtime;
  }
  static time_t LocalTime(int Y, int Mo, int D, int H, int Mi, int S) {
    std::tm local{};
    // The structure counts years from 1900 and months from 0, so June 2006 is stored as 106 and 5.
    local.tm_year = Y - 1900;
    local.tm_mon = Mo - 1;
    local.tm_mday = D;
    local.tm_hour = H;
    local.tm_min = Mi;
    local.tm_sec = S;
    // Lets mktime work out whether summer time applies on that date; a fixed value could shift the
    // result by an hour.
    local.tm_isdst = -1;
    return mktime(&local);
  }

  std::optional<std::string> saved_data_home_;
};

TEST_F(FileOperationsTest, SetFileDate) {
  WriteFileBytes(File("a.txt"), "x");
  // A date too early is raised, not refused: 1 January 1970 is stored as 2 January 1980.
  EXPECT_TRUE(SetFileDate(File("a.txt"), EncodeDate(1970, 1, 1)));
  EXPECT_EQ(ModificationTime(File("a.txt")), LocalTime(1980, 1, 2, 0, 0, 0));
  EXPECT_TRUE(SetFileDate(File("a.txt"), EncodeDate(2006, 6, 21) + EncodeTime(19, 5, 33, 0)));
  EXPECT_EQ(ModificationTime(File("a.txt")), LocalTime(2006, 6, 21, 19, 5, 32))
      << "two-second resolution";
  EXPECT_FALSE(SetFileDate(File("missing.txt"), EncodeDate(2006, 1, 1)));
  // 17 is the length of "Error in opening "; what follows the file name is not compared.
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.substr(0, 17 + File("missing.txt").size()),
            "Error in opening " + File("missing.txt"));
  // The first value is a day past the last valid one. NaN compares false with everything, so a
  // plain range test could let it through.
  for (TDateTime beyond : {TDateTime(MaxDateTimeDay + 1.0), std::nan("")}) {
    ui_.Calls.clear();
    EXPECT_FALSE(SetFileDate(File("a.txt"), beyond)) << "a date no file can carry";
    ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
    EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.substr(0, 26 + File("a.txt").size()),
              "Error in changing date of " + File("a.txt"));
  }
  // Neither refused date may have touched the file.
  EXPECT_EQ(ModificationTime(File("a.txt")), LocalTime(2006, 6, 21, 19, 5, 32));
}

TEST_F(FileOperationsTest, CopyFilesByExtension) {
  mkdir(File("tables").c_str(), 0755);
  WriteFileBytes(File("tables/Checks.dat"), "records");
  WriteFileBytes(File("tables/Info.DAT"), "info");
  WriteFileBytes(File("tables/Checks.idx"), "index");
  mkdir(File("tables/sub.dat").c_str(), 0755);
  // The target folder does not exist yet and is made by the copy. The extension matches in either
  // case, so Info.DAT goes along, while the directory sub.dat does not.
  EXPECT_TRUE(CopyFilesByExt(AppDir + "\\tables", AppDir + "\\copy", "dat"));
  EXPECT_EQ(ReadFileBytes(File("copy/Checks.dat")), "records");
  EXPECT_EQ(ReadFileBytes(File("copy/Info.DAT")), "info");
  EXPECT_FALSE(PathExists(File("copy/Checks.idx")));
  EXPECT_FALSE(PathExists(File("copy/sub.dat")));
  EXPECT_FALSE(CopyFilesByExt(AppDir + "\\missing", AppDir + "\\copy", "dat"));

  // The disk fills up during the next copy: the earlier copy stays whole.
  WriteFileBytes(File("tables/Checks.dat"), "more records");
  {
    // "more records" is 12 bytes and fails at a limit of 8, while "info" with 4 would fit. The
    // block lifts the limit before the checks below.
    ScopedFileSizeLimit full_disk(8);
    EXPECT_FALSE(CopyFilesByExt(AppDir + "\\tables", AppDir + "\\copy", "dat"));
  }
  EXPECT_EQ(ReadFileBytes(File("copy/Checks.dat")), "records");
  // The failed copy must leave no partial or temporary file behind.
  EXPECT_EQ(DirectoryEntries(File("copy")), (std::set<std::string>{"Checks.dat", "Info.DAT"}));
}

TEST_F(FileOperationsTest, DeleteAndTrash) {
  EXPECT_FALSE(DeleteToRecycleBin(AppDir + "\\missing.zip", false));
  WriteFileBytes(File("activity.zip"), "zip");
  // With false as the second argument the file is deleted outright; with true it goes to the
  // trash.
  EXPECT_TRUE(DeleteToRecycleBin(AppDir + "\\activity.zip", false));
  EXPECT_FALSE(PathExists(File("activity.zip")));

  TFormatSettings dotted_times = GetFormatSettings();
  dotted_times.TimeSeparator = '.';
  SetFormatSettings(dotted_times);  // the restore information keeps its own format
  WriteFileBytes(File("a 1.tmp"), "one");
  WriteFileBytes(File("b;2.tmp"), "two");
  WriteFileBytes(File("keep.txt"), "keep");
  EXPECT_TRUE(DeleteToRecycleBin(AppDir + "\\*.tmp", true));
  EXPECT_FALSE(PathExists(File("a 1.tmp")));
  EXPECT_TRUE(PathExists(File("keep.txt")));
  EXPECT_EQ(ReadFileBytes(File("data/Trash/files/a 1.tmp")), "one");
  EXPECT_EQ(ReadFileBytes(File("data/Trash/files/b;2.tmp")), "two");
  std::string info = ReadFileBytes(File("data/Trash/info/a 1.tmp.trashinfo"));
  // The path is percent-encoded, so the space in "a 1.tmp" is written as %20.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + dir_.path().string() + "/a%201.tmp\n"),
            std::string::npos)
      << info;
  // The fixed clock's 21:15:02.250 without its fraction, and with colons although the time
  // separator is now a dot.
  EXPECT_NE(info.find("DeletionDate=2003-07-04T21:15:02"), std::string::npos) << info;

  WriteFileBytes(File("a 1.tmp"), "again");
  EXPECT_TRUE(DeleteToRecycleBin(AppDir + "\\a 1.tmp", true));
  EXPECT_EQ(ReadFileBytes(File("data/Trash/files/a 1.tmp.2")), "again") << "names stay unique";
  EXPECT_FALSE(DeleteToRecycleBin(AppDir + "\\*.none", true)) << "a pattern matching nothing";

  // No trash can be made: the file stays where it was.
  WriteFileBytes(File("blocker"), "");
  // A plain file stands where the data home should be, so no folder can be made below it. TearDown
  // still restores the value saved in SetUp.
  setenv("XDG_DATA_HOME", File("blocker").c_str(), 1);
  WriteFileBytes(File("kept.tmp"), "kept");
  EXPECT_FALSE(DeleteToRecycleBin(AppDir + "\\kept.tmp", true));
  EXPECT_EQ(ReadFileBytes(File("kept.tmp")), "kept");
}

TEST_F(FileOperationsTest, OnlyTheStarIsAWildcardAndLettersMatchInEitherCase) {
  struct Case {
    const char* pattern;
    std::set<std::string> left;
  };
  // Each row lists the files that must survive. Brackets and question marks stand for themselves,
  // so "a[1]*" deletes just a[1]x.tmp and "a?*" just a?b.tmp, while "a*" takes A.TXT too.
  const Case cases[] = {
      {"a[1]*", {"a1x.tmp", "a?b.tmp", "ab.tmp", "A.TXT", "keep"}},
      {"a?*", {"a[1]x.tmp", "a1x.tmp", "ab.tmp", "A.TXT", "keep"}},
      {"*.TMP", {"A.TXT", "keep"}},
      {"a*", {"keep"}},
  };
  for (const Case& c : cases) {
    // Each pattern gets a fresh set of files, since the row before has deleted some.
    testing_support::TempDir files;
    for (const char* name : {"a[1]x.tmp", "a1x.tmp", "a?b.tmp", "ab.tmp", "A.TXT", "keep"}) {
      WriteFileBytes(files.file(name), name);
    }
    EXPECT_TRUE(DeleteToRecycleBin(files.path().string() + "\\" + c.pattern, false)) << c.pattern;
    std::set<std::string> left = DirectoryEntries(files.path());
    for (const std::string& name : c.left) {
      EXPECT_TRUE(left.count(name)) << c.pattern << " deleted " << name;
    }
    // Together with the loop above, equal sizes mean equal sets; the loop is there to name the
    // file wrongly deleted.
    EXPECT_EQ(left.size(), c.left.size()) << c.pattern;
  }
}

TEST_F(FileOperationsTest, SystemInformation) {
  EXPECT_FALSE(ComputerName(0).empty());
  EXPECT_LE(ComputerName(3).size(), 3u);
  std::string password;
  EXPECT_EQ(TableStorePassword(password).size(), 6u);
  EXPECT_EQ(password, TableStorePassword(password));
  // Compares two truth values: the text is empty exactly when the major number is 0.
  EXPECT_EQ(ReadFileVersion()[0] == 0, LoadVersionText().empty());
  EXPECT_EQ(VersionText, LoadVersionText());
  EXPECT_EQ(ExtractDir("C:\\data\\file.txt"), "C:\\data");
  // The dot in the folder's name must not pass for the start of an extension; a file name without
  // one gets the new extension appended.
  EXPECT_EQ(ChangeFileExt("dir.x/activity.txt", ".bak"), "dir.x/activity.bak");
  EXPECT_EQ(ChangeFileExt("dir.x/wwdbgrid", ".bak"), "dir.x/wwdbgrid.bak");
}

}  // namespace
}  // namespace general
