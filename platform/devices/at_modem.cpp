/*
 * Turns the byte stream of a serial port into one reply per command. Send resets the reply state
 * and writes the command; Poll and WaitFinal then read chunks and hand them to Take, which cuts
 * them into lines for TakeLine until one is a final result code. The state lives in the object, so
 * a reply may build up over several calls. Exchange and Expect wrap the whole sequence for callers
 * that can block.
 */
#include "platform/devices/at_modem.h"

#include <chrono>

namespace {

// Final result codes of the verbose reply set; "CONNECT" also ends a reply with a suffix.
constexpr const char* kFinalCodes[] = {"OK",         "ERROR",       "BUSY",
                                       "NO CARRIER", "NO DIALTONE", "NO DIAL TONE",
                                       "NO ANSWER",  "DELAYED",     "BLACKLISTED"};

}  // namespace

bool IsFinalResultCode(const std::string& Line) {
  for (const char* code : kFinalCodes) {
    if (Line == code) return true;
  }
  // The space in the prefix matters: "CONNECT 9600" ends a reply, while "CONNECTED" stays an
  // ordinary line.
  return Line == "CONNECT" || Line.rfind("CONNECT ", 0) == 0;
}

std::string TAtModem::Describe(const std::string& What) const {
  return "Modem " + port_.DeviceName() + " " + What;
}

void TAtModem::Send(const std::string& Command, int32_t TimeoutMs) {
  command_ = Command;
  partial_.clear();
  taken_ = 0;
  reply_ = TModemReply();
  done_ = false;
  port_.Write(Command + "\r", TimeoutMs);
}

bool TAtModem::TakeLine(std::string Line) {
  if (Line.empty() || Line == command_) return false;  // blank lines and the echo
  if (IsFinalResultCode(Line)) {
    reply_.Final = std::move(Line);
    return true;
  }
  reply_.Lines.push_back(std::move(Line));
  return false;
}

bool TAtModem::Take(const std::string& Bytes) {
  for (char c : Bytes) {
    if (done_) break;  // anything after the final code belongs to no command
    // Counts line breaks and the echo too, so many short lines also reach the bound.
    if (++taken_ > kMaxReplyBytes) {
      throw ETelephonyError(Describe("sent more than " + std::to_string(kMaxReplyBytes) +
                                     " bytes in reply to " + command_));
    }
    // Either character ends a line: "\r\nOK\r\n" gives two empty lines, which TakeLine skips, then
    // OK; the last "\n" is dropped because done_ is set.
    if (c == '\r' || c == '\n') {
      done_ = TakeLine(std::move(partial_));
      // A moved-from string has no specified content, so it is emptied before the next line.
      partial_.clear();
      continue;
    }
    if (partial_.size() >= kMaxReplyLine) {
      throw ETelephonyError(Describe("sent a reply line longer than " +
                                     std::to_string(kMaxReplyLine) + " characters to " + command_));
    }
    partial_ += c;
  }
  return done_;
}

std::optional<TModemReply> TAtModem::Poll() {
  while (!done_) {
    std::string bytes = port_.Read(kMaxReplyLine, 0);
    // The partial line and the count stay in the object, and the next call carries on from them.
    if (bytes.empty()) return std::nullopt;
    Take(bytes);
  }
  return reply_;
}

std::optional<TModemReply> TAtModem::WaitFinal(int32_t TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!done_) {
    // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    std::string bytes = port_.Read(kMaxReplyLine, static_cast<int32_t>(left));
    if (!bytes.empty()) Take(bytes);
  }
  return reply_;
}

void TAtModem::Abort(int32_t TimeoutMs) {
  port_.Write("\r", TimeoutMs);
}

TModemReply TAtModem::Exchange(const std::string& Command, int32_t TimeoutMs) {
  // A late line of an earlier exchange (a NO CARRIER after a hang-up) is no reply to this one.
  port_.DiscardInput();
  Send(Command, TimeoutMs);
  std::optional<TModemReply> reply = WaitFinal(TimeoutMs);
  if (!reply) {
    std::string heard = reply_.Lines.empty() ? "" : " (it sent: " + reply_.Lines.back() + ")";
    throw ETelephonyError(Describe("did not answer " + Command + " within " +
                                   std::to_string(TimeoutMs) + " ms" + heard));
  }
  return *reply;
}

TModemReply TAtModem::Expect(const std::string& Command, const std::string& Expected,
                             int32_t TimeoutMs) {
  TModemReply reply = Exchange(Command, TimeoutMs);
  if (reply.Final != Expected) {
    throw ETelephonyError(Describe("answered " + reply.Final + " to " + Command));
  }
  return reply;
}
