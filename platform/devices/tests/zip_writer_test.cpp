/*
 * Builds archives with TZipWriter and reads them back through libzip, so the result is judged by
 * another reader. AddFile checks a file and settles its entry name, while Close reads the contents
 * and writes the archive. Several tests rest on that split: nothing exists on disk before Close,
 * and a file can disappear between the two calls.
 */
#include "platform/devices/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/rtl/testing/temp_dir.h"

using testing_support::TempDir;

namespace {

void WriteFile(const std::string& Path, const std::string& Text, std::time_t Modified) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file. The time has to be set after that, or the write would replace it.
  std::ofstream(Path, std::ios::binary) << Text;
  timespec times[2] = {{Modified, 0}, {Modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), times, 0), 0);
}

// A local time on an even second (zip entries keep times to two seconds).
std::time_t LocalTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  tm.tm_hour = Hour;
  tm.tm_min = Minute;
  tm.tm_sec = Second;
  // A negative value lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// What ReadArchive keeps of one entry, so that the checks can run after the archive is closed.
struct TEntry {
  std::string Text;
  std::time_t Modified = 0;
  uint16_t Method = 0;
  uint64_t CompressedSize = 0;
};

// Reads every entry of an archive back.
std::map<std::string, TEntry> ReadArchive(const std::string& Path) {
  std::map<std::string, TEntry> entries;
  int error = 0;
  // ZIP_CHECKCONS adds stricter consistency checks on opening, so a damaged archive fails here and
  // not at some later entry.
  zip_t* archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << "cannot open " << Path << ": " << error;
    return entries;
  }
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    TEntry entry;
    entry.Modified = stat.mtime;
    entry.Method = stat.comp_method;
    entry.CompressedSize = stat.comp_size;
    // The buffer gets its full size first, because zip_fread writes straight into it.
    entry.Text.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, entry.Text.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    // Checked before the assignment, which would silently replace an earlier entry of the same
    // name.
    EXPECT_EQ(entries.count(stat.name), 0u) << "entry twice: " << stat.name;
    entries[stat.name] = entry;
  }
  zip_close(archive);
  return entries;
}

TEST(ZipWriterTest, StoresEachFileOnceDeflatedWithItsTime) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "other");
  // 4000 equal bytes shrink to well under 100 when deflated, so the size check below shows that
  // compression took place.
  const std::string log(4000, 'a');
  const std::time_t logTime = LocalTime(2024, 3, 5, 10, 20, 30);
  const std::time_t crashTime = LocalTime(2023, 12, 31, 23, 59, 58);
  WriteFile(dir.file("activity1.txt"), log, logTime);
  WriteFile(dir.file("ExcMagic.Log"), "Fatal signal 11 (SIGSEGV)\nOpen Checks\n", crashTime);
  WriteFile(dir.file("other/activity1.txt"), "another folder", logTime);

  TZipWriter writer(dir.file("activity.zip"));
  writer.AddFile(dir.file("activity1.txt"));
  writer.AddFile(dir.file("ExcMagic.Log"));
  writer.AddFile(dir.dir() + "other/../activity1.txt");  // the same file by another path
  writer.AddFile(dir.dir() + "other\\activity1.txt");    // the system's delimiter
  // Four calls give three entries. The path through "other/.." leads to a file already added and
  // is ignored. The file in the other folder is a different one with the same name, so it is kept
  // under a numbered name.
  EXPECT_EQ(writer.Entries(),
            (std::vector<std::string>{"activity1.txt", "ExcMagic.Log", "activity1 (2).txt"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("activity.zip"))) << "written only by Close";
  writer.Close();

  std::map<std::string, TEntry> entries = ReadArchive(dir.file("activity.zip"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["activity1.txt"].Text, log);
  EXPECT_EQ(entries["activity1.txt"].Modified, logTime);
  EXPECT_LT(entries["activity1.txt"].CompressedSize, 100u);
  EXPECT_EQ(entries["ExcMagic.Log"].Modified, crashTime);
  EXPECT_EQ(entries["activity1 (2).txt"].Text, "another folder");
  for (const auto& [name, entry] : entries) {
    EXPECT_EQ(entry.Method, ZIP_CM_DEFLATE) << name;
  }
}

TEST(ZipWriterTest, MissingFilesAreRefusedAndNothingIsWrittenWithoutEntries) {
  TempDir dir;
  TZipWriter writer(dir.file("activity.zip"));
  try {
    writer.AddFile(dir.file("gone.txt"));
    ADD_FAILURE() << "added a missing file";
  } catch (const EZipError& e) {
    EXPECT_NE(e.Message().find("gone.txt"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(writer.AddFile(dir.dir()), EZipError) << "a folder is no file";
  EXPECT_TRUE(writer.Entries().empty());
  // With no entries, Close succeeds and creates no file.
  writer.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.file("activity.zip")));
}

TEST(ZipWriterTest, FileVanishingBeforeCloseLeavesNoArchive) {
  TempDir dir;
  WriteFile(dir.file("a.txt"), "kept", LocalTime(2024, 1, 2, 3, 4, 6));
  WriteFile(dir.file("b.txt"), "vanishes", LocalTime(2024, 1, 2, 3, 4, 6));
  TZipWriter writer(dir.file("activity.zip"));
  writer.AddFile(dir.file("a.txt"));
  writer.AddFile(dir.file("b.txt"));
  // Both files passed AddFile, so the loss can only be noticed when Close reads them.
  std::filesystem::remove(dir.file("b.txt"));
  try {
    writer.Close();
    ADD_FAILURE() << "wrote an archive without one of its files";
  } catch (const EZipError& e) {
    EXPECT_NE(e.Message().find("activity.zip"), std::string::npos) << e.Message();
  }
  // Counts what is left in the folder: a.txt alone. A partly written archive would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no archive and no temporary file left";
}

}  // namespace
