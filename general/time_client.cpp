/*
 * Gets the time from one of six network servers and sets the system clock by it.
 * SetClockFromTimeServer drives the rest: QueryTimeServer fetches the raw answer,
 * ParseDaytimeReply turns it into a UTC day count, and the installed setter, or SetSystemClock
 * when none is installed, applies it. The server list, the current entry and the setter are
 * file-wide variables without a lock, so calls must stay on one thread. The text parameter carries
 * the outcome back, and an empty one means failure.
 */
#include "general/time_client.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "general/general_state.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"

namespace general {

namespace {

constexpr std::size_t kReplyBufferSize = 4096;
constexpr double kUnixEpochDay = 25569.0;  // 1 January 1970 as a day count
constexpr double kSecondsPerDay = 86400.0;

TTimeServerList g_servers = DefaultTimeServers();
int g_current = 1;
TClockSetter g_setter;

void SetSystemClock(double Utc) {
  // The day count becomes seconds since 1970, rounded to whole milliseconds to drop the noise of a
  // binary day fraction: 25569.5 gives 43200. Flooring below keeps tv_nsec from going negative for
  // a moment before 1970.
  double seconds = std::round((Utc - kUnixEpochDay) * kSecondsPerDay * 1000.0) / 1000.0;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(std::floor(seconds));
  ts.tv_nsec = static_cast<long>(std::llround((seconds - std::floor(seconds)) * 1e9));
  if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
    throw Exception("Cannot set the system clock: " + std::string(std::strerror(errno)));
  }
}

// Reads exactly two digits at text[at].
bool TwoDigits(const std::string& Text, std::size_t At, int& Value) {
  if (At + 2 > Text.size()) return false;
  char a = Text[At], b = Text[At + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  Value = (a - '0') * 10 + (b - '0');
  return true;
}

// The local date and time of a UTC moment, as the platform writes a date and time.
std::string LocalDateTimeText(double Utc) {
  // Rounds to the nearest second, because a day fraction is rarely exact and plain truncation
  // could show one second too few.
  time_t seconds = static_cast<time_t>(std::llround((Utc - kUnixEpochDay) * kSecondsPerDay));
  std::tm local{};
  localtime_r(&seconds, &local);
  double day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  double time = EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
  return DateTimeToStr(day + time);
}

}  // namespace

TTimeServerList DefaultTimeServers() {
  TTimeServerList list;
  list.Hosts = {"time.nist.gov", "time-a-g.nist.gov", "time-b-g.nist.gov",
                "time.nist.gov", "time-c-g.nist.gov", "time-d-g.nist.gov"};
  return list;
}

void SetTimeServers(const TTimeServerList& Servers) {
  g_servers = Servers;
  g_current = 1;
}

const TTimeServerList& TimeServers() {
  return g_servers;
}

int CurrentTimeServer() {
  return g_current;
}

void SetClockSetter(TClockSetter Setter) {
  g_setter = std::move(Setter);
}

void QueryTimeServer(std::string& Text) {
  Text.clear();
  TDaytimeSocket socket(g_servers.Port);
  const int start = g_current;
  int entry = start;
  bool connected = false;
  // Tries an entry at most once, wrapping from 6 to 1 (6 % 6 + 1 = 1), and ends when it is back at
  // the start. g_current moves only on a connection, so after a full round of failures the next
  // query begins at the same entry.
  do {
    socket.Close();
    try {
      socket.Connect(g_servers.Hosts[entry - 1], g_servers.ConnectTimeoutMs);
      connected = true;
      g_current = entry;
    } catch (const Exception&) {
      entry = entry % kTimeServerCount + 1;
    }
  } while (!connected && entry != start);
  if (!connected) return;
  try {
    std::string reply = socket.ReadOnce(kReplyBufferSize, g_servers.ReadTimeoutMs);
    Text = Trim(reply.substr(0, reply.find('\0')));
  } catch (const Exception&) {
    Text.clear();
  }
}

bool ParseDaytimeReply(const std::string& Reply, int CurrentYear, double& Utc) {
  std::string::size_type space = Reply.find(' ');
  if (space == std::string::npos) return false;
  const std::string stamp = Reply.substr(space + 1);
  // "YY-MM-DD HH:MM:SS", then the end or a further field.
  int yy, month, day, hour, minute, second;
  // TwoDigits fails on a stamp that is too short, so the chain never reads a separator beyond the
  // end of the string.
  if (!TwoDigits(stamp, 0, yy) || stamp[2] != '-' || !TwoDigits(stamp, 3, month) ||
      stamp[5] != '-' || !TwoDigits(stamp, 6, day) || stamp[8] != ' ' ||
      !TwoDigits(stamp, 9, hour) || stamp[11] != ':' || !TwoDigits(stamp, 12, minute) ||
      stamp[14] != ':' || !TwoDigits(stamp, 15, second)) {
    return false;
  }
  if (stamp.size() > 17 && stamp[17] != ' ') return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  double date = 0, time = 0;
  // With CurrentYear 2024 and yy 25 the year is 2024 / 100 * 100 + 25 = 2025. TryEncodeDate turns
  // away a day that the month lacks.
  if (!TryEncodeDate(CurrentYear / 100 * 100 + yy, month, day, date)) return false;
  if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
  Utc = date + time;
  return true;
}

void SetClockFromTimeServer(std::string& Text) {
  QueryTimeServer(Text);
  if (PrintList) PrintList->Clear();
  if (Text.empty()) return;
  double utc = 0;
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Date(), year, month, day);
  if (!ParseDaytimeReply(Text, year, utc)) {
    LogActivity("Time server answer refused: " + Text);
    Text.clear();
    return;
  }
  try {
    if (g_setter) {
      g_setter(utc);
    } else {
      SetSystemClock(utc);
    }
    Text = LocalDateTimeText(utc) + " System time updated from NIST";
  } catch (const std::exception& e) {
    LogActivity(e.what());
    Text.clear();
  }
}

}  // namespace general
