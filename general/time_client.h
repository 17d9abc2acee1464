// The network-time client: asks a daytime service (TCP port 13) for the time, trying six
// server entries in turn, and sets the system clock from the answer.
//
// The server list, the port, the time-outs and the routine that sets the clock can be
// replaced, so that tests run against a daytime server on a loopback port without touching the
// real clock. Everything runs on the user-interface thread; the calls block for at most one
// connection attempt per entry and one read time-out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/devices/daytime_socket.h"

namespace general {

constexpr int kTimeServerCount = 6;

// The six entries (entries 1 and 4 name the same host), the port and the time-outs.
struct TTimeServerList {
  std::array<std::string, kTimeServerCount> Hosts;
  uint16_t Port = kDaytimePort;
  int ConnectTimeoutMs = 5000;
  int ReadTimeoutMs = 5000;
};

// The public daytime services the program asks by default.
TTimeServerList DefaultTimeServers();

// Installs a server list and makes entry 1 the current one.
void SetTimeServers(const TTimeServerList& Servers);
const TTimeServerList& TimeServers();

// The entry (1 to 6) that last accepted a connection; 1 at start-up.
int CurrentTimeServer();

// Sets the system clock to a moment given as Coordinated Universal Time (a day count with the
// time as its fraction). Raises an Exception with the reason when the clock cannot be set.
using TClockSetter = std::function<void(double Utc)>;

// Installs the routine that sets the clock; an empty one restores the system clock's setter
// (clock_settime, which needs the right to change the time).
void SetClockSetter(TClockSetter Setter);

// Connects to the entries in turn, starting with the current one, until one accepts; reads its
// answer once. text receives the answer up to its first zero byte, trimmed, or stays empty on
// any failure.
void QueryTimeServer(std::string& Text);

// Reads a daytime answer of the form "<field> YY-MM-DD HH:MM:SS ..." (the date and time as
// UTC, the year in the century of CurrentYear). False when the answer is not of that form or
// a field lies outside its range.
bool ParseDaytimeReply(const std::string& Reply, int CurrentYear, double& Utc);

// Queries the time, checks the answer and sets the clock. On success text is the new local
// date and time followed by " System time updated from NIST"; on any failure it is empty and
// the reason (a refused answer, a clock that cannot be set) is written to the activity log.
void SetClockFromTimeServer(std::string& Text);

}  // namespace general
