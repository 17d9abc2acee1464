// TSessionHandles: the handles of the server's sessions (both ports) during one run of the server,
// made so that a RECONNECT that guesses at a handle can be told from an honest one.
//
// A handle is a positive int32 (31 bits). Its low kRandomBits come from the system's random
// source; the kTagBits above them are a tag that the run's key (random bytes drawn when the
// server is made) derives from the low bits. So a handle tells which run may have issued it:
// - A handle without this run's tag was never issued by this run: after a restart every client
//   comes back with such a handle of the earlier run. It names no session and is no guess.
//   Since the tag is derived from the handle's own bits, an earlier run's handle carries this
//   run's tag by chance only, each one apart (1 in 2 to the kTagBits), never all of one run.
// - A handle with the tag that this run issued is live (its session is listed) or has ended; the
//   last kMaxEnded ended ones are kept. A client whose session was swept or removed comes back
//   with such a handle, which is no guess either.
// - Any other handle with the tag was never issued: a guess. Without the key one cannot make
//   handles with the tag other than by chance, and a guess with the tag finds a live session
//   with a chance of the live sessions in 2 to the kRandomBits.
//
// Threads: every connection thread of both ports uses the server's one registry; it has its own
// lock and calls nothing while holding it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace tablestore {

class TSessionHandles {
 public:
  static constexpr int kTagBits = 8;
  static constexpr int kRandomBits = 31 - kTagBits;
  static constexpr size_t kMaxEnded = 65536;

  using TRunKey = std::array<uint8_t, 16>;

  enum class TKind {
    // Issued by this run, its session not ended.
    Live,
    // Issued by this run, its session ended after it logged in (one of the last kMaxEnded).
    Ended,
    // Without this run's tag: an earlier run's, or none at all.
    OtherRun,
    // With this run's tag but never issued (or ended too long ago to be known).
    NeverIssued,
  };

  // A fresh key from the system's random source; raises when the source fails.
  static TRunKey NewRunKey();

  explicit TSessionHandles(const TRunKey& Key) : key_(Key) {}

  // A handle with this run's tag that is neither live nor known as ended.
  int32_t Issue();
  // The handle's session has ended. Only the handle of a session that logged in is known as
  // ended afterwards: a client whose session never logged in has none to come back to, and
  // sessions that never log in cost nothing to open, so they would push the handles of sessions
  // that did out of the bound.
  void End(int32_t Handle, bool LoggedIn);
  TKind Kind(int32_t Handle);
  // Whether the handle carries this run's tag.
  bool OfThisRun(int32_t Handle) const;

 private:
  uint32_t Tag(uint32_t RandomPart) const;

  const TRunKey key_;
  std::mutex lock_;
  std::unordered_set<int32_t> live_;
  std::unordered_set<int32_t> ended_;
  // The ended handles, oldest first.
  std::deque<int32_t> endedOrder_;
};

}  // namespace tablestore
