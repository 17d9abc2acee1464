/*
 * A small shell script plays browser, image viewer, opener and screen saver, and writes its
 * argument count and first argument to a file beside itself. SetUp installs it through the
 * launcher setup, whose OnStarted callback collects process ids. Recorded() waits for those
 * processes before it reads the file, so a test must start its program first and ask afterwards.
 * Failures are read from the message boxes that the fixture's ui_ records.
 */
#include "general/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "general/phone_number.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

class LauncherTest : public GeneralTest {
 protected:
  void SetUp() override {
    GeneralTest::SetUp();
    Start();
    // A program that records how many arguments it got and the first one.
    recorder_ = File("recorder.sh");
    // The output name is the script's own path plus ".out", which Recorded() reads; ">" truncates
    // it, so only the latest run is kept.
    WriteFileBytes(recorder_, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"$0.out\"\n");
    chmod(recorder_.c_str(), 0755);
    TLauncherSetup setup;
    setup.Opener = recorder_;
    setup.ScreenSaver = recorder_;
    setup.ScreenSaverDelayMs = 0;
    setup.OnStarted = [this](pid_t Pid) { started_.push_back(Pid); };
    SetLauncherSetup(setup);
  }
  void TearDown() override {
    // The installed callback captures this fixture, so the setup is replaced before the object
    // goes away.
    SetLauncherSetup(TLauncherSetup());
    GeneralTest::TearDown();
  }

  // Waits for every started program and returns what the recorder saw.
  std::string Recorded() {
    for (pid_t pid : started_) {
      int status = 0;
      // Waiting ensures the output file is complete before it is read, and reaps the child; the
      // list is then cleared so that no process id is waited for twice.
      waitpid(pid, &status, 0);
    }
    started_.clear();
    return ReadFileBytes(recorder_ + ".out");
  }

  // Each call fails and shows one message box, whose text starts with the call's message.
  struct TFailure {
    std::function<bool()> call;
    std::string message;
  };
  template <size_t N>
  void ExpectEachFails(const TFailure (&Cases)[N]) {
    for (const TFailure& c : Cases) {
      // Cleared for each case, so the single box counted below belongs to this call.
      ui_.Calls.clear();
      EXPECT_FALSE(c.call()) << c.message;
      auto boxes = ui_.CallsOf("MessageDlg");
      ASSERT_EQ(boxes.size(), 1u) << c.message;
      // Only the start is compared, as a box may carry more text after the message.
      EXPECT_EQ(boxes[0].Text.substr(0, c.message.size()), c.message);
    }
  }

  std::string recorder_;
  std::vector<pid_t> started_;
};

TEST_F(LauncherTest, UrlWithShellCharactersIsOneArgument) {
  // Passed through a shell, this URL would be split at the spaces, "&" and ";" and would run the
  // touch command. A recorded count of 1 shows that it arrived whole.
  const std::string url = "http://x/?a=1&b=$(touch pwned);echo `id` | cat > f 'q\" *";
  DefaultBrowser = recorder_;
  EXPECT_TRUE(OpenUrl(url));
  EXPECT_EQ(Recorded(), "1\n" + url + "\n");
  EXPECT_FALSE(PathExists(File("pwned")));

  // Without a browser the URL goes to the setup's opener. The single byte E9 must arrive as the
  // two bytes C3 A9.
  DefaultBrowser.clear();
  EXPECT_TRUE(OpenUrl("http://example.com/\xE9"));
  EXPECT_EQ(Recorded(), "1\nhttp://example.com/\xC3\xA9\n") << "the opener gets UTF-8";
}

