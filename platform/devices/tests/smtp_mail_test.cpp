/*
 * Sends mail with TSmtpClient to a scripted SMTP server on loopback and inspects both sides: the
 * commands and data the server received, and the exceptions the client raised. The helpers build a
 * valid client and message, and each test changes just what it is about. Failures come in two
 * kinds, which the tests keep apart: EMailError when the settings are bad or no connection was
 * made, and EMailRejected when the server turned the message down.
 */
#include "platform/devices/smtp_mail.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/devices/testing/smtp_server.h"
#include "platform/devices/zip_writer.h"
#include "platform/rtl/testing/temp_dir.h"

using testing_support::TempDir;
using testing_support::TSmtpServer;

namespace {

TSmtpClient ClientOf(uint16_t Port) {
  TSmtpClient client;
  client.Host = "127.0.0.1";
  client.Port = Port;
  // The final dot is part of the name and is expected unchanged in the EHLO command.
  client.LocalHost = "ws1.example.com.";
  client.TimeoutMs = 5000;
  return client;
}

TMailMessage Report() {
  TMailMessage message;
  message.From = {"jane@example.com", ""};
  message.Recipients = {{"support@example.org", "Jane Doe"}};
  message.Subject = "Quillmar";
  // The text holds two hard cases: a line with a lone dot, which in SMTP marks the end of a
  // message, and the byte E9, an ISO-8859-1 letter that must travel encoded as =E9.
  message.Text = "The register shows a wrong total.\r\n.\r\nAfter the dot: caf\xe9\r\n";
  return message;
}

// Collects 6 bits per character and emits a byte whenever 8 or more are waiting. For "TWFu", T and
// W give 12 bits, so "M" comes out and 4 stay; F makes 10, giving "a" with 2 left; u makes 8,
// giving "n". Old bits that shift out at the top of the unsigned value do no harm, since each byte
// is masked.
std::string Base64Decode(const std::string& Text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : Text) {
    std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // line breaks and padding
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// A loopback port that nothing listens on.
uint16_t RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in addr is still 0, so the system chooses a free one, and getsockname is needed to
  // learn which.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(SmtpMailTest, SendsAMultipartMessageWithItsAttachment) {
  TempDir dir;
  std::ofstream(dir.file("activity1.txt")) << "New run version: 1.0.0.0\r\n";
  TZipWriter zip(dir.file("activity.zip"));
  zip.AddFile(dir.file("activity1.txt"));
  zip.Close();
  std::ifstream in(dir.file("activity.zip"), std::ios::binary);
  // The archive is read before sending so that the decoded attachment can be compared with it byte
  // for byte. The extra parentheses keep this from being parsed as a function declaration.
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  TSmtpServer server;
  TMailMessage message = Report();
  message.Attachment = dir.file("activity.zip");
  ClientOf(server.Port()).Send(message);
  // The session must be over before the commands are read, or the closing QUIT might not be among
  // them yet.
  ASSERT_TRUE(server.WaitSessions(1));

  std::vector<std::string> commands = server.Commands();
  // An ASSERT, because the next lines index the first four commands.
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], "EHLO ws1.example.com.");
  EXPECT_EQ(commands[1], "MAIL FROM:<jane@example.com>");
  EXPECT_EQ(commands[2], "RCPT TO:<support@example.org>");
  EXPECT_EQ(commands[3], "DATA");
  EXPECT_EQ(commands.back(), "QUIT");

  const std::string data = server.Data();
  for (const char* expected :
       {"\r\nSubject: Quillmar\r\n", "\r\nFrom: <jane@example.com>\r\n",
        "\r\nTo: Jane Doe <support@example.org>\r\n", "Content-Type: multipart/mixed",
        "Content-Type: text/plain; charset=iso-8859-1",
        "Content-Transfer-Encoding: quoted-printable", "After the dot: caf=E9",
        "Content-Type: application/zip", "filename=\"activity.zip\"",
        "Content-Transfer-Encoding: base64"}) {
    EXPECT_NE(data.find(expected), std::string::npos) << expected << " not in:\n" << data;
  }
  EXPECT_NE(data.find("\r\nDate: "), std::string::npos) << data;
  // The lone "." inside the text did not end the message early.
  EXPECT_NE(data.find("\r\n.\r\nAfter the dot"), std::string::npos) << data;

  // The attachment decodes to the archive's bytes.
  std::size_t part = data.find("filename=\"activity.zip\"");
  ASSERT_NE(part, std::string::npos);
  // The part's headers end at an empty line, and + 4 steps over its "\r\n\r\n". The body then runs
  // up to the line break before the next boundary, which begins with "--".
  std::size_t body = data.find("\r\n\r\n", part) + 4;
  std::size_t end = data.find("\r\n--", body);
  EXPECT_EQ(Base64Decode(data.substr(body, end - body)), archive);
}

TEST(SmtpMailTest, RefusedConnectionNamesTheServerAndCurlsReason) {
  const uint16_t port = RefusedPort();
  try {
    ClientOf(port).Send(Report());
    FAIL() << "sent to a closed port";
  } catch (const EMailRejected& e) {
    // This handler stands ahead of the one for EMailError so that a failed connection reported as
    // a refusal by the server fails the test by name.
    FAIL() << "never connected, yet counted as refused after the greeting: " << e.Message();
  } catch (const EMailError& e) {
    const std::string prefix =
        "Cannot send the e-mail through 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
    EXPECT_GT(e.Message().size(), prefix.size()) << "curl's reason follows";
  }
}

