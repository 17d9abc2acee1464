/*
 * Tests TMemIniFile, which reads an ini file into memory when it is built, answers reads and edits
 * from that memory, and touches the disk again only in UpdateFile or a reloading Rename.
 * UpdateFile is a merge: the edits made through this object since its last update are applied to
 * the file as it now stands, and memory then follows the result. The later tests depend on this,
 * with several objects open on one file in an order that matters. Others pin down the exact bytes
 * written, lookup that ignores case, fallback to the caller's default, and an old file left whole
 * when an update fails.
 */
#include "platform/rtl/ini_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/locale/locale.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Copies the list into a vector so that one comparison covers count, order and spelling.
std::vector<std::string> LinesOf(const TStrings& List) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < List.Count(); ++i) out.push_back(List.Strings(i));
  return out;
}

// Counts files and directories directly in Dir, without descending; the tests use it to notice
// temporary or lock files left behind by an update.
size_t EntriesIn(const std::filesystem::path& Dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Dir),
                                           std::filesystem::directory_iterator()));
}

// Sets the user's default locale to US English for each test, so that results do not vary with the
// locale the process started in, and gives each test its own directory.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetUserDefaultLCID();
    SetUserDefaultLCID(LOCALE_ENGLISH_US);
  }
  void TearDown() override { SetUserDefaultLCID(saved_); }

  testing_support::TempDir dir_;

 private:
  LCID saved_ = 0;
};

}  // namespace

TEST_F(IniFileTest, RoundTripKeepsValuesByteForByte) {
  std::string name = dir_.file("checks.ini");
  // These bytes are not valid UTF-8, so any conversion of the text on its way to disk or back
  // would change them.
  const std::string non_ascii = "Caf\xe9 \x80 5 \xbd \x81\x8d \xff";
  {
    TMemIniFile ini(name);
    ini.WriteString("Main", "Owner", non_ascii);
    ini.WriteString("Main", "Padded", "  two sides  ");
    ini.WriteString("Query", "Sql", "select * from checks where a=b");
    ini.WriteString("Main", "Empty", "");
    ini.UpdateFile();
  }
  // Keys are grouped by section in the order first written: Empty joins Main although Query was
  // started before it. Each section ends with a blank line, and lines end in CR LF whatever the
  // platform.
  EXPECT_EQ(ReadFileBytes(name), "[Main]\r\nOwner=" + non_ascii +
                                     "\r\nPadded=  two sides  \r\nEmpty=\r\n\r\n[Query]\r\n"
                                     "Sql=select * from checks where a=b\r\n\r\n");
  TMemIniFile again(name);
  EXPECT_EQ(again.ReadString("MAIN", "owner", "?"), non_ascii);
  EXPECT_EQ(again.ReadString("Main", "Padded", "?"), "  two sides  ");
  // Only the first '=' separates key from value; the one in "a=b" belongs to the value.
  EXPECT_EQ(again.ReadString("query", "SQL", "?"), "select * from checks where a=b");
  // A key with an empty value exists, so the default is not used.
  EXPECT_EQ(again.ReadString("Main", "Empty", "?"), "");
  EXPECT_EQ(again.ReadString("Main", "Missing", "?"), "?");
  EXPECT_EQ(again.ReadString("Nowhere", "Owner", "?"), "?");
}

TEST_F(IniFileTest, ReadsHandWrittenFiles) {
  std::string name = dir_.file("hand.ini");
  WriteFileBytes(name,
                 "orphan=before any section\n"
                 "; a comment\r\n"
                 "  [ Main_section ]  \r\n"
                 "  clock = on\n"
                 "\n"
                 "plain line\n"
                 "[Phone]\n"
                 "Number=555-1234\n"
                 "[main_SECTION]\n"
                 "browser=none\n");
  TMemIniFile ini(name);
  // Spaces around the key are dropped, but what follows the '=' is kept as it stands, leading
  // space included.
  EXPECT_EQ(ini.ReadString("Main_section", "clock", "?"), " on");
  EXPECT_EQ(ini.ReadString("Main_section", "browser", "?"), "none");  // the repeated section
  EXPECT_EQ(ini.ReadString("Main_section", "orphan", "?"), "?");
  TStringList sections, keys, values;
  ini.ReadSections(sections);
  // The second header differs only in case, so its keys join the first section, which keeps its
  // first spelling and place.
  EXPECT_EQ(LinesOf(sections), (std::vector<std::string>{"Main_section", "Phone"}));
  ini.ReadSection("MAIN_SECTION", keys);
  // A line without '=' is no key and is missing here, yet ReadSectionValues below still returns
  // it.
  EXPECT_EQ(LinesOf(keys), (std::vector<std::string>{"clock", "browser"}));
  ini.ReadSectionValues("Main_section", values);
  EXPECT_EQ(LinesOf(values), (std::vector<std::string>{"clock= on", "plain line", "browser=none"}));
}

