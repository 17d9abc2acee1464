// TBudgetShares: what each user holds of the server's inflate budget (the inflated payloads of
// compressed requests, and the copies a handler keeps of a big parameter), so that no one user
// holds more than a quarter of it at once and shuts every other compressed client out. A holder is
// a user name, matched ignoring case (before login: the connection's address).
//
// The bytes of requests are also reserved in the budget itself (TInflateBudget); this class only
// keeps each holder's part. What a client's open BLOB holds is held in the share only, for as long
// as the BLOB stays open, and so are the blocks of its user's in-memory database files, for as
// long as the files live: held in the budget too, a few users' BLOBs and in-memory tables would
// shut every compressed client out, which the shares are there to prevent. Threads: every connection thread
// uses the server's one object; it has its own lock and calls nothing while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tablestore {

class TBudgetShares {
 public:
  static constexpr int64_t kShareDivisor = 4;

  explicit TBudgetShares(int64_t Budget) : share_(Budget / kShareDivisor) {}
  TBudgetShares(const TBudgetShares&) = delete;
  TBudgetShares& operator=(const TBudgetShares&) = delete;

  // The most one holder may hold at once.
  int64_t Share() const { return share_; }
  // Counts Bytes for Holder when they fit beside what it holds; false (nothing counted) otherwise.
  bool TryTake(const std::string& Holder, int64_t Bytes);
  void Give(const std::string& Holder, int64_t Bytes);
  int64_t HeldBy(const std::string& Holder) const;

 private:
  const int64_t share_;
  mutable std::mutex lock_;
  // Holders that hold nothing are not listed.
  std::map<std::string, int64_t> held_;
};

}  // namespace tablestore
