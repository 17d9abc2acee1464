/*
 * Checks that ParamStr and ParamCount describe the running process until SetCommandLine replaces
 * its command line, and that ResetCommandLine ends the replacement, which the second test
 * therefore calls before it finishes.
 */
#include "platform/rtl/app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(AppPathsTest, ProcessPathAndArguments) {
  ResetCommandLine();
  // The test program itself: its path ends in its own file name and exists.
  std::string exe = ParamStr(0);
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::exists(exe));
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(std::filesystem::path(exe).filename().string().find("test"), std::string::npos);
  ASSERT_GE(ParamCount(), 0);
  // Arguments are numbered from 1 to ParamCount(); an index on either side of the valid range
  // gives an empty string, not an error.
  EXPECT_EQ(ParamStr(ParamCount() + 1), "");
  EXPECT_EQ(ParamStr(-1), "");
}

TEST(AppPathsTest, TestsReplaceTheCommandLine) {
  SetCommandLine("/opt/checks/Checks", {"/t", "Caf\xe9"});
  EXPECT_EQ(ParamStr(0), "/opt/checks/Checks");
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "/t");
  EXPECT_EQ(ParamStr(2), "Caf\xe9");
  EXPECT_EQ(ParamStr(3), "");
  SetCommandLine("/opt/checks/Checks", {});
  EXPECT_EQ(ParamCount(), 0);
  ResetCommandLine();
  EXPECT_NE(ParamStr(0), "/opt/checks/Checks");
}
