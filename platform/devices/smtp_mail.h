// Sending a message by SMTP through libcurl: one connection to the server's port (25 unless
// set otherwise) greeting it with the computer's name, a sender, recipients, a subject, a
// text in iso-8859-1 and at most one attached file, as a multipart message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/device_errors.h"
#include "platform/rtl/ansi_text.h"  // HasControlCharacter, used with the mail's texts

// A mailbox: the address, and the name shown with it (may be empty).
struct TMailAddress {
  std::string Address;
  std::string Name;
};

// One message. Texts are Windows-1252; the text goes out as iso-8859-1 (mail readers take
// that label as Windows-1252), line breaks as CR LF.
struct TMailMessage {
  TMailAddress From;
  std::vector<TMailAddress> Recipients;
  std::string Subject;
  std::string Text;
  // The file to attach (the system's form of a file name); empty: none.
  std::string Attachment;
};

// Sends messages through one server. Host and LocalHost must be set. Each Send is one
// connection; every wait for the server (connecting, each reply, the upload making no
// progress) is bounded by TimeoutMs. Not thread-safe: one Send at a time per object.
class TSmtpClient {
 public:
  std::string Host;
  uint16_t Port = 25;
  // The name this computer gives in its greeting to the server.
  std::string LocalHost;
  int32_t TimeoutMs = 60000;

  // Checks the settings and the message before anything is sent (a control character in a
  // name, an address or the subject, an address without "@", a missing attachment), then
  // sends. Returns only once the server accepted the message (its 250 after the data).
  // Raises EMailError naming what is wrong, or the server with curl's reason and the server's
  // last reply; EMailRejected when the server had accepted the greeting.
  void Send(const TMailMessage& Message);
};
