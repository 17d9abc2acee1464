// The problem report by e-mail (the day's activity log, the crash log and files the user picks,
// zipped into "activity.zip" and mailed to the support address) with its settings, and the
// network time command.
//
// The support address is a setting of ours: key "support_address" of section "email", by
// default kDefaultSupportAddress.
#include <memory>

#include "app/shell/main_form1.h"
#include "general/file_operations.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "general/system_info.h"
#include "general/text_utils.h"
#include "general/time_client.h"
#include "platform/devices/smtp_mail.h"
#include "platform/devices/zip_writer.h"
#include "platform/ui/ui.h"

namespace app {

namespace {

const char kEmail[] = "email";
const char kDefaultSupportAddress[] = "support@quillmar.example";

// A setting that cannot go to the mail server: blank, or holding a control character that
// could end a command line of the protocol.
bool Unusable(const std::string& Value) {
  return general::IsBlank(Value) || HasControlCharacter(Value);
}

}  // namespace

// The check mark doubles as the result: it goes off first and comes back on only after the last
// prompt is answered, which is how PrepareMail tells a finished setup from a cancelled one. A
// cancelled prompt returns before UpdateFile, but the answers already given stay in AppIni and are
// offered as defaults next time.
void TMainForm1::Setupemail1Click() {
  Setupemail1->SetChecked(false);
  general::TMemIniFile& ini = *general::AppIni;
  std::string host = ini.ReadString(kEmail, "Host", "smtp");
  if (!general::InputNonBlank("Give the host", "Outgoing mail SMTP server", host)) return;
  ini.WriteString(kEmail, "Host", host);
  std::string computer = general::ComputerName(80);
  // The suggested name gets a closing period exactly once: "DESK" becomes "DESK.", "DESK." stays,
  // and an empty name becomes ".".
  if (computer.empty() || computer.back() != '.') computer += '.';
  std::string local = ini.ReadString(kEmail, "LocalHost", computer);
  if (!general::InputNonBlank("Give the LocalHost", "Full computer name with period", local)) {
    return;
  }
  ini.WriteString(kEmail, "LocalHost", local);
  std::string name = ini.ReadString(kEmail, "YourName", "");
  if (!general::InputNonBlank("Give your name", "First and Last Name", name)) return;
  ini.WriteString(kEmail, "YourName", name);
  std::string from = ini.ReadString(kEmail, "from", "");
  // Asks again until the address holds an "@" or the prompt is cancelled; the refused text is
  // passed back in as the starting value.
  do {
    if (!general::InputNonBlank("Your e-mail address", "must include @", from)) return;
  } while (from.find('@') == std::string::npos);
  ini.WriteString(kEmail, "from", from);
  ini.UpdateFile();
  Setupemail1->SetChecked(true);
}

// Leaves email3 disabled whatever it returns, so that a second report cannot be started meanwhile;
// the caller must enable it again. On true, the four fields that SendMail uses are filled and
// usable.
bool TMainForm1::PrepareMail() {
  email3->SetEnabled(false);
  const general::TMemIniFile& ini = *general::AppIni;
  // The defaults here are empty, unlike those of the setup prompts, so a setting never stored
  // counts as unusable and leads to the setup.
  auto read = [&] {
    localHost_ = ini.ReadString(kEmail, "LocalHost", "");
    host_ = ini.ReadString(kEmail, "Host", "");
    from_ = ini.ReadString(kEmail, "from", "");
    yourName_ = ini.ReadString(kEmail, "YourName", "");
    return !Unusable(localHost_) && !Unusable(host_) && !Unusable(from_) && !Unusable(yourName_);
  };
  if (read()) return true;
  Setupemail1Click();
  if (!Setupemail1->Checked()) {
    general::WarningBeep();
    ShowStatus("e-mail is not set up!");
    return false;
  }
  // The check mark says only that the prompts were completed. The values are read back and tested
  // again because the setup does not itself look for control characters.
  if (read()) return true;
  general::LogAndShowError("invalid e-mail setup!");
  general::WarningBeep();
  ShowStatus("e-mail is not set up!");
  return false;
}

void TMainForm1::email3Click() {
  if (!PrepareMail()) {
    email3->SetEnabled(true);
    return;
  }
  std::string text;
  if (!Ui().InputMemo("Enter the text to be sent via e-mail", "", text)) {
    email3->SetEnabled(true);
    return;
  }
  // SortedWork is shared by the program, so a failed report must not leave its files in it. The
  // exception goes on to the caller once the button and the list are restored.
  try {
    SendProblemReport(text);
  } catch (...) {
    email3->SetEnabled(true);
    general::SortedWork->ClearStrings();
    throw;
  }
  email3->SetEnabled(true);
}

void TMainForm1::SendProblemReport(const std::string& Text) {
  general::TMySortedList& files = *general::SortedWork;
  files.ClearStrings();
  std::string archive = general::AppDir + "\\activity.zip";
  // An archive left from an earlier report would otherwise pass the FileExists test at the end and
  // be mailed even when this report gathered no files.
  if (general::FileExists(archive)) general::DeleteToRecycleBin(archive, false);
  // A day log of one line or none is left out of the report.
  if (general::DayLog != nullptr && general::DayLog->Count() > 1) {
    std::string log = general::AppDir + "\\activity1.txt";
    if (general::FileExists(log)) general::DeleteToRecycleBin(log, false);
    general::DayLog->SaveToFile(log);
    files.Add(log);
  }
  std::string crash = general::AppDir + "\\" + general::kCrashLogName;
  if (general::FileExists(crash)) files.Add(crash);
  general::TMemIniFile& ini = *general::AppIni;
  TFileDialogOptions options{"Choose a file to attach to the e-mail", "",
                             ini.ReadString("Main_section", "OpenDialog2", general::AppDir), ""};
  std::string chosen;
  std::string last;
  // Each round adds one file and reopens the dialog in that file's folder; cancelling ends the
  // picking, not the report.
  while (Ui().OpenDialog(options, chosen)) {
    files.Add(chosen);
    last = chosen;
    options.InitialDir = general::ExtractDir(chosen);
  }
  if (!last.empty()) ini.WriteString("Main_section", "OpenDialog2", general::ExtractDir(last));
  bool zipped = ZipReportFiles(archive);
  files.ClearStrings();
  if (!zipped) return;
  // With no files gathered, zipping succeeds without making an archive, and the text goes out with
  // no attachment.
  SendMail(Text, general::FileExists(archive) ? archive : std::string());
}

bool TMainForm1::ZipReportFiles(const std::string& Archive) {
  const general::TMySortedList& files = *general::SortedWork;
  if (files.Count() == 0) return true;
  ShowStatus("Zipping the files of the report");
  try {
    TZipWriter zip(Archive);
    for (int32_t i = 0; i < files.Count(); ++i) zip.AddFile(files.Strings(i));
    // Closing inside the try makes a failure to finish the archive stop the report too.
    zip.Close();
  } catch (const Exception& Error) {
    // The writer leaves no archive behind; nothing half-made goes out.
    general::LogAndShowError(Error.Message());
    return false;
  }
  return true;
}

void TMainForm1::SendMail(const std::string& Text, const std::string& Archive) {
  TSmtpClient client;
  client.Host = host_;
  client.Port = MailServer.Port;
  client.LocalHost = localHost_;
  client.TimeoutMs = MailServer.TimeoutMs;
  TMailMessage message;
  message.From = {from_, yourName_};
  message.Recipients = {
      {general::AppIni->ReadString(kEmail, "support_address", kDefaultSupportAddress), yourName_}};
  message.Subject = "Quillmar";
  message.Text = Text;
  message.Attachment = Archive;
  BeginWork("Sending e-mail", true);
  std::string status;
  try {
    client.Send(message);
    EndWork("e_mail message sent");
    status = "e-mail sent";
  } catch (const EMailRejected& Error) {
    // A rejected message is only logged and shown in the status, while other mail errors also
    // bring up an error message.
    general::LogActivity(Error.Message());
    EndWork("Error in sending e_mail!");
    status = "Error in sending out e-mail!";
    general::WarningBeep();
  } catch (const EMailError& Error) {
    // The work display ends before the error is shown.
    EndWork("");
    general::LogAndShowError(Error.Message());
    status = "Error in sending out e-mail!";
    general::WarningBeep();
  }
  ShowStatus(status);
}

void TMainForm1::NISTtime1Click() {
  std::string text;
  // An empty text afterwards means the clock was not set; it decides both the status line and the
  // check mark.
  general::SetClockFromTimeServer(text);
  // The time client fails silently, with the reason in the activity log; the user is told here.
  ShowStatus(text.empty() ? "Clock not set from the time server (see Activity)" : text);
  general::BeepUnlessQuiet();
  NISTtime1->SetChecked(!text.empty());
}

}  // namespace app
