/*
 * Decides whether a log entry is written now or only counted, and turns the counts into summary
 * entries. Both public methods take the lock and then close the ended windows through
 * TakeEndedLocked, so a window ends at the next call, not on a timer. Each window leaves the table
 * through Summarise, so no count is dropped silently.
 */
#include "tablestore/server/log_repeats.h"

#include <algorithm>

#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

bool TLogRepeats::Admit(const TLogEntry& Entry, const std::string& Key, TDateTime Moment,
                        std::vector<TLogEntry>& Summaries) {
  std::lock_guard<std::mutex> guard(lock_);
  // Must come before the lookup: an ended window found there would go on counting this entry
  // instead of making room for a new window.
  TakeEndedLocked(Moment, false, Summaries);
  const std::pair<std::string, std::string> id(Entry.ClientAddress, Key);
  auto found = windows_.find(id);
  if (found == windows_.end()) {
    if (windows_.size() >= kMaxFollowed) {
      Summarise(std::min_element(
                    windows_.begin(), windows_.end(),
                    [](const auto& A, const auto& B) { return A.second.Start < B.second.Start; }),
                windows_, Summaries);
    }
    found = windows_.emplace(id, TWindow{.Start = Moment}).first;
  }
  TWindow& window = found->second;
  if (window.Written < kFullEntries) {
    ++window.Written;
    return true;
  }
  // With kFullEntries at 10, thirteen entries in one window leave Written at 10 and Counted at 3.
  ++window.Counted;
  window.Last = Entry;
  return false;
}

std::vector<TLogEntry> TLogRepeats::TakeEnded(TDateTime Moment, bool All) {
  std::vector<TLogEntry> summaries;
  std::lock_guard<std::mutex> guard(lock_);
  TakeEndedLocked(Moment, All, summaries);
  return summaries;
}

void TLogRepeats::TakeEndedLocked(TDateTime Moment, bool All, std::vector<TLogEntry>& Summaries) {
  for (auto window = windows_.begin(); window != windows_.end();) {
    // Summarise erases the window, so its successor is taken first.
    const auto next = std::next(window);
    if (All || SecondsBetween(window->second.Start, Moment) >= kWindowSeconds) {
      Summarise(window, windows_, Summaries);
    }
    window = next;
  }
}

void TLogRepeats::Summarise(TWindows::iterator Window, TWindows& Windows,
                            std::vector<TLogEntry>& Summaries) {
  const TWindow& window = Window->second;
  if (window.Counted > 0) {
    TLogEntry summary = window.Last;
    summary.Message = Window->first.second + ": " + std::to_string(window.Counted) +
                      " more from this address within " + std::to_string(kWindowSeconds) +
                      " seconds, not written one by one";
    Summaries.push_back(std::move(summary));
  }
  // Erased last, since the summary is built from the window's own data.
  Windows.erase(Window);
}

}  // namespace tablestore
