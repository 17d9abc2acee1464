// TBudgetShares: what each user holds of the server's budget for the bytes of requests (the
// frames being received, the inflated payloads of compressed ones, and the copies a handler keeps
// of a big parameter), so that no one user holds more than a quarter of it at once and shuts every
// other client out. A holder is a user name, matched ignoring case (before login: the
// connection's address).
//
// The bytes of requests are also reserved in the budget itself (TInflateBudget); this class only
// keeps each holder's part, and TShareAllowance takes a holder's bytes from both. What a client's
// open BLOB holds is held in the share only, for as long as the BLOB stays open, and so are the
// blocks of its user's in-memory database files, for as long as the files live: held in the
// budget too, a few users' BLOBs and in-memory tables would shut every compressed client out,
// which the shares are there to prevent. Threads: every connection thread uses the server's one
// object; it has its own lock and calls nothing while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tablestore/storage/frame_codec.h"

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
  // What Holder may take beside what it holds.
  int64_t Room(const std::string& Holder) const { return share_ - HeldBy(Holder); }

 private:
  const int64_t share_;
  mutable std::mutex lock_;
  // Holders that hold nothing are not listed.
  std::map<std::string, int64_t> held_;
};

// Bytes that one object (a statement's parse, a Memory database's files) holds of Holder's share,
// counted to the level it names each time: growth is taken from the share, a fall given back, and
// what is counted is given back when the object ends. Not copyable; the shares must outlive it.
class TShareCount {
 public:
  TShareCount(TBudgetShares& Shares, std::string Holder)
      : shares_(Shares), holder_(std::move(Holder)) {}
  ~TShareCount() { shares_.Give(holder_, counted_); }
  TShareCount(const TShareCount&) = delete;
  TShareCount& operator=(const TShareCount&) = delete;

  // Counts Bytes in all; false, and nothing changed, when the growth does not fit the share.
  bool CountTo(int64_t Bytes) {
    if (Bytes <= counted_) {
      shares_.Give(holder_, counted_ - Bytes);
      counted_ = Bytes;
      return true;
    }
    if (!shares_.TryTake(holder_, Bytes - counted_)) return false;
    counted_ = Bytes;
    return true;
  }
  const std::string& Holder() const { return holder_; }

 private:
  TBudgetShares& shares_;
  const std::string holder_;
  int64_t counted_ = 0;
};

// One holder's bytes in the server's budget: taken from its share first and then from the budget
// itself, so that no holder's request ever takes budget past its share (while one user's request
// past its share is being refused, every other user's finds the budget as it was). It keeps no
// count of its own: whoever takes through it gives back what it took. Copyable; the budget and
// the shares must outlive it.
class TShareAllowance final : public IFrameAllowance {
 public:
  TShareAllowance(TInflateBudget& Budget, TBudgetShares& Shares, std::string Holder)
      : budget_(&Budget), shares_(&Shares), holder_(std::move(Holder)) {}

  const std::string& Holder() const { return holder_; }
  int64_t Room() const override;
  bool TryReserve(int64_t Bytes) override;
  void Give(int64_t Bytes) override;

 private:
  TInflateBudget* budget_;
  TBudgetShares* shares_;
  std::string holder_;
};

}  // namespace tablestore