TEST_F(IniFileTest, ListThatRefusesALineIsLeftOutOfItsUpdate) {
  std::string name = dir_.file("twice.ini");
  WriteFileBytes(name, "[Main]\nKey=1\nKEY=2\n[Phone]\nNumber=1\n");
  TMemIniFile ini(name);
  TStringList keys;
  keys.SetSorted(true);
  // Key and KEY are equal to a sorted list that ignores case, so adding the second one raises in
  // the middle of the fill.
  keys.SetDuplicates(dupError);
  EXPECT_THROW(ini.ReadSection("Main", keys), EStringListError);
  // A count of 0 shows that the update begun on the list was ended although the fill threw;
  // otherwise the caller's list would stay in its updating state.
  EXPECT_EQ(keys.UpdateCount(), 0);
  EXPECT_THROW(ini.GetStrings(keys), EStringListError);  // the two blank section ends
  EXPECT_EQ(keys.UpdateCount(), 0);
}

TEST_F(IniFileTest, TypedValues) {
  TMemIniFile ini(dir_.file("typed.ini"));
  struct IntCase {
    std::string text;
    int32_t expected;
  };
  // Both $ and 0x introduce hexadecimal, so 1F gives 31. Text that is no number, empty text and
  // 99999999999, which is beyond int32_t, all give the default -1.
  const IntCase ints[] = {
      {"12", 12}, {"-7", -7}, {"$1F", 31}, {"0x1f", 31}, {"abc", -1}, {"", -1}, {"99999999999", -1},
  };
  for (const IntCase& c : ints) {
    ini.WriteString("S", "I", c.text);
    EXPECT_EQ(ini.ReadInteger("S", "I", -1), c.expected) << c.text;
  }
  EXPECT_EQ(ini.ReadInteger("S", "Missing", 8), 8);

  ini.WriteBool("S", "B", true);
  EXPECT_EQ(ini.ReadString("S", "B", ""), "1");
  EXPECT_TRUE(ini.ReadBool("S", "B", false));
  ini.WriteBool("S", "B", false);
  EXPECT_EQ(ini.ReadString("S", "B", ""), "0");
  EXPECT_FALSE(ini.ReadBool("S", "B", true));
  // Any stored number other than 0 should count as true, as 5 does here, while text that is no
  // number gives back whichever default was passed.
  ini.WriteString("S", "B", "5");
  EXPECT_TRUE(ini.ReadBool("S", "B", false));
  ini.WriteString("S", "B", "yes");
  EXPECT_TRUE(ini.ReadBool("S", "B", true));
  EXPECT_FALSE(ini.ReadBool("S", "B", false));

  ini.WriteInteger("S", "N", -42);
  EXPECT_EQ(ini.ReadString("S", "N", ""), "-42");
  ini.WriteFloat("S", "F", 1234.5);
  EXPECT_EQ(ini.ReadFloat("S", "F", 0), 1234.5);
  ini.WriteString("S", "F", "1.2.3");
  EXPECT_EQ(ini.ReadFloat("S", "F", -1), -1);

  TDateTime day = EncodeDate(2006, 3, 5);
  TDateTime moment = day + EncodeTime(13, 45, 10, 0);
  ini.WriteDate("S", "D", day);
  EXPECT_EQ(ini.ReadDate("S", "D", 0), day);
  ini.WriteDateTime("S", "DT", moment);
  // The moment has a fraction of a day and goes through text, so it is compared with a tolerance:
  // 1e-9 of a day is less than a tenth of a millisecond. The whole day above can be compared
  // exactly.
  EXPECT_NEAR(ini.ReadDateTime("S", "DT", 0), moment, 1e-9);
  ini.WriteTime("S", "T", EncodeTime(13, 45, 10, 0));
  EXPECT_NEAR(ini.ReadTime("S", "T", 0), EncodeTime(13, 45, 10, 0), 1e-9);
  // Neither 13 nor 45 together make a day and a month in either order, so the default comes back.
  ini.WriteString("S", "D", "13/45/2006");
  EXPECT_EQ(ini.ReadDate("S", "D", -1), -1);
}

