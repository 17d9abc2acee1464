// TLoginThrottle: slows down password guessing, address by address.
//
// After kFreeFailures failed logins from one client address, every later login from that address
// is answered only after a delay: kFirstDelayMs after the next failure, doubled with each further
// one up to kMaxDelayMs. The delay comes before the password is checked, so a right guess is
// answered no sooner than a wrong one. A correct login forgets the address's failures, and so
// does a pause of kForgetSeconds without a failure. Logins from other addresses are never slowed.
//
// Time is read from the system clock (Now(), which tests set). At most kMaxAddresses addresses
// are followed: past that the one whose last failure is oldest is forgotten.
// Threads: every connection thread of both ports uses the server's one throttle; it has its own
// lock and calls nothing while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/datetime.h"

namespace tablestore {

class TLoginThrottle {
 public:
  static constexpr int32_t kFreeFailures = 3;
  static constexpr uint32_t kFirstDelayMs = 100;
  static constexpr uint32_t kMaxDelayMs = 3200;
  static constexpr int64_t kForgetSeconds = 900;
  static constexpr size_t kMaxAddresses = 4096;

  // What a login from the address waits before it is checked: 0, or the delay its failures earn.
  // Failures is set to their number.
  uint32_t DelayMs(const std::string& Address, int32_t& Failures);
  // Counts a failed login from the address.
  void Failed(const std::string& Address);
  // A correct login from the address: its failures are forgotten.
  void Succeeded(const std::string& Address);

 private:
  struct TFailures {
    int32_t Count = 0;
    TDateTime Last = 0;
  };

  // Forgets the failures of an address quiet for kForgetSeconds; call under the lock.
  void ForgetQuiet(TDateTime Moment);

  std::mutex lock_;
  std::map<std::string, TFailures> failures_;
};

}  // namespace tablestore