TEST_F(LauncherTest, FilesAndImages) {
  // The backslash after the program directory comes out as "/", while the spaces and the semicolon
  // stay inside the one argument.
  EXPECT_TRUE(RunFile(AppDir + "\\my file;rm -rf x.txt"));
  EXPECT_EQ(Recorded(), "1\n" + File("my file;rm -rf x.txt") + "\n");
  EXPECT_TRUE(ViewImage("-picture.png"));
  EXPECT_EQ(Recorded(), "1\n./-picture.png\n") << "a name is never taken for an option";
  ImageViewer = recorder_;
  EXPECT_TRUE(ViewImage("a.png"));
  EXPECT_EQ(Recorded(), "1\na.png\n");
}

TEST_F(LauncherTest, Failures) {
  AltBrowser.clear();
  // A blank file name counts as empty. A URL that starts with a dash is refused, whereas such a
  // file name gets "./" in front.
  const TFailure cases[] = {
      {[] { return RunFile(" "); }, "Empty file!"},
      {[] { return ViewImage(""); }, "Empty image file!"},
      {[] { return OpenUrl(""); }, "Empty url!"},
      {[] { return OpenUrlAlternative("http://x"); }, "No default browser given!"},
      {[] { return OpenUrl("--help"); }, "Error in getting to the Internet!\r--help"},
  };
  ExpectEachFails(cases);
  TLauncherSetup setup = LauncherSetup();
  setup.Opener = File("no-such-program");
  SetLauncherSetup(setup);
  ui_.Calls.clear();
  EXPECT_FALSE(RunFile("a.txt"));
  // 28 characters cover the 22 of the message, the "\r" and the 5 of the file name.
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.substr(0, 28), "Error in running file!\ra.txt");
  EXPECT_TRUE(started_.empty());
}

TEST_F(LauncherTest, AnOpenerThatEndsWithAFailureIsReported) {
  // As the desktop's opener does when no program takes the file or URL: it ends at once with a
  // failure status, and the user must hear of it.
  const std::string failing = File("failing.sh");
  WriteFileBytes(failing, "#!/bin/sh\nexit 3\n");
  chmod(failing.c_str(), 0755);
  TLauncherSetup setup = LauncherSetup();
  setup.FailureWaitMs = 10000;  // ends long before; the wait is only an upper bound
  setup.Opener = failing;
  SetLauncherSetup(setup);
  // With no browser or viewer set, URLs and images fall to the opener too, so all three calls meet
  // the failing script.
  DefaultBrowser.clear();
  ImageViewer.clear();
  const TFailure cases[] = {
      {[] { return RunFile("a.txt"); }, "Error in running file!\ra.txt"},
      {[] { return ViewImage("a.png"); }, "Error in viewing image!\ra.png"},
      {[] { return OpenUrl("http://x"); }, "Error in getting to the Internet!\rhttp://x"},
  };
  ExpectEachFails(cases);
  EXPECT_TRUE(started_.empty()) << "a program that ended is not handed on";

  // One that ends well within the wait has succeeded, without a message.
  setup.Opener = recorder_;
  SetLauncherSetup(setup);
  ui_.Calls.clear();
  EXPECT_TRUE(RunFile("b.txt"));
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_EQ(Recorded(), "1\nb.txt\n");
}

TEST_F(LauncherTest, ScreenSaverReportsWhetherItStarted) {
  EXPECT_TRUE(StartScreenSaver());
  // Read without waiting for any process, so the script must have ended by the time
  // StartScreenSaver returns.
  EXPECT_EQ(ReadFileBytes(recorder_ + ".out"), "1\nactivate\n");
  TLauncherSetup setup = LauncherSetup();
  setup.ScreenSaver = File("no-such-program");
  SetLauncherSetup(setup);
  EXPECT_FALSE(StartScreenSaver());
}

TEST_F(LauncherTest, BadPhoneNumberIsShown) {
  std::string number = "1 (800) CODE";
  EXPECT_FALSE(NormalizePhoneNumber(number));
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  // The box shows the rewritten number, with dashes for spaces, not the text as typed.
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.substr(0, 29), "1-(800)-CODE is a bad number!");
}

}  // namespace
}  // namespace general