TEST_F(IniFileTest, SectionsAndKeysAreErasedIgnoringCase) {
  TMemIniFile ini(dir_.file("edit.ini"));
  ini.WriteString("Report", "heading", "H");
  ini.WriteString("Report", "Save", "dir");
  ini.WriteString("email", "Host", "smtp");
  EXPECT_TRUE(ini.SectionExists("REPORT"));
  EXPECT_TRUE(ini.ValueExists("report", "SAVE"));
  ini.WriteString("report", "HEADING", "H2");  // replaces the key, does not add one
  TStringList keys;
  ini.ReadSection("Report", keys);
  // The replaced key keeps its place before Save but takes the spelling of the latest write.
  EXPECT_EQ(LinesOf(keys), (std::vector<std::string>{"HEADING", "Save"}));
  ini.DeleteKey("REPORT", "save");
  EXPECT_FALSE(ini.ValueExists("Report", "Save"));
  // Deleting from a section that does not exist raises nothing and creates nothing, as the full
  // listing below confirms.
  ini.DeleteKey("Nowhere", "x");
  ini.EraseSection("EMAIL");
  EXPECT_FALSE(ini.SectionExists("email"));
  TStringList all;
  ini.GetStrings(all);
  EXPECT_EQ(LinesOf(all), (std::vector<std::string>{"[Report]", "HEADING=H2", ""}));
  ini.Clear();
  EXPECT_FALSE(ini.SectionExists("Report"));
}

TEST_F(IniFileTest, RefusesWhatTheFileCannotHold) {
  TMemIniFile ini(dir_.file("bad.ini"));
  ini.WriteString("Main", "Key", "old");
  // Each of these would read back as something else. A line break would start a new line, "a=b"
  // with value v would return as key a with value "b=v", a leading space would be trimmed, and a
  // leading ';' or '[' would turn the key into a comment or a header.
  const std::vector<std::array<std::string, 3>> bad = {
      {"Main", "Key", "two\r\nlines"},
      {"Main", "Key", "cr\ronly"},
      {"Main", "a=b", "v"},
      {"Main", "", "v"},
      {"Main", " Key", "v"},
      {"Main", ";Key", "v"},
      {"Main", "[Key", "v"},
      {"", "Key", "v"},
      {"Ma\nin", "Key", "v"},
      {" Main", "Key", "v"},
  };
  for (const auto& c : bad) {
    EXPECT_THROW(ini.WriteString(c[0], c[1], c[2]), EIniFileException) << c[0] << "/" << c[1];
  }
  // A refused write must leave memory as it was, so the old value is still the only line in the
  // section.
  TStringList all;
  ini.GetStrings(all);
  EXPECT_EQ(LinesOf(all), (std::vector<std::string>{"[Main]", "Key=old", ""}));
}

