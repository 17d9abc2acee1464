/*
 * Works out from recent failures how long a login or RECONNECT must wait, and hands out the
 * moments at which each may be checked. The caller takes a turn, does the waiting itself, reports
 * the outcome through the failure and success methods, and gives the place back with EndTurn. Turn
 * only reads the failure tables: entries gone quiet count as zero there, and are reset or evicted
 * when failures are recorded. The private helpers expect the lock to be held already.
 */
#include "tablestore/server/login_throttle.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// User names are matched ignoring case.
std::string NameKey(const std::string& UserName) {
  return AnsiUpperCase(UserName);
}

}  // namespace

uint32_t TLoginThrottle::DelayFor(int32_t Failures) {
  if (Failures < kFreeFailures) return 0;
  uint32_t delay = kFirstDelayMs;
  // Three failures give 100 ms, four 200, five 400, and eight reach 3200. Stopping at the maximum
  // also keeps a large count from overflowing the delay.
  for (int32_t i = kFreeFailures; i < Failures && delay < kMaxDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxDelayMs);
}

template <typename TMap>
void TLoginThrottle::MakeRoom(TMap& Entries, TDateTime Moment) {
  // Runs before an insertion, so the table never grows past kMaxEntries.
  if (Entries.size() < kMaxEntries) return;
  // Quiet entries go first; then the one whose last failure is oldest.
  std::erase_if(Entries, [&](const auto& Entry) {
    return SecondsBetween(Entry.second.Last, Moment) >= kForgetSeconds;
  });
  if (Entries.size() < kMaxEntries) return;
  const auto oldest =
      std::min_element(Entries.begin(), Entries.end(),
                       [](const auto& A, const auto& B) { return A.second.Last < B.second.Last; });
  if (oldest != Entries.end()) Entries.erase(oldest);
}

TLoginThrottle::TAddress& TLoginThrottle::AddressEntry(const std::string& Address,
                                                       TDateTime Moment) {
  auto found = addresses_.find(Address);
  if (found == addresses_.end()) {
    MakeRoom(addresses_, Moment);
    found = addresses_.emplace(Address, TAddress{}).first;
  } else if (found->second.Count > 0 &&
             SecondsBetween(found->second.Last, Moment) >= kForgetSeconds) {
    // The handles must go with the count: one left behind would keep its next guess from being
    // counted.
    found->second.ByName.clear();
    found->second.Guessed.clear();
    found->second.Count = 0;
  }
  return found->second;
}

TLoginThrottle::TFailures& TLoginThrottle::NameEntry(const std::string& Name, TDateTime Moment) {
  auto found = names_.find(Name);
  if (found == names_.end()) {
    MakeRoom(names_, Moment);
    found = names_.emplace(Name, TFailures{}).first;
  } else if (SecondsBetween(found->second.Last, Moment) >= kForgetSeconds) {
    found->second.Count = 0;
  }
  return found->second;
}

template <typename TMap>
int32_t TLoginThrottle::FreshFailures(const TMap& Entries, const std::string& Key,
                                      TDateTime Moment) {
  const auto found = Entries.find(Key);
  if (found == Entries.end()) return 0;
  // Uses the same limit as the resets: at exactly kForgetSeconds the failures no longer count.
  return SecondsBetween(found->second.Last, Moment) < kForgetSeconds ? found->second.Count : 0;
}

TLoginThrottle::TTurn TLoginThrottle::TakeTurn(const std::string& Address,
                                               const std::string& UserName, TPort Port) {
  return Turn(Port, Address, &UserName);
}

TLoginThrottle::TTurn TLoginThrottle::TakeAddressTurn(const std::string& Address, TPort Port) {
  return Turn(Port, Address, nullptr);
}

