/*
 * Sends one e-mail over SMTP with libcurl. Send first checks the host names, addresses, subject
 * and attachment, so bad input raises before a connection is made. It then builds the envelope,
 * the headers and a MIME body from the helpers above it, and runs one blocking transfer. While
 * that runs, a trace callback notes the server's replies; a failure quotes the last one, and
 * whether the greeting had been accepted decides which error type is raised. Text is treated as
 * ISO-8859-1 throughout, one byte to a character.
 */
#include "platform/devices/smtp_mail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/native_path.h"

namespace {

// The longest server reply kept for a message.
constexpr std::size_t kMaxReplyKept = 200;

// The once flag makes threads that send for the first time together wait until curl's global setup
// is done.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHostCharacter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '.' ||
         C == '-' || C == '_';
}

// What opens the error text. Since "/", "@", "?", "%" and blanks are refused, Send can put both
// names into the URL without escaping them.
void CheckHostName(const std::string& Name, const char* What) {
  if (Name.empty()) throw EMailError(std::string(What) + " is not set");
  if (Name.size() > 255) throw EMailError(std::string(What) + " is too long");
  for (char c : Name) {
    // An IPv6 address is written with ":" between its parts.
    if (!IsHostCharacter(c) && c != ':') {
      throw EMailError(std::string(What) + " is not a host name: " + Name);
    }
  }
}

// An empty address fails too, as it has no "@". This is a check of form only; whether the mailbox
// exists is for the server to say.
void CheckAddress(const TMailAddress& Box, const char* What) {
  const std::string& address = Box.Address;
  if (address.find('@') == std::string::npos || address.size() > 254) {
    throw EMailError(std::string(What) + " is not an e-mail address: " + address);
  }
  for (char c : address) {
    unsigned char u = static_cast<unsigned char>(c);
    // The address is later placed between "<" and ">" in the envelope and the headers, so a blank,
    // a bracket or a line break here would change their structure. Bytes outside ASCII are refused
    // as well.
    if (u <= 32 || u >= 127 || std::strchr("<>\"(),;\\[]", c) != nullptr) {
      throw EMailError(std::string(What) + " is not an e-mail address: " + address);
    }
  }
  // The name becomes part of a header line, where a line break would begin a new header.
  if (HasControlCharacter(Box.Name)) {
    throw EMailError(std::string(What) + " has a control character in its name");
  }
}

// DEL (127) counts as not plain. Codes below 32 do pass, so Send runs HasControlCharacter on names
// and subject beforehand.
bool IsPlainAscii(const std::string& Text) {
  for (char c : Text) {
    if (static_cast<unsigned char>(c) >= 127) return false;
  }
  return true;
}

// An RFC 2047 encoded word per few characters, so that no word grows too long.
std::string EncodedWords(const std::string& Text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    // The blank put between two encoded words is dropped by mail readers when they decode; a blank
    // of the text itself travels as "_" inside a word.
    out += "=?iso-8859-1?Q?" + word + "?=";
    word.clear();
  };
  for (char c : Text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ') {
      word += '_';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::strchr("!*+-/", c) != nullptr) {
      word += c;
    } else {
      word += '=';
      // The high four bits come first: byte 0xE9 gives "=E9". A literal "_", "=" or "?" also takes
      // this path, because each has a meaning of its own inside an encoded word.
      word += kHex[u >> 4];
      word += kHex[u & 15];
    }
    // A word holds at most 44 + 3 = 47 characters here; with 15 in front and 2 behind that makes
    // 64, within the 75 that RFC 2047 allows. One byte is one character, so a cut never splits a
    // character.
    if (word.size() >= 45) flush();
  }
  flush();
  return out;
}

// A display name as a header shows it: plain, quoted, or encoded when not ASCII.
std::string DisplayName(const std::string& Name) {
  // This must come before the quoting below, since an encoded word inside quotes would not be
  // decoded.
  if (!IsPlainAscii(Name)) return EncodedWords(Name);
  bool plain = true;
  for (char c : Name) {
    // Letters, digits, blanks and the signs an unquoted name may hold. A comma or a dot is not
    // among them, so Sales, North is sent in quotes; otherwise the comma would separate two
    // addresses.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::strchr(" !#$%&'*+-/=?^_`{|}~", c) != nullptr)) {
      plain = false;
    }
  }
  if (plain) return Name;
  std::string quoted = "\"";
  for (char c : Name) {
    // Inside quotes these two need a backslash, or the quoted name would end early or lose a
    // character.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Mailbox(const TMailAddress& Box) {
  if (Box.Name.empty()) return "<" + Box.Address + ">";
  return DisplayName(Box.Name) + " <" + Box.Address + ">";
}

