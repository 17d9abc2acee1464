#include "tablestore/server/login_throttle.h"

#include <algorithm>

#include "platform/rtl/clock.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

uint32_t TLoginThrottle::DelayMs(const std::string& Address, int32_t& Failures) {
  std::lock_guard<std::mutex> guard(lock_);
  Failures = 0;
  const auto found = failures_.find(Address);
  if (found == failures_.end()) return 0;
  if (SecondsBetween(found->second.Last, Now()) >= kForgetSeconds) {
    failures_.erase(found);
    return 0;
  }
  Failures = found->second.Count;
  if (Failures < kFreeFailures) return 0;
  uint32_t delay = kFirstDelayMs;
  for (int32_t i = kFreeFailures; i < Failures && delay < kMaxDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxDelayMs);
}

void TLoginThrottle::Failed(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  const TDateTime now = Now();
  auto found = failures_.find(Address);
  if (found == failures_.end()) {
    if (failures_.size() >= kMaxAddresses) ForgetQuiet(now);
    if (failures_.size() >= kMaxAddresses) {
      failures_.erase(std::min_element(
          failures_.begin(), failures_.end(),
          [](const auto& A, const auto& B) { return A.second.Last < B.second.Last; }));
    }
    found = failures_.emplace(Address, TFailures{}).first;
  } else if (SecondsBetween(found->second.Last, now) >= kForgetSeconds) {
    found->second.Count = 0;
  }
  ++found->second.Count;
  found->second.Last = now;
}

void TLoginThrottle::Succeeded(const std::string& Address) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_.erase(Address);
}

void TLoginThrottle::ForgetQuiet(TDateTime Moment) {
  std::erase_if(failures_, [&](const auto& Entry) {
    return SecondsBetween(Entry.second.Last, Moment) >= kForgetSeconds;
  });
}

}  // namespace tablestore
