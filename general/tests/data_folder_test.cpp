/*
 * Checks how the data folder is chosen from the environment and how a start moves into it what an
 * earlier build left beside the program. Most tests lay out files in a program folder under the
 * fixture's temporary directory, then start the library or call MoveEarlierData directly, and
 * compare both folders, AppIni and the run log. Set-up leaves the data folder unmade, because the
 * tests expect a move when it is absent at the start and none when it exists. The fixture's
 * TearDown closes a library that is still running.
 */
#include "general/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "general/file_utils.h"
#include "general/general_error.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

// Sets (or unsets, with nullopt) an environment variable while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* Name, const std::optional<std::string>& Value) : name_(Name) {
    // The old text is copied before the change, since the pointer from getenv need not survive
    // setenv. A variable that was not set leaves saved_ empty, and the destructor then unsets it
    // again.
    if (const char* old = std::getenv(Name)) saved_ = old;
    if (Value) {
      setenv(Name, Value->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Holds the pointer, not the text, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(UserDataFolderTest, TheVariableThenTheDataHomeThenTheHomeFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  // Named wins over DataHome, and DataHome over Home. A named folder is used itself, less its
  // trailing slash, while the others get a subfolder: "/xdg/" gives "/xdg/quillmar". A Named of
  // spaces counts as unset, and so does an empty DataHome.
  const struct {
    std::optional<std::string> Named, DataHome, Home;
    std::string Expected;
  } cases[] = {
      {"/data/sets/one/", "/xdg", "/home/u", "/data/sets/one"},
      {"relative/set", std::nullopt, "/home/u", cwd + "/relative/set"},
      {"  ", "/xdg/", "/home/u", "/xdg/quillmar"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/quillmar"},
      // A relative data home is ignored, as the desktop's convention says.
      {std::nullopt, "share", "/home/u/", "/home/u/.local/share/quillmar"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/quillmar"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/quillmar"},
  };
  for (const auto& c : cases) {
    // Made anew for each row and undone at the end of the pass, so no row sees the variables of
    // the one before.
    ScopedVariable named(kDataFolderVariable, c.Named);
    ScopedVariable dataHome("XDG_DATA_HOME", c.DataHome);
    ScopedVariable home("HOME", c.Home);
    EXPECT_EQ(UserDataFolder(), c.Expected)
        << c.Named.value_or("-") << " " << c.DataHome.value_or("-");
  }
}

class DataFolderTest : public GeneralTest {
 protected:
  void SetUp() override {
    GeneralTest::SetUp();
    // Makes the program folder as well, as the parent of Help. Nothing is made at data_; a test
    // that needs it there makes it before starting.
    std::filesystem::create_directories(program_ + "/Help");
  }

  // Starts the library as the program does, with its program file in program_ and its data
  // folder at data_.
  void StartWithDataFolder(const std::vector<std::string>& EarlierData) {
    TGeneralSetup setup;
    setup.ProgramFile = program_ + "/prog";
    setup.DataFolder = data_;
    setup.EarlierData = EarlierData;
    InitializeGeneral(setup);
  }

  // An empty log gives an empty text, so a missing line shows up as a failed comparison and not as
  // an index of -1.
  std::string LastRunLine() const {
    return RunLog->Count() == 0 ? std::string() : RunLog->Strings(RunLog->Count() - 1);
  }

  // File reads dir_, a member of the base class, which is already built when these two are
  // initialised.
  const std::string program_ = File("build/run/app");
  const std::string data_ = File("home/.local/share/quillmar");
};

TEST_F(DataFolderTest, FirstStartMovesWhatAnEarlierBuildLeftBesideTheProgram) {
  // Dated the same day as the fixture's fixed clock, 4 July 2003, so the start must go on with
  // this log as today's.
  const std::string today = "07/04/2003 08:00:00.000 AM earlier run\r\n";
  // The database folder is stored as a path inside the program folder, so it has to be rewritten
  // once Tables has moved. GridName shows that other settings come through unchanged.
  WriteFileBytes(program_ + "/prog.ini",
                 "[Main]\r\nDatabase_directory=" + program_ + "\\Tables\r\nGridName=x\r\n");
  WriteFileBytes(program_ + "/prog.bak", "[Main]\r\n");
  WriteFileBytes(program_ + "/activity.txt", today);
  // The file was written a moment ago by the real clock; its time must match the fixed clock's day
  // to pass for today's log.
  SetFileDay(program_ + "/activity.txt", 2003, 7, 4);
  WriteFileBytes(program_ + "/query_checks.sql", "select * from checks\r\n");
  std::filesystem::create_directories(program_ + "/Tables");
  WriteFileBytes(program_ + "/Tables/Checks.dat", "money");
  WriteFileBytes(program_ + "/GAS.TXT", "rates");
  WriteFileBytes(program_ + "/Help/prog.html", "help");
  WriteFileBytes(program_ + "/prog", "the program");

  // query_info.sql is listed but does not exist, and the expected log line leaves it out. The
  // settings file, its backup and the activity log are not listed and must move all the same.
  // "*.TXT" has to find GAS.TXT.
  StartWithDataFolder({"Tables", "query_checks.sql", "query_info.sql", "*.TXT"});

  EXPECT_EQ(AppDir, data_);
  EXPECT_EQ(HelpDir, program_ + "\\Help\\") << "what ships with the program stays beside it";
  struct stat st;
  ASSERT_EQ(::stat(data_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's money is for the user's eyes only";
  for (const char* name : {"prog.ini", "prog.bak", "activity.txt", "query_checks.sql",
                           "Tables/Checks.dat", "GAS.TXT"}) {
    EXPECT_TRUE(PathExists(data_ + "/" + name)) << name;
    EXPECT_FALSE(PathExists(program_ + "/" + name)) << name;
  }
  EXPECT_EQ(ReadFileBytes(data_ + "/Tables/Checks.dat"), "money");
  EXPECT_TRUE(PathExists(program_ + "/prog"));
  EXPECT_TRUE(PathExists(program_ + "/Help/prog.html"));
  EXPECT_EQ(AppIni->ReadString("Main", "GridName", ""), "x") << "the moved settings are read";
  EXPECT_EQ(AppIni->ReadString("Main", "Database_directory", ""), data_ + "/Tables")
      << "the stored database folder follows its tables";
  // Skips the time stamp: "07/04/2003 09:15:02.250 PM " is 10 + 1 + 12 + 1 + 2 + 1 = 27
  // characters.
  EXPECT_EQ(LastRunLine().substr(27),
            "Data of an earlier version moved from " + program_ + " to " + data_ +
                ": prog.ini, prog.bak, activity.txt, Tables, query_checks.sql, GAS.TXT");
  ASSERT_GE(DayLog->Count(), 2);
  // The list holds lines without their ends, so the CR LF is cut from the expected text.
  EXPECT_EQ(DayLog->Strings(0), today.substr(0, today.size() - 2)) << "today's log goes on";

  // Closing must leave the move's line in the data folder's activity file and must not make a new
  // one beside the program.
  FinalizeGeneral();
  EXPECT_NE(ReadFileBytes(data_ + "/activity.txt").find("Data of an earlier version moved"),
            std::string::npos);
  EXPECT_FALSE(PathExists(program_ + "/activity.txt"));
}

TEST_F(DataFolderTest, LaterStartsLeaveTheProgramsFolderAlone) {
  // The folder's existence, even empty, is what makes this a later start.
  std::filesystem::create_directories(data_);
  WriteFileBytes(program_ + "/prog.ini", "[Main]\r\nGridName=old\r\n");
  std::filesystem::create_directories(program_ + "/Tables");
  WriteFileBytes(program_ + "/Tables/Checks.dat", "old money");
  StartWithDataFolder({"Tables"});
  EXPECT_EQ(AppDir, data_);
  EXPECT_TRUE(PathExists(program_ + "/prog.ini"));
  EXPECT_TRUE(PathExists(program_ + "/Tables/Checks.dat"));
  EXPECT_TRUE(PathExists(data_ + "/prog.ini")) << "a fresh settings file in the data folder";
  EXPECT_EQ(AppIni->ReadString("Main", "GridName", ""), "");
  for (int i = 0; i < RunLog->Count(); ++i) {
    EXPECT_EQ(RunLog->Strings(i).find("moved"), std::string::npos) << RunLog->Strings(i);
  }
}

TEST_F(DataFolderTest, AFreshMachineGetsAnEmptyDataFolderAndNoMove) {
  StartWithDataFolder({"Tables"});
  EXPECT_TRUE(DirectoryExists(data_));
  EXPECT_TRUE(PathExists(data_ + "/prog.ini"));
  EXPECT_EQ(RunLog->Count(), 0) << "nothing moved, nothing to tell";
}

TEST_F(DataFolderTest, TheProgramsOwnFolderAsDataFolderMovesNothing) {
  WriteFileBytes(program_ + "/prog.ini", "[Main]\r\nGridName=kept\r\n");
  TGeneralSetup setup;
  setup.ProgramFile = program_ + "/prog";
  // The trailing slash spells the program's folder differently; it must still be taken as the same
  // folder, and AppDir comes out without the slash.
  setup.DataFolder = program_ + "/";
  InitializeGeneral(setup);
  EXPECT_EQ(AppDir, program_);
  EXPECT_EQ(AppIni->ReadString("Main", "GridName", ""), "kept");
}

TEST_F(DataFolderTest, ADataFolderThatCannotBeMadeStopsTheStart) {
  // A plain file called "home" sits where the first folder of data_'s path would go, so the path
  // cannot be created.
  WriteFileBytes(File("home"), "a file where the folder should be");
  try {
    StartWithDataFolder({});
    FAIL() << "the start went on without a data folder";
  } catch (const Exception& Error) {
    // rfind from position 0 tests for a prefix; the system's own reason follows it and is left
    // open.
    EXPECT_EQ(Error.Message().rfind("Cannot create the data folder " + data_ + ": ", 0), 0u)
        << Error.Message();
  }
  // A failed start must leave no settings object, which is also what the fixture's TearDown tests
  // before closing the library.
  EXPECT_EQ(AppIni, nullptr);
}

TEST_F(DataFolderTest, ANameAlreadyInTheDataFolderIsShownAndStays) {
  std::filesystem::create_directories(data_);
  WriteFileBytes(program_ + "/query_checks.sql", "old\r\n");
  WriteFileBytes(program_ + "/query_info.sql", "info\r\n");
  WriteFileBytes(data_ + "/query_checks.sql", "new\r\n");
  // One name for each outcome: query_checks.sql is in both folders and fails, query_info.sql
  // moves, and "missing" appears in neither list.
  TEarlierDataMove move =
      MoveEarlierData(program_, data_, {"query_checks.sql", "query_info.sql", "missing"});
  EXPECT_EQ(move.Moved, std::vector<std::string>{"query_info.sql"});
  ASSERT_EQ(move.Failures.size(), 1u);
  EXPECT_EQ(move.Failures[0], "Cannot move " + program_ + "/query_checks.sql to " + data_ +
                                  ": a file of that name is already there");
  EXPECT_EQ(ReadFileBytes(program_ + "/query_checks.sql"), "old\r\n");
  EXPECT_EQ(ReadFileBytes(data_ + "/query_checks.sql"), "new\r\n");
}

TEST_F(DataFolderTest, AMoveToAnotherFileSystemCopiesWholeThenRemoves) {
  struct stat here, shm;
  // A rename cannot cross file systems, so the copying path runs just when the device numbers
  // differ. Where they are the same, or /dev/shm is absent, the test is skipped.
  if (::stat(program_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // Lies outside the fixture's temporary directory, so it borrows that directory's name to stay
  // unique and is removed by hand at the end.
  const std::string target = "/dev/shm/" + dir_.path().filename().string() + "-data";
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(program_ + "/Tables");
  WriteFileBytes(program_ + "/Tables/Checks.dat", "money");
  WriteFileBytes(program_ + "/Tables/Checks.idx", "index");
  TEarlierDataMove move = MoveEarlierData(program_, target, {"Tables"});
  EXPECT_EQ(move.Moved, std::vector<std::string>{"Tables"});
  EXPECT_TRUE(move.Failures.empty());
  EXPECT_EQ(ReadFileBytes(target + "/Tables/Checks.dat"), "money");
  EXPECT_EQ(ReadFileBytes(target + "/Tables/Checks.idx"), "index");
  EXPECT_FALSE(PathExists(program_ + "/Tables"));
  std::filesystem::remove_all(target);
}

}  // namespace
}  // namespace general