TEST_F(IniFileTest, FailedUpdateLeavesTheOldFileWhole) {
  std::string name = dir_.file("settings.ini");
  WriteFileBytes(name, "[Main]\r\nKey=old\r\n");
  TMemIniFile ini(name);
  // The value alone is far longer than the 100 bytes allowed below, so the write has to fail
  // partway.
  ini.WriteString("Main", "Key", std::string(4096, 'n'));

  // The disk "fills up" while the new file is written.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays, which lets the process raise the soft
  // one again afterwards.
  small.rlim_cur = 100;
  // By default SIGXFSZ ends the process. With it ignored, the write beyond the limit returns an
  // error that UpdateFile can turn into EWriteError.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool raised = false;
  try {
    ini.UpdateFile();
  } catch (const EWriteError& e) {
    raised = true;
    EXPECT_NE(e.Message().find("Cannot write file " + name), std::string::npos) << e.Message();
  }
  // The limit and the signal setting belong to the whole process, so both go back before anything
  // else writes a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadFileBytes(name), "[Main]\r\nKey=old\r\n");
  EXPECT_EQ(EntriesIn(dir_.path()), 1u);  // no half-written file left beside it

  // A directory stands where the file would go.
  std::filesystem::create_directory(dir_.path() / "taken.ini");
  // The file inside proves afterwards that the directory was neither emptied nor replaced.
  WriteFileBytes((dir_.path() / "taken.ini" / "inside").string(), "x");
  ini.Rename(dir_.file("taken.ini"), false);
  EXPECT_THROW(ini.UpdateFile(), EFCreateError);
  EXPECT_EQ(ReadFileBytes((dir_.path() / "taken.ini" / "inside").string()), "x");
  // The two entries are settings.ini and the directory taken.ini; the failed attempt added no
  // third.
  EXPECT_EQ(EntriesIn(dir_.path()), 2u);

  // The parent directory is missing as well; UpdateFile raises and does not create it.
  ini.Rename(dir_.file("no_dir/settings.ini"), false);
  EXPECT_THROW(ini.UpdateFile(), EFCreateError);
}

TEST_F(IniFileTest, UpdateReplacesTheFileKeepingItsPermissions) {
  std::string name = dir_.file("private.ini");
  WriteFileBytes(name, "[Main]\nGridName=x\n");
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  // The stored name may differ in case from the file on disk.
  TMemIniFile ini(dir_.dir() + "PRIVATE.INI");
  // Reading x shows that the differing name was matched to the existing file and not taken for a
  // new, empty one.
  EXPECT_EQ(ini.ReadString("Main", "GridName", ""), "x");
  ini.WriteString("Main", "GridName", "y");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(name), "[Main]\r\nGridName=y\r\n\r\n");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Owner-only access must survive the update; a replacement file made with default permissions
  // could let others read the settings.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second entry would mean that PRIVATE.INI had been written beside private.ini.
  EXPECT_EQ(EntriesIn(dir_.path()), 1u);
}

TEST_F(IniFileTest, RenameWithAndWithoutReload) {
  std::string first = dir_.file("first.ini"), second = dir_.file("second.ini");
  WriteFileBytes(first, "[A]\nx=1\n");
  WriteFileBytes(second, "[B]\ny=2\n");
  TMemIniFile ini(first);
  // Without reload only the target name changes: memory still holds section A, and section B on
  // disk is not read.
  ini.Rename(second, false);
  EXPECT_EQ(ini.FileName(), second);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  ini.Rename(second, true);
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_EQ(ini.ReadString("B", "y", ""), "2");
  // Reloading from a file that does not exist empties the memory and raises nothing.
  ini.Rename(dir_.file("missing.ini"), true);
  EXPECT_FALSE(ini.SectionExists("B"));
}

