// TLogRepeats: keeps log entries that one client address can repeat without end (everything a
// connection logs: connections accepted, refused and closed, logins failed, slowed down or
// refused, requests refused or failed) from filling the server's log.
//
// Entries are followed by address and by a key that names their kind. Within a minute
// (kWindowSeconds) from the first entry of a key from an address, the first kFullEntries are
// written in full; the later ones are only counted. Once the minute has passed, the count is
// written as one summary entry, and the next entry opens a new minute. So one address costs the
// log at most kFullEntries + 1 entries of a kind a minute, however fast it tries.
//
// Time is the moment the caller gives (the server passes Now(), which tests set). At most
// kMaxFollowed address and key pairs are followed: past that the one whose minute began first is
// summarised at once and forgotten.
// Threads: any thread; one lock guards the table, and nothing is called while it is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/datetime.h"
#include "tablestore/server/server_log.h"

namespace tablestore {

class TLogRepeats {
 public:
  static constexpr int32_t kFullEntries = 10;
  static constexpr int64_t kWindowSeconds = 60;
  static constexpr size_t kMaxFollowed = 4096;

  // Whether Entry (of its client address) is to be written now. The summaries of the minutes that
  // have ended by Moment, of every address, are added to Summaries, to be written before it.
  bool Admit(const TLogEntry& Entry, const std::string& Key, TDateTime Moment,
             std::vector<TLogEntry>& Summaries);
  // The summaries of the minutes that have ended by Moment (of all, with All), which are then
  // forgotten.
  std::vector<TLogEntry> TakeEnded(TDateTime Moment, bool All);

 private:
  struct TWindow {
    TDateTime Start = 0;
    int32_t Written = 0;
    int32_t Counted = 0;
    // The last entry counted: the summary keeps its connection data.
    TLogEntry Last;
  };
  using TWindows = std::map<std::pair<std::string, std::string>, TWindow>;

  // Moves the summary of the window out (when it counted anything) and forgets the window.
  static void Summarise(TWindows::iterator Window, TWindows& Windows,
                        std::vector<TLogEntry>& Summaries);
  void TakeEndedLocked(TDateTime Moment, bool All, std::vector<TLogEntry>& Summaries);

  std::mutex lock_;
  TWindows windows_;
};

}  // namespace tablestore
