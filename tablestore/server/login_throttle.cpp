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
  for (int32_t i = kFreeFailures; i < Failures && delay < kMaxDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxDelayMs);
}

template <typename TMap>
void TLoginThrottle::MakeRoom(TMap& Entries, TDateTime Moment) {
  if (Entries.size() < kMaxEntries) return;
  // Quiet entries go first; then the one whose last failure is oldest. An address whose logins
  // hold turns stays.
  const auto inUse = [](const auto& Entry) {
    if constexpr (requires { Entry.second.Turns; }) {
      return Entry.second.Turns > 0 || Entry.second.AddressTurns > 0;
    } else {
      return false;
    }
  };
  std::erase_if(Entries, [&](const auto& Entry) {
    return !inUse(Entry) && SecondsBetween(Entry.second.Last, Moment) >= kForgetSeconds;
  });
  if (Entries.size() < kMaxEntries) return;
  auto oldest = Entries.end();
  for (auto at = Entries.begin(); at != Entries.end(); ++at) {
    if (inUse(*at)) continue;
    if (oldest == Entries.end() || at->second.Last < oldest->second.Last) oldest = at;
  }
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

TLoginThrottle::TTurn TLoginThrottle::TakeTurn(const std::string& Address,
                                               const std::string& UserName) {
  return Turn(Address, &UserName);
}

TLoginThrottle::TTurn TLoginThrottle::TakeAddressTurn(const std::string& Address) {
  return Turn(Address, nullptr);
}

TLoginThrottle::TTurn TLoginThrottle::Turn(const std::string& Address,
                                           const std::string* UserName) {
  std::lock_guard<std::mutex> guard(lock_);
  const TDateTime now = Now();
  TTurn turn;
  TAddress& address = AddressEntry(Address, now);
  turn.AddressFailures = address.Count;
  const auto name = UserName != nullptr ? names_.find(NameKey(*UserName)) : names_.end();
  if (name != names_.end() && SecondsBetween(name->second.Last, now) < kForgetSeconds) {
    turn.UserFailures = name->second.Count;
  }
  turn.DelayMs = std::max(DelayFor(turn.AddressFailures), DelayFor(turn.UserFailures));
  // Logins that need not wait are never refused, however many there are at once; RECONNECTs
  // never are.
  const bool waits = turn.DelayMs > 0 || address.NextFree > now;
  if (UserName != nullptr && waits && address.Turns > kMaxWaiting) {
    turn.Refused = true;
    return turn;
  }
  turn.At = std::max(now, address.NextFree) + turn.DelayMs / kMillisecondsPerDay;
  address.NextFree = turn.At;
  ++(UserName != nullptr ? address.Turns : address.AddressTurns);
  return turn;
}

void TLoginThrottle::ForgetIdle(std::map<std::string, TAddress>::iterator Entry) {
  const TAddress& address = Entry->second;
  if (address.Turns == 0 && address.AddressTurns == 0 && address.Count == 0) {
    addresses_.erase(Entry);
  }
}

void TLoginThrottle::EndTurn(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = addresses_.find(Address);
  if (found == addresses_.end()) return;
  if (found->second.Turns > 0) --found->second.Turns;
  ForgetIdle(found);
}

void TLoginThrottle::EndAddressTurn(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = addresses_.find(Address);
  if (found == addresses_.end()) return;
  if (found->second.AddressTurns > 0) --found->second.AddressTurns;
  ForgetIdle(found);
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
  address.Last = now;
  if (std::find(address.Guessed.begin(), address.Guessed.end(), Handle) != address.Guessed.end()) {
    return;
  }
  address.Guessed.push_back(Handle);
  if (address.Guessed.size() > kMaxGuessesPerAddress) address.Guessed.pop_front();
  ++address.Count;
}

void TLoginThrottle::MissedSession(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = addresses_.find(Address);
  if (found == addresses_.end()) return;
  const TDateTime now = Now();
  TAddress& address = AddressEntry(Address, now);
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
    address.Count -= std::min(own->second, address.Count);
    address.ByName.erase(own);
  }
  ForgetIdle(found);
}

}  // namespace tablestore