// The Date header's value for the clock's present moment in the local time zone.
std::string DateHeader() {
  // Fixed English names, because the header's format demands them whatever the user's locale is.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Read once, so that the date and the time belong to the same moment even around midnight.
  TDateTime now = Now();
  uint16_t year, month, day, hour, minute, second, ms;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, ms);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime work out whether summer time applies at that moment.
  local.tm_isdst = -1;
  std::time_t moment = std::mktime(&local);
  std::tm zone{};
  localtime_r(&moment, &zone);
  // Minutes east of UTC. For -12600 seconds this is -210; the sign is taken off first, so that 210
  // / 60 and 210 % 60 print as "-0330" without a second minus.
  long offset = zone.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02u %s %04u %02u:%02u:%02u %c%02ld%02ld",
                kDays[DayOfWeek(now) - 1], day, kMonths[month - 1], year, hour, minute, second,
                sign, offset / 60, offset % 60);
  return text;
}

// Line breaks of the text as CR LF, whichever form they were typed in.
std::string WithCrLf(const std::string& Text) {
  std::string out;
  out.reserve(Text.size() + Text.size() / 32);
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the LF of a CR LF pair, so the pair counts as one break. LF followed by CR remains
      // two breaks.
      if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Gives the attachment's name as the recipient sees it, without the sender's folders. A path
// without a slash is returned whole.
std::string BaseName(const std::string& Path) {
  std::size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool EndsWithZip(const std::string& Name) {
  if (Name.size() < 4) return false;
  std::string tail = Name.substr(Name.size() - 4);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".zip";
}

struct TCurlDeleter {
  void operator()(CURL* Curl) const { curl_easy_cleanup(Curl); }
};
struct TListDeleter {
  void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};
struct TMimeDeleter {
  void operator()(curl_mime* Mime) const { curl_mime_free(Mime); }
};

// Appends Text to the list, keeping the list when curl cannot.
void Append(std::unique_ptr<curl_slist, TListDeleter>& List, const std::string& Text) {
  // curl_slist_append returns null on failure and leaves the old list intact, so List still owns
  // it when this raises. On success the returned pointer covers the old entries too, hence the
  // release before the reset; a plain reset would free them.
  curl_slist* longer = curl_slist_append(List.get(), Text.c_str());
  if (longer == nullptr) throw EMailError("Out of memory composing the e-mail");
  (void)List.release();
  List.reset(longer);
}

// The server's last reply before the client signed off, for the message of a failure, and
// whether the server accepted the client's greeting (a 250 after EHLO or HELO).
struct TServerReply {
  std::string Line;
  bool SigningOff = false;
  bool GreetingSent = false;
  bool Greeted = false;
};

// curl's trace data has no terminating zero, so the length is compared before the bytes are.
bool StartsWith(const char* Data, size_t Size, const char* Prefix) {
  size_t length = std::strlen(Prefix);
  return Size >= length && std::memcmp(Data, Prefix, length) == 0;
}

// curl calls this for every piece of trace. HEADER_OUT carries the commands sent and HEADER_IN the
// server's replies; other kinds are ignored. It must return 0.
int KeepServerReply(CURL*, curl_infotype Type, char* Data, size_t Size, void* Context) {
  auto* reply = static_cast<TServerReply*>(Context);
  if (Type == CURLINFO_HEADER_OUT) {
    // From here on replies are ignored, so the answer to QUIT cannot replace the refusal that
    // explains the failure.
    if (StartsWith(Data, Size, "QUIT")) reply->SigningOff = true;
    if (StartsWith(Data, Size, "EHLO") || StartsWith(Data, Size, "HELO")) {
      reply->GreetingSent = true;
    }
  }
  if (Type != CURLINFO_HEADER_IN || reply->SigningOff) return 0;
  // A 250 counts only after a greeting was sent. Greeted is never cleared, so a refusal later in
  // the session leaves it set.
  if (reply->GreetingSent && StartsWith(Data, Size, "250")) reply->Greeted = true;
  // Data may be long and is not zero-terminated, so at most kMaxReplyKept bytes are copied. "550
  // No such user" with its CR LF ends up as just the text; a reply that is empty after trimming
  // leaves the earlier one in place.
  std::string line(Data, std::min(Size, kMaxReplyKept));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  if (!line.empty()) reply->Line = line;
  return 0;
}

}  // namespace

// Returns only when curl reports success, and blocks the caller until then. It makes a single
// attempt; trying again is up to the caller.
void TSmtpClient::Send(const TMailMessage& Message) {
  CheckHostName(Host, "The mail server");
  CheckHostName(LocalHost, "The computer's name");
  CheckAddress(Message.From, "The sender");
  if (Message.Recipients.empty()) throw EMailError("The e-mail has no recipient");
  for (const TMailAddress& to : Message.Recipients) CheckAddress(to, "The recipient");
  // The subject is written into a header line as it stands when it is plain ASCII, so a line break
  // in it would start another header.
  if (HasControlCharacter(Message.Subject)) {
    throw EMailError("The subject of the e-mail has a control character");
  }
  std::string attachment;
  if (!Message.Attachment.empty()) {
    attachment = NativeFileName(Message.Attachment);
    // Opened only to learn now whether the file can be read, then closed again; curl opens it by
    // name during the transfer.
    int fd = ::open(attachment.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // errno is saved before the close below can change it.
    int error = fd < 0 ? errno : (fstat(fd, &info) != 0 ? errno : 0);
    if (fd >= 0) ::close(fd);
    // Anything but a regular file is refused under the same reason, so a device or a pipe is also
    // reported as a directory.
    if (error == 0 && !S_ISREG(info.st_mode)) error = EISDIR;
    if (error != 0) {
      throw EMailError("Cannot attach " + Message.Attachment + ": " + std::strerror(error));
    }
  }

  InitCurlOnce();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EMailError("Cannot start the mail client");
  CURL* c = curl.get();
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  std::string server = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  std::string where = server + ":" + std::to_string(Port);
  // In an smtp URL curl takes the path as the name to give in its EHLO greeting.
  std::string url = "smtp://" + where + "/" + LocalHost;
  std::string from = "<" + Message.From.Address + ">";

  std::unique_ptr<curl_slist, TListDeleter> recipients;
  // These are the envelope's recipients, which decide where the mail goes. The To header below is
  // only what readers see; both are built from the same list, so every recipient is visible to the
  // others.
  for (const TMailAddress& to : Message.Recipients) Append(recipients, "<" + to.Address + ">");
  std::unique_ptr<curl_slist, TListDeleter> headers;
  Append(headers, "Date: " + DateHeader());
  Append(headers, "From: " + Mailbox(Message.From));
  std::string to_line;
  for (const TMailAddress& to : Message.Recipients) {
    to_line += (to_line.empty() ? "" : ", ") + Mailbox(to);
  }
  Append(headers, "To: " + to_line);
  Append(headers, "Subject: " + (IsPlainAscii(Message.Subject) ? Message.Subject
                                                               : EncodedWords(Message.Subject)));

  // The parts belong to this structure and are freed with it, so text and file are not freed on
  // their own.
  std::unique_ptr<curl_mime, TMimeDeleter> mime(curl_mime_init(c));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  std::string body = WithCrLf(Message.Text);
  // The explicit size lets curl take the bytes as they are, without looking for a terminating
  // zero.
  curl_mime_data(text, body.data(), body.size());
  curl_mime_type(text, "text/plain; charset=iso-8859-1");
  // Keeps the body to short ASCII lines, so accented letters and long paragraphs pass servers that
  // take only 7-bit text.
  curl_mime_encoder(text, "quoted-printable");
  if (!attachment.empty()) {
    curl_mimepart* file = curl_mime_addpart(mime.get());
    curl_mime_filedata(file, attachment.c_str());
    curl_mime_filename(file, BaseName(attachment).c_str());
    curl_mime_type(file, EndsWithZip(attachment) ? "application/zip" : "application/octet-stream");
    curl_mime_encoder(file, "base64");
  }

  // Whole seconds, rounded up and at least 1: 2500 ms gives 3499 / 1000 = 3. A 0 would switch the
  // low-speed check off.
  long seconds = TimeoutMs <= 1000 ? 1L : static_cast<long>((TimeoutMs + 999) / 1000);
  char error_text[CURL_ERROR_SIZE] = "";
  TServerReply last_reply;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  // curl keeps only the pointer to this list, as it does for the headers and the MIME structure
  // below, so all three must live until the transfer is over.
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TimeoutMs));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
  // Gives up when less than 1 byte per second moves for the given seconds. No limit is set on the
  // whole transfer, so a large attachment on a slow line may take longer than TimeoutMs.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepServerReply);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &last_reply);
  // Without this curl never calls the debug function, and no reply would be recorded. With the
  // function set, the trace goes there instead of to stderr.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  CURLcode result = curl_easy_perform(c);
  if (result == CURLE_OK) return;
  // curl does not fill the buffer for every error; the general text for the code stands in then.
  std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
  std::string message = "Cannot send the e-mail through " + where + ": " + reason;
  if (!last_reply.Line.empty()) message += " (the server said: " + last_reply.Line + ")";
  // A failure after the accepted greeting raises EMailRejected; one before it, such as an
  // unreachable host, raises EMailError with the same wording.
  if (last_reply.Greeted) throw EMailRejected(message);
  throw EMailError(message);
}
