/*
 * Issues, recognises and retires session handles. Issue joins random low bits with the tag
 * computed from them and lists the result as live. End takes a handle off the live set and, after
 * a login, remembers it in the bounded ended set. Kind checks the tag first and takes the lock
 * only when it fits. The key is const, so tags need no lock; the lock guards the two sets and the
 * queue.
 */
#include "tablestore/server/session_handles.h"

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/os_random.h"

namespace tablestore {

namespace {

constexpr uint32_t kRandomMask = (uint32_t{1} << TSessionHandles::kRandomBits) - 1;

}  // namespace

TSessionHandles::TRunKey TSessionHandles::NewRunKey() {
  TRunKey key{};
  if (!OsRandomBytes(key.data(), key.size())) {
    throw Exception("The system's random source failed: no key for the session handles");
  }
  return key;
}

uint32_t TSessionHandles::Tag(uint32_t RandomPart) const {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, key_.data(), key_.size());
  uint8_t part[4];
  WriteLE<uint32_t>(part, RandomPart);
  MD5Update(context, part, sizeof part);
  TMD5Digest digest{};
  MD5Final(context, digest);
  return digest[0] & ((uint32_t{1} << kTagBits) - 1);
}

bool TSessionHandles::OfThisRun(int32_t Handle) const {
  if (Handle <= 0) return false;
  const auto bits = static_cast<uint32_t>(Handle);
  // 0x01800005 splits into tag 3 and low bits 5, so it passes only if Tag(5) is 3.
  return bits >> kRandomBits == Tag(bits & kRandomMask);
}

int32_t TSessionHandles::Issue() {
  for (;;) {
    uint32_t drawn = 0;
    if (!OsRandomBytes(&drawn, sizeof drawn)) {
      throw Exception("The system's random source failed: no session handle");
    }
    drawn &= kRandomMask;
    const auto handle = static_cast<int32_t>(Tag(drawn) << kRandomBits | drawn);
    if (handle == 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    // A remembered handle is not reissued, so ended_ and endedOrder_ hold it just once.
    if (ended_.contains(handle)) continue;
    if (live_.insert(handle).second) return handle;
  }
}

void TSessionHandles::End(int32_t Handle, bool LoggedIn) {
  std::lock_guard<std::mutex> guard(lock_);
  // A second End for the same handle finds nothing to erase and changes nothing.
  if (live_.erase(Handle) == 0 || !LoggedIn) return;
  ended_.insert(Handle);
  endedOrder_.push_back(Handle);
  if (endedOrder_.size() > kMaxEnded) {
    ended_.erase(endedOrder_.front());
    endedOrder_.pop_front();
  }
}

TSessionHandles::TKind TSessionHandles::Kind(int32_t Handle) {
  if (!OfThisRun(Handle)) return TKind::OtherRun;
  std::lock_guard<std::mutex> guard(lock_);
  if (live_.contains(Handle)) return TKind::Live;
  if (ended_.contains(Handle)) return TKind::Ended;
  return TKind::NeverIssued;
}

}  // namespace tablestore