// The server's answers at the two points where it can refuse: to the DATA command, and to the end
// of the message text. Said is the answer that must be quoted in the exception.
struct TRefusalCase {
  const char* DataReply;
  const char* EndReply;
  const char* Said;
};

TEST(SmtpMailTest, ServerRefusingTheMessageIsAFailure) {
  // The first row refuses at DATA, so its second answer does not matter. The others accept the
  // command and refuse the finished message, once with a permanent 554 and once with a temporary
  // 451; both count as rejected.
  const TRefusalCase cases[] = {
      {"554 No valid recipients", "250 Queued", "554 No valid recipients"},
      {"354 Go ahead", "554 5.7.1 Message rejected", "554 5.7.1 Message rejected"},
      {"354 Go ahead", "451 Try again later", "451 Try again later"},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.Said);
    TSmtpServer server(c.DataReply, c.EndReply);
    try {
      ClientOf(server.Port()).Send(Report());
      ADD_FAILURE() << "a refused message counted as sent";
    } catch (const EMailRejected& e) {
      EXPECT_NE(e.Message().find(std::string("(the server said: ") + c.Said + ")"),
                std::string::npos)
          << e.Message();
    }
  }
}

// Each case spoils one field of a client and message that are otherwise valid. Line breaks matter
// most, since they could add a command or a header of their own. The exception alone would not
// show when the check was made; the connection count of 0 proves that it comes before connecting.
TEST(SmtpMailTest, BadSettingsNeverReachTheServer) {
  TempDir dir;
  TSmtpServer server;
  struct TCase {
    const char* Name;
    std::function<void(TSmtpClient&, TMailMessage&)> Spoil;
  };
  const TCase cases[] = {
      {"host with a line break", [](TSmtpClient& C, TMailMessage&) { C.Host = "127.0.0.1\r\n"; }},
      {"no host", [](TSmtpClient& C, TMailMessage&) { C.Host = ""; }},
      {"host with a path", [](TSmtpClient& C, TMailMessage&) { C.Host = "evil/x"; }},
      {"greeting name with CR", [](TSmtpClient& C, TMailMessage&) { C.LocalHost = "ws1.\rRSET"; }},
      {"no greeting name", [](TSmtpClient& C, TMailMessage&) { C.LocalHost = ""; }},
      {"sender without @", [](TSmtpClient&, TMailMessage& M) { M.From.Address = "jane"; }},
      {"sender with LF",
       [](TSmtpClient&, TMailMessage& M) { M.From.Address = "jane@x.com\nRCPT TO:<a@b>"; }},
      {"sender name with LF",
       [](TSmtpClient&, TMailMessage& M) { M.From.Name = "Jane\nBcc: all@example.com"; }},
      {"recipient with a blank",
       [](TSmtpClient&, TMailMessage& M) { M.Recipients[0].Address = "a b@example.org"; }},
      {"no recipient", [](TSmtpClient&, TMailMessage& M) { M.Recipients.clear(); }},
      {"subject with CR LF",
       [](TSmtpClient&, TMailMessage& M) { M.Subject = "Quillmar\r\nBcc: all@example.com"; }},
      {"subject with a tab", [](TSmtpClient&, TMailMessage& M) { M.Subject = "a\tb"; }},
      {"missing attachment",
       [&](TSmtpClient&, TMailMessage& M) { M.Attachment = dir.file("gone.zip"); }},
      {"folder as attachment", [&](TSmtpClient&, TMailMessage& M) { M.Attachment = dir.dir(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpClient client = ClientOf(server.Port());
    TMailMessage message = Report();
    c.Spoil(client, message);
    EXPECT_THROW(client.Send(message), EMailError);
  }
  EXPECT_EQ(server.Connections(), 0);
}

// Three forms of header text. A name with the byte E9 becomes an encoded word, in which a blank
// turns into "_" and the apostrophe into "=27". A plain ASCII name with a comma is only quoted,
// because a bare comma would separate two addresses. The subject is encoded for its byte 80.
TEST(SmtpMailTest, NamesAndSubjectsOutsideAsciiAreEncoded) {
  TSmtpServer server;
  TMailMessage message = Report();
  message.From.Name = "Jos\xe9 O'Brien";
  message.Recipients[0].Name = "Support, Quillmar";
  message.Subject = "Quillmar \x80 report";
  ClientOf(server.Port()).Send(message);
  const std::string data = server.Data();
  for (const char* expected : {"From: =?iso-8859-1?Q?Jos=E9_O=27Brien?= <jane@example.com>",
                               "To: \"Support, Quillmar\" <support@example.org>",
                               "Subject: =?iso-8859-1?Q?Quillmar_=80_report?="}) {
    EXPECT_NE(data.find(expected), std::string::npos) << expected << " not in:\n" << data;
  }
}

// Bytes above 7F, such as E9, are text and not control characters, while 7F itself is one.
TEST(SmtpMailTest, ControlCharacters) {
  EXPECT_FALSE(HasControlCharacter("smtp.example.com"));
  EXPECT_FALSE(HasControlCharacter("Jos\xe9"));
  for (const char* text : {"a\rb", "a\nb", "\t", "\x7f", "x\x01"}) {
    EXPECT_TRUE(HasControlCharacter(text)) << text;
  }
  // The length is given because a C string would end at the zero byte, leaving just "a" to test.
  EXPECT_TRUE(HasControlCharacter(std::string("a\0b", 3)));
}

}  // namespace