TLoginThrottle::TTurn TLoginThrottle::Turn(TPort Port, const std::string& Address,
                                           const std::string* UserName) {
  std::lock_guard<std::mutex> guard(lock_);
  const TDateTime now = Now();
  TTurn turn;
  turn.AddressFailures = FreshFailures(addresses_, Address, now);
  if (UserName != nullptr) turn.UserFailures = FreshFailures(names_, NameKey(*UserName), now);
  // The larger delay, not the sum: 400 ms for the address and 100 ms for the name give 400 ms.
  turn.DelayMs = std::max(DelayFor(turn.AddressFailures), DelayFor(turn.UserFailures));
  // The queue of the port, the address and the name (or the address's RECONNECTs): the port's
  // letter, the address, a character no address holds, and the name's key after "L" or an "R".
  std::string key(1, Port == TPort::Admin ? 'A' : 'M');
  key += Address;
  key += '\0';
  key += UserName != nullptr ? "L" + NameKey(*UserName) : std::string("R");
  const auto found = queues_.find(key);
  // A copy, so that a refused login leaves no queue behind that no EndTurn would remove.
  const TQueue current = found != queues_.end() ? found->second : TQueue{};
  // Logins that need not wait are never refused, however many there are at once; RECONNECTs
  // never are.
  const bool waits = turn.DelayMs > 0 || current.NextFree > now;
  // Places includes the login whose turn it is, so with kMaxWaiting at 3 four may hold places and
  // a fifth is refused.
  if (UserName != nullptr && waits && current.Places > kMaxWaiting) {
    turn.Refused = true;
    return turn;
  }
  TQueue& queue = queues_[key];
  // TDateTime counts days, hence the division. Three logins arriving together with a delay of 400
  // ms are due after 400, 800 and 1200 ms.
  turn.At = std::max(now, queue.NextFree) + turn.DelayMs / kMillisecondsPerDay;
  queue.NextFree = turn.At;
  ++queue.Places;
  turn.Queue = std::move(key);
  return turn;
}

void TLoginThrottle::EndTurn(const TTurn& Turn) {
  std::lock_guard<std::mutex> guard(lock_);
  // A refused turn has no queue name, and every key starts with the port's letter, so ending such
  // a turn changes nothing.
  const auto found = queues_.find(Turn.Queue);
  if (found == queues_.end()) return;
  // NextFree goes with the last place, so the next login is timed from its own arrival.
  if (--found->second.Places <= 0) queues_.erase(found);
}

void TLoginThrottle::Failed(const std::string& Address, const std::string& UserName) {
  std::lock_guard<std::mutex> guard(lock_);
  const TDateTime now = Now();
  const std::string key = NameKey(UserName);
  TAddress& address = AddressEntry(Address, now);
  if (address.ByName.contains(key) || address.ByName.size() < kMaxNamesPerAddress) {
    ++address.ByName[key];
  } else {
    ++address.ByName[""];
  }
  // Count stays the sum of the ByName counts and the guesses counted, which lets Succeeded
  // subtract one name's share.
  ++address.Count;
  address.Last = now;
  TFailures& name = NameEntry(key, now);
  ++name.Count;
  name.Last = now;
}

void TLoginThrottle::FailedGuess(const std::string& Address, int32_t Handle) {
  std::lock_guard<std::mutex> guard(lock_);
  const TDateTime now = Now();
  TAddress& address = AddressEntry(Address, now);
  // Set only after AddressEntry has compared the old value, and before the duplicate check, so
  // that a repeated handle also prolongs the memory.
  address.Last = now;
  if (std::find(address.Guessed.begin(), address.Guessed.end(), Handle) != address.Guessed.end()) {
    return;
  }
  address.Guessed.push_back(Handle);
  // Drops only the handle; Count keeps its guess, and the same handle would count again later.
  if (address.Guessed.size() > kMaxGuessesPerAddress) address.Guessed.pop_front();
  ++address.Count;
}

void TLoginThrottle::MissedSession(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  // Looked up first because AddressEntry would create a missing entry, and might evict another to
  // make room.
  const auto found = addresses_.find(Address);
  if (found == addresses_.end()) return;
  const TDateTime now = Now();
  TAddress& address = AddressEntry(Address, now);
  // AddressEntry may just have reset the count, which leaves nothing to prolong.
  if (address.Count > 0) address.Last = now;
}

void TLoginThrottle::Succeeded(const std::string& Address, const std::string& UserName) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string key = NameKey(UserName);
  names_.erase(key);
  const auto found = addresses_.find(Address);
  if (found == addresses_.end()) return;
  TAddress& address = found->second;
  const auto own = address.ByName.find(key);
  if (own != address.ByName.end()) {
    // With five failures, two of them under this name, three remain and still earn 100 ms.
    address.Count -= std::min(own->second, address.Count);
    address.ByName.erase(own);
  }
  if (address.Count == 0) addresses_.erase(found);
}

}  // namespace tablestore
