/*
 * Keeps a byte count per holder under one lock and pairs it with the common budget, so that a
 * reservation lands in both or in neither.
 */
#include "tablestore/server/budget_shares.h"

#include <algorithm>

namespace tablestore {

bool TBudgetShares::TryTake(const std::string& Holder, int64_t Bytes) {
  if (Bytes < 0) return false;
  if (Bytes == 0) return true;
  std::lock_guard<std::mutex> guard(lock_);
  int64_t& held = held_[Holder];
  // Subtracting avoids overflow in held + Bytes: with a share of 100 and 70 held, 40 exceeds 30
  // and is refused.
  if (Bytes > share_ - held) {
    // The lookup above inserted a zero entry for a new holder.
    if (held == 0) held_.erase(Holder);
    return false;
  }
  held += Bytes;
  return true;
}

void TBudgetShares::Give(const std::string& Holder, int64_t Bytes) {
  if (Bytes <= 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = held_.find(Holder);
  if (found == held_.end()) return;
  // Giving back more than is held stops at zero.
  found->second -= std::min(Bytes, found->second);
  if (found->second == 0) held_.erase(found);
}

int64_t TBudgetShares::HeldBy(const std::string& Holder) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = held_.find(Holder);
  return found != held_.end() ? found->second : 0;
}

int64_t TShareAllowance::Room() const {
  // Only a snapshot: another thread may take the room before TryReserve runs.
  return std::min(shares_->Room(holder_), budget_->Room());
}

bool TShareAllowance::TryReserve(int64_t Bytes) {
  if (!shares_->TryTake(holder_, Bytes)) return false;
  if (budget_->TryReserve(Bytes)) return true;
  shares_->Give(holder_, Bytes);
  return false;
}

void TShareAllowance::Give(int64_t Bytes) {
  budget_->Give(Bytes);
  shares_->Give(holder_, Bytes);
}

}  // namespace tablestore
