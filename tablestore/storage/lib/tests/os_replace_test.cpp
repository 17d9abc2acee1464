// The safe replacement of a whole file: the name always stands for the old or the new file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {
namespace os_replace_test {
namespace {

using ::testing_support::TempDir;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts what the directory holds, so a temporary file left behind by a replacement shows up as a
// count above 1.
size_t EntryCount(const TempDir& Dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir.path()))
    ++count;
  return count;
}

bool Replace(const std::string& Path, const std::string& Text, bool Private = false) {
  return OsReplaceFile(Path, Text.data(), int32_t(Text.size()), Private);
}

TEST(OsReplaceFileTest, MakesAndReplacesTheFileWhole) {
  TempDir dir;
  const std::string path = dir.file("settings.scf");
  ASSERT_TRUE(Replace(path, "first"));
  EXPECT_EQ(ReadFile(path), "first");
  ASSERT_TRUE(Replace(path, "second, longer"));
  EXPECT_EQ(ReadFile(path), "second, longer");
  // A size of 0 is valid input: the file is replaced by an empty one, not refused and not removed.
  ASSERT_TRUE(Replace(path, ""));
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(EntryCount(dir), 1u) << "no file is left beside it";
}

TEST(OsReplaceFileTest, APrivateFileIsTheOwnersOnly) {
  TempDir dir;
  const std::string path = dir.file("private.scf");
  ASSERT_TRUE(Replace(path, "secret", true));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits before the
  // comparison.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(OsReplaceFileTest, AFailureAtAnyStepLeavesTheOldFileWhole) {
  const TOsFileOperation steps[] = {osfoCreate, osfoWrite, osfoFlush, osfoRename};
  for (const TOsFileOperation step : steps) {
    TempDir dir;
    const std::string path = dir.file("config.scf");
    ASSERT_TRUE(Replace(path, "old content"));
    // Armed after the old file exists, so the fault meets the second Replace and not the first.
    // Operations names the one step under test, and EIO must come back through OsGetLastError.
    OsSetFaultPlan({.FailAfter = 0, .Once = true, .Error = EIO, .Operations = uint32_t(step)});
    EXPECT_FALSE(Replace(path, "new content")) << step;
    EXPECT_EQ(OsGetLastError(), EIO) << step;
    // Disarmed before the next pass, whose first Replace has to succeed.
    OsClearFaultPlan();
    EXPECT_EQ(ReadFile(path), "old content") << step;
    EXPECT_EQ(EntryCount(dir), 1u) << step;
  }
}

TEST(OsReplaceFileTest, AReadOnlyFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file("locked.scf");
  ASSERT_TRUE(Replace(path, "kept"));
  // On POSIX a rename needs write permission on the directory, not on the file it replaces. The
  // refusal therefore has to come from the file's own mode.
  chmod(path.c_str(), 0444);
  EXPECT_FALSE(Replace(path, "lost"));
  EXPECT_EQ(OsGetLastError(), EACCES);
  EXPECT_EQ(ReadFile(path), "kept");
}

}  // namespace
}  // namespace os_replace_test
}  // namespace tablestore
