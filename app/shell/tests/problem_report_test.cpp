/*
 * Drives the main form's e-mail, mail setup and network time commands against servers on the
 * loopback interface. A test queues its dialog answers in ui_, clicks a menu item and then reads
 * the outcome from the status panel, the recorded dialog calls, the run log, the server's
 * transcript and the zip archive on disk. Mail settings have to be in AppIni before the form
 * starts, and answers have to be queued before the click, because the command asks its questions
 * while the click runs. The fixture's directory holds the settings, logs and archive of one test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <map>

#include "app/shell/tests/shell_fakes.h"
#include "general/activity_log.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "general/time_client.h"
#include "platform/devices/testing/daytime_server.h"
#include "platform/devices/testing/smtp_server.h"

namespace shelltest {
namespace {

using app::TMainForm1;
using testing_support::TSmtpServer;

// A loopback port that nothing listens on.
uint16_t RefusedPort() {
  // The zeroed address asks bind for port 0, so the system picks a free port. The socket is closed
  // without listen being called, so a later connection to that number is refused at once instead
  // of waiting for a timeout.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // The chosen number is known after bind and has to be read back; addr still holds port 0 until
  // this call.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// What a test checks about one name in the archive. Count exists because a map keeps one element
// per name and would otherwise hide a file that was stored twice.
struct TEntry {
  int Count = 0;
  uint16_t Method = 0;
  time_t Time = 0;
};

// The entries of a zip archive by name.
std::map<std::string, TEntry> ZipEntries(const std::string& File) {
  std::map<std::string, TEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(File.c_str(), ZIP_RDONLY, &error);
  // An archive that is missing or unreadable gives an empty map, so the caller fails on its size
  // check and not on a null handle.
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The first sight of a name creates an entry with Count 0, raised to 1 on the next line; a
    // duplicate would make it 2 and overwrite the method and time. The key is a copy, which
    // matters because stat.name belongs to the archive and is gone after zip_close.
    TEntry& entry = entries[stat.name];
    ++entry.Count;
    entry.Method = stat.comp_method;
    entry.Time = stat.mtime;
  }
  zip_close(archive);
  return entries;
}

// Converts local calendar values to a time_t. tm counts years from 1900 and months from 0, so
// January 2024 goes in as 124 and 0.
time_t LocalTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm local{};
  local.tm_year = Year - 1900;
  local.tm_mon = Month - 1;
  local.tm_mday = Day;
  local.tm_hour = Hour;
  local.tm_min = Minute;
  local.tm_sec = Second;
  // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
  // shift summer times by an hour in zones that use it.
  local.tm_isdst = -1;
  return mktime(&local);
}

class ProblemReportTest : public ShellTest {
 protected:
  // Starts a form that can send mail to the given port. The settings come before Start because the
  // send command is enabled at start from what AppIni holds then. The port and timeout are members
  // of the form, so they have to wait until it exists. Clearing the calls last lets tests count
  // dialogs from zero.
  TMainForm1& Ready(uint16_t Port) {
    general::TMemIniFile& ini = *general::AppIni;
    ini.WriteString("email", "from", "jane@example.org");
    ini.WriteString("email", "YourName", "Jane Roe");
    ini.WriteString("email", "Host", "127.0.0.1");
    ini.WriteString("email", "LocalHost", "ws1.example.org.");
    TMainForm1& form = Start();
    form.MailServer.Port = Port;
    form.MailServer.TimeoutMs = 5000;
    ui_.Calls.clear();
    return form;
  }

  // Makes an attachment with a known modification time, so the time kept in the archive can be
  // compared with a fixed value.
  std::string Notes() {
    std::string name = dir_.file("notes.txt");
    // The temporary stream is closed at the end of this statement. Were it still open, its later
    // flush would replace the time set below.
    std::ofstream(name) << "what I did\n";
    time_t when = LocalTime(2024, 1, 15, 10, 20, 30);
    timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, name.c_str(), times, 0);
    return name;
  }

  // Looks for Text anywhere in a run log line, since lines can carry more around it, such as the
  // time after "Time: ".
  bool Logged(const std::string& Text) {
    for (int32_t i = 0; i < general::RunLog->Count(); ++i) {
      if (general::RunLog->Strings(i).find(Text) != std::string::npos) return true;
    }
    return false;
  }

  std::string Archive() const { return dir_.file("activity.zip"); }
};

TEST_F(ProblemReportTest, SendsTheMessageWithTheArchive) {
  TSmtpServer server;
  TMainForm1& form = Ready(server.Port());
  general::LogActivity("something went wrong");
  std::ofstream(dir_.file(general::kCrashLogName)) << "signal 11\n";
  std::string notes = Notes();
  // The answers are used in this order: the message, the same attachment twice, and a cancel that
  // ends the choosing of files. The repeated choice checks that a file picked twice is stored
  // once.
  ui_.AnswerText("The total is wrong.\r\nSee the log.");
  ui_.AnswerText(notes);
  ui_.AnswerText(notes);
  ui_.AnswerCancel();
  form.email3->Click();
  // Nothing left in the queue proves that the file question was asked three times, up to the
  // cancel.
  EXPECT_EQ(ui_.PendingAnswers(), 0u);
  ASSERT_TRUE(server.WaitSessions(1));
  EXPECT_EQ(form.StatusText(1), "e-mail sent");
  EXPECT_TRUE(form.email3->Enabled());
  EXPECT_EQ(form.WorkDepth(), 0);
  EXPECT_TRUE(Logged("Working Sending e-mail"));
  EXPECT_TRUE(Logged("Finished e_mail message sent. Time: "));
  auto dialogs = ui_.CallsOf("InputMemo");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Caption, "Enter the text to be sent via e-mail");
  EXPECT_EQ(ui_.CallsOf("OpenDialog")[0].Caption, "Choose a file to attach to the e-mail");
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "OpenDialog2", ""), general::AppDir);

  std::vector<std::string> commands = server.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "EHLO ws1.example.org.");
  // Compares the beginning of the line, because a client may add parameters after the sender's
  // address.
  EXPECT_EQ(commands[1].rfind("MAIL FROM:<jane@example.org>", 0), 0u);
  EXPECT_EQ(commands[2], "RCPT TO:<support@quillmar.example>");
  std::string data = server.Data();
  EXPECT_NE(data.find("Subject: Quillmar\r\n"), std::string::npos);
  EXPECT_NE(data.find("From: Jane Roe <jane@example.org>"), std::string::npos) << data;
  EXPECT_NE(data.find("Jane Roe <support@quillmar.example>"), std::string::npos);
  EXPECT_NE(data.find("charset=iso-8859-1"), std::string::npos);
  EXPECT_NE(data.find("The total is wrong."), std::string::npos);
  EXPECT_NE(data.find("filename=\"activity.zip\""), std::string::npos);

  std::map<std::string, TEntry> entries = ZipEntries(Archive());
  ASSERT_EQ(entries.size(), 3u);
  for (const char* name : {"activity1.txt", "ExcMagic.Log", "notes.txt"}) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries[name].Count, 1) << name;
    EXPECT_EQ(entries[name].Method, ZIP_CM_DEFLATE) << name;
  }
  // Zip's classic time field is local and counts in steps of two seconds, hence a local expected
  // time and a tolerance of 2.
  EXPECT_LE(std::abs(entries["notes.txt"].Time - LocalTime(2024, 1, 15, 10, 20, 30)), 2);
}

TEST_F(ProblemReportTest, WithoutFilesTheMessageGoesAlone) {
  TSmtpServer server;
  TMainForm1& form = Ready(server.Port());
  // Leaves the day log with just the line added next. With that, no crash log and no chosen file,
  // the message is expected to go out without an archive.
  general::DayLog->ClearStrings();
  general::LogActivity("only line");
  ui_.AnswerText("Hello");
  ui_.AnswerCancel();
  form.email3->Click();
  ASSERT_TRUE(server.WaitSessions(1));
  EXPECT_EQ(form.StatusText(1), "e-mail sent");
  EXPECT_FALSE(general::FileExists(Archive()));
  EXPECT_FALSE(general::FileExists(dir_.file("activity1.txt")));
  EXPECT_EQ(server.Data().find("filename="), std::string::npos);
}

// Covers a failure to connect and a refusal by the server after the message data. Both end in the
// same status text and an enabled command, but the first also shows an error box while the second
// is told through the log.
TEST_F(ProblemReportTest, FailuresToSend) {
  struct Case {
    const char* name;
    bool listening;
    const char* dataReply;
    bool errorBox;
    const char* logged;
  };
  const Case cases[] = {
      {"refused port", false, "", true, "Cannot send the e-mail through 127.0.0.1:"},
      {"554 after DATA", true, "554 No valid recipients", false,
       "Finished Error in sending e_mail! Time: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TSmtpServer> server;
    uint16_t port = RefusedPort();
    if (c.listening) {
      server = std::make_unique<TSmtpServer>(c.dataReply);
      port = server->Port();
    }
    TMainForm1& form = Ready(port);
    ui_.AnswerText("Hello");
    ui_.AnswerCancel();
    form.email3->Click();
    EXPECT_EQ(form.StatusText(1), "Error in sending out e-mail!");
    EXPECT_TRUE(form.email3->Enabled());
    EXPECT_EQ(form.WorkDepth(), 0);
    EXPECT_FALSE(form.Busy());
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_FALSE(Logged("e-mail sent"));
    // Ready cleared the recorded calls, so this counts the boxes of the current case alone.
    EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.errorBox ? 1u : 0u);
    // One exclamation beep is enough; beeps of other kinds may be among the calls.
    bool warned = false;
    for (const UiCall& beep : ui_.CallsOf("Beep")) warned |= beep.Code == bsExclamation;
    EXPECT_TRUE(warned);
    // Frees the form while its server still exists. It also keeps two forms from living at once,
    // since the next Make constructs the new form before the assignment would destroy the old one.
    form_.reset();
  }
}

TEST_F(ProblemReportTest, VanishedAttachmentAbortsCleanly) {
  TSmtpServer server;
  TMainForm1& form = Ready(server.Port());
  ui_.AnswerText("Hello");
  // This name is given to the dialog without the file being created. The command has to stop
  // before connecting, leave no archive and empty the shared SortedWork list, so that the next use
  // starts clean.
  ui_.AnswerText(dir_.file("gone.txt"));
  ui_.AnswerCancel();
  form.email3->Click();
  EXPECT_FALSE(general::FileExists(Archive()));
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(form.email3->Enabled());
  EXPECT_EQ(general::SortedWork->Count(), 0);
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_NE(ui_.CallsOf("MessageDlg")[0].Text.find("gone.txt"), std::string::npos);
}

TEST_F(ProblemReportTest, IncompleteSettingsNeverReachTheServer) {
  struct Case {
    const char* name;
    const char* host;
  };
  // The hex escape ends before the letter x, which is no hex digit, so the second host is the
  // loopback address followed by a byte of value 1 and an x.
  const Case cases[] = {{"missing host", ""}, {"control character", "127.0.0.1\x01x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmtpServer server;
    TMainForm1& form = Ready(server.Port());
    // Replaces the good host after the start, when the command is already enabled, so the click
    // itself has to notice the bad setting and turn to the setup.
    general::AppIni->WriteString("email", "Host", c.host);
    ui_.AnswerCancel();  // the setup's first question
    form.email3->Click();
    EXPECT_EQ(form.StatusText(1), "e-mail is not set up!");
    EXPECT_TRUE(form.email3->Enabled());
    EXPECT_FALSE(form.Setupemail1->Checked());
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(ui_.CallsOf("InputMemo").empty()) << "no message asked";
    form_.reset();
  }
}

TEST_F(ProblemReportTest, SetupAsksForTheAddressUntilItHoldsAnAt) {
  TMainForm1& form = Start();
  ui_.AnswerText("mail.example.org");
  ui_.AnswerText("ws1.example.org.");
  ui_.AnswerText("Jane Roe");
  // An address without @ is refused and asked for again, which makes five questions out of four
  // settings.
  ui_.AnswerText("jane");
  ui_.AnswerText("jane@example.org");
  form.Setupemail1->Click();
  EXPECT_TRUE(form.Setupemail1->Checked());
  auto asked = ui_.CallsOf("InputQuery");
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].Caption, "Give the host");
  EXPECT_EQ(asked[0].Text, "Outgoing mail SMTP server");
  EXPECT_EQ(asked[0].Value, "smtp");
  EXPECT_EQ(asked[1].Caption, "Give the LocalHost");
  EXPECT_EQ(asked[1].Value.back(), '.');
  EXPECT_EQ(asked[2].Text, "First and Last Name");
  EXPECT_EQ(asked[3].Caption, "Your e-mail address");
  EXPECT_EQ(asked[4].Text, "must include @");
  // Written to disk: a fresh reading of the file has the values.
  general::TMemIniFile reread(general::ProgramBaseName());
  EXPECT_EQ(reread.ReadString("email", "from", ""), "jane@example.org");
  EXPECT_EQ(reread.ReadString("email", "Host", ""), "mail.example.org");
  EXPECT_FALSE(form.email3->Enabled()) << "the command waits for the next start";
  // Cancelling at the address keeps the answers given before it.
  ui_.AnswerText("other.example.org");
  ui_.AnswerText("ws2.");
  ui_.AnswerText("John Doe");
  ui_.AnswerText("no-at-sign");
  ui_.AnswerCancel();
  form.Setupemail1->Click();
  EXPECT_FALSE(form.Setupemail1->Checked());
  // The host given before the cancel is kept, while the refused address leaves the earlier one in
  // place.
  EXPECT_EQ(general::AppIni->ReadString("email", "Host", ""), "other.example.org");
  EXPECT_EQ(general::AppIni->ReadString("email", "from", ""), "jane@example.org");
}

TEST_F(ProblemReportTest, NetworkTimeSetsTheClockFromTheService) {
  testing_support::DaytimeServer daytime("\n60736 25-03-02 14:00:00 50 0 0 812.3 UTC(NIST) * \n");
  general::TTimeServerList servers;
  // With the loopback address in each slot, any host the client picks leads to the local server.
  servers.Hosts.fill("127.0.0.1");
  servers.Port = daytime.port();
  general::SetTimeServers(servers);
  double set = 0;
  // The setter captures a local by reference, so it must not run once this test has returned; the
  // throwing setter installed below takes its place before then.
  general::SetClockSetter([&set](double Utc) { set = Utc; });
  TMainForm1& form = Start();
  form.NISTtime1->Click();
  EXPECT_TRUE(form.NISTtime1->Checked());
  EXPECT_NE(set, 0);
  EXPECT_NE(form.StatusText(1).find(" System time updated from NIST"), std::string::npos);
  // The command has to catch this exception, uncheck its item and report the failure in the status
  // panel; the click must return normally.
  general::SetClockSetter([](double) { throw Exception("not allowed"); });
  form.NISTtime1->Click();
  EXPECT_FALSE(form.NISTtime1->Checked());
  EXPECT_EQ(form.StatusText(1), "Clock not set from the time server (see Activity)");
}

}  // namespace
}  // namespace shelltest