// Two copies of the program read the settings file at their start and write it at different
// times: each update keeps what the other wrote, and the latest change of a key wins.
TEST_F(IniFileTest, TwoCopiesKeepEachOthersChanges) {
  using Edit = std::function<void(TMemIniFile&)>;
  struct Case {
    const char* name;
    Edit first;   // made and written first
    Edit second;  // by the copy that read the file before the first wrote it
    std::vector<std::pair<std::string, std::string>> expected;  // "Section/Key" and value
  };
  // Passed as the default to ReadString, so a key that is absent compares equal to this text.
  const std::string kGone = "(none)";
  const std::vector<Case> cases = {
      {"new password and speed dial survive a later exit",
       [](TMemIniFile& A) {
         A.WriteString("Main", "GridName", "new");
         A.WriteString("Phone", "Speed_Number3", "555-1234");
       },
       [](TMemIniFile& B) { B.WriteString("Query", "Query", "select * from checks"); },
       {{"Main/GridName", "new"}, {"Phone/Speed_Number3", "555-1234"},
        {"Query/Query", "select * from checks"}, {"Main/Database_directory", "/old"}}},
      {"a deleted key stays deleted",
       [](TMemIniFile& A) { A.DeleteKey("Phone", "Speed_Number1"); },
       [](TMemIniFile& B) { B.WriteString("Main", "Database_directory", "/new"); },
       {{"Phone/Speed_Number1", kGone}, {"Main/Database_directory", "/new"}}},
      {"an erased section stays erased",
       [](TMemIniFile& A) { A.EraseSection("Phone"); },
       [](TMemIniFile& B) { B.WriteString("main", "gridname", "mine"); },
       {{"Phone/Speed_Number1", kGone}, {"Main/GridName", "mine"}}},
      {"the later write of one key wins",
       [](TMemIniFile& A) { A.WriteString("Main", "Database_directory", "/a"); },
       [](TMemIniFile& B) { B.WriteString("MAIN", "DATABASE_DIRECTORY", "/b"); },
       {{"Main/Database_directory", "/b"}, {"Main/GridName", "old"}}},
      {"a section erased and written again holds only the new keys",
       [](TMemIniFile& A) { A.WriteString("Phone", "Speed_Number2", "222"); },
       [](TMemIniFile& B) {
         // The erase applies to the file as it stands when b updates, so it also removes
         // Speed_Number2, which a added after b had read the file.
         B.EraseSection("Phone");
         B.WriteString("Phone", "Speed_Number4", "444");
       },
       {{"Phone/Speed_Number1", kGone}, {"Phone/Speed_Number2", kGone},
        {"Phone/Speed_Number4", "444"}}},
      {"a key deleted and then written again is written",
       [](TMemIniFile& A) { A.WriteString("Main", "Other", "a"); },
       [](TMemIniFile& B) {
         // The later write has to cancel the pending delete; if the delete were applied last,
         // GridName would be missing from the file.
         B.DeleteKey("Main", "GridName");
         B.WriteString("Main", "GridName", "again");
       },
       {{"Main/GridName", "again"}, {"Main/Other", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir_.file("quillmar.ini");
    // Every case starts from the same file, which overwrites what the previous case left.
    WriteFileBytes(name, "[Main]\nGridName=old\nDatabase_directory=/old\n[Phone]\nSpeed_Number1=111\n");
    TMemIniFile a(name);
    // Both copies must be built before either one writes, so that b starts from contents that are
    // out of date by the time it updates.
    TMemIniFile b(name);
    c.first(a);
    a.UpdateFile();
    c.second(b);
    b.UpdateFile();
    // The first copy exits after both, with nothing new of its own: it undoes nothing.
    a.UpdateFile();
    TMemIniFile after(name);
    for (const auto& [where, value] : c.expected) {
      const size_t slash = where.find('/');
      const std::string section = where.substr(0, slash), key = where.substr(slash + 1);
      EXPECT_EQ(after.ReadString(section, key, kGone), value) << where;
      // Each copy's memory follows the file it last wrote.
      EXPECT_EQ(a.ReadString(section, key, kGone), value) << where;
    }
    // However many updates ran, nothing but the settings file itself may remain in the directory.
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
  }
}

// Copies that update at the same moment wait for each other: no update is lost between another
// copy's reading and writing.
TEST_F(IniFileTest, UpdatesAtOnceKeepEveryCopysKey) {
  const std::string name = dir_.file("shared.ini");
  constexpr int kCopies = 6;
  std::vector<std::unique_ptr<TMemIniFile>> copies;
  // All copies are built before any thread starts, when the file does not exist yet, so a copy can
  // learn of the others' keys only through UpdateFile.
  for (int i = 0; i < kCopies; ++i) copies.push_back(std::make_unique<TMemIniFile>(name));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCopies; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread works on
    // its own object; the file is what they share.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        copies[i]->WriteInteger("Copies", "copy" + std::to_string(i), round);
        copies[i]->UpdateFile();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  TMemIniFile after(name);
  for (int i = 0; i < kCopies; ++i) {
    // The last of the five rounds writes 4. A lost key would read as -1, and a lost later update
    // as a smaller number.
    EXPECT_EQ(after.ReadInteger("Copies", "copy" + std::to_string(i), -1), 4) << i;
  }
}
