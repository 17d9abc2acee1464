// Session handles tell a guess from an honest RECONNECT: a handle of an earlier run of the server
// does not carry this run's tag (but by a rare chance, handle by handle), the handles this run
// issued are known while live and for a long while after their sessions ended, and only a
// handle with the tag that was never issued is a guess.
#include <gtest/gtest.h>

#include <vector>

#include "tablestore/server/session_handles.h"

namespace tablestore {
namespace {

using TKind = TSessionHandles::TKind;

const TSessionHandles::TRunKey kFirstRun = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const TSessionHandles::TRunKey kSecondRun = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

TEST(TSessionHandlesTest, EachHandleIsOfItsKind) {
  TSessionHandles earlierRun(kFirstRun);
  TSessionHandles handles(kSecondRun);
  // An earlier run's handle that this run's tag does not claim.
  int32_t earlier = 0;
  while (earlier == 0 || handles.OfThisRun(earlier)) earlier = earlierRun.Issue();
  const int32_t live = handles.Issue();
  const int32_t ended = handles.Issue();
  handles.End(ended, true);
  // A session that ended before it logged in: no client has a session to come back to by it.
  const int32_t endedUnused = handles.Issue();
  handles.End(endedUnused, false);
  int32_t neverIssued = 1;
  while (!handles.OfThisRun(neverIssued) || neverIssued == live || neverIssued == ended ||
         neverIssued == endedUnused) {
    ++neverIssued;
  }
  struct TCase {
    const char* Text;
    int32_t Handle;
    TKind Kind;
  };
  const TCase cases[] = {
      {"live", live, TKind::Live},
      {"ended", ended, TKind::Ended},
      {"ended before it logged in", endedUnused, TKind::NeverIssued},
      {"an earlier run's", earlier, TKind::OtherRun},
      {"never issued, with the tag", neverIssued, TKind::NeverIssued},
      {"never issued, without the tag", live ^ (1 << TSessionHandles::kRandomBits),
       TKind::OtherRun},
      {"zero", 0, TKind::OtherRun},
      {"negative", -live, TKind::OtherRun},
  };
  for (const TCase& c : cases) EXPECT_EQ(handles.Kind(c.Handle), c.Kind) << c.Text;
}

// After a restart, of many clients' handles only a few carry the new run's tag by chance; the
// handles stay positive, as the wire and the session names expect.
TEST(TSessionHandlesTest, FewHandlesOfAnEarlierRunCarryTheNewRunsTag) {
  TSessionHandles earlierRun(kFirstRun);
  TSessionHandles handles(kSecondRun);
  constexpr int kHandles = 4096;
  int claimed = 0;
  for (int i = 0; i < kHandles; ++i) {
    const int32_t handle = earlierRun.Issue();
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(earlierRun.OfThisRun(handle));
    if (handles.OfThisRun(handle)) ++claimed;
  }
  // One in 256 is expected: 16 of 4096.
  EXPECT_GT(claimed, 0);
  EXPECT_LT(claimed, 48);
}

// The oldest ended handles are forgotten past the bound, and then count as never issued.
TEST(TSessionHandlesTest, EndedHandlesAreKeptUpToTheBound) {
  TSessionHandles handles(kFirstRun);
  std::vector<int32_t> ended;
  for (size_t i = 0; i < TSessionHandles::kMaxEnded + 1; ++i) {
    ended.push_back(handles.Issue());
    handles.End(ended.back(), true);
  }
  EXPECT_EQ(handles.Kind(ended.front()), TKind::NeverIssued);
  EXPECT_EQ(handles.Kind(ended[1]), TKind::Ended);
  EXPECT_EQ(handles.Kind(ended.back()), TKind::Ended);
}

// Sessions that never log in cost a connection and nothing more: however many of them end, they
// do not push the handle of a session that logged in out of the bound.
TEST(TSessionHandlesTest, SessionsThatNeverLoggedInLeaveTheEndedOnesKnown) {
  TSessionHandles handles(kFirstRun);
  const int32_t loggedIn = handles.Issue();
  handles.End(loggedIn, true);
  for (size_t i = 0; i < TSessionHandles::kMaxEnded + 1; ++i) handles.End(handles.Issue(), false);
  EXPECT_EQ(handles.Kind(loggedIn), TKind::Ended);
}

// The tag is the low byte of the MD5 digest of the run's key and the handle's low 23 bits
// (little-endian): handles worked out by hand from the key carry it, and the same handle with
// one bit of its tag changed does not.
TEST(TSessionHandlesTest, TheTagIsDerivedFromTheRunsKey) {
  const TSessionHandles handles(kFirstRun);
  struct TCase {
    int32_t Handle;
    bool OfThisRun;
  };
  const TCase cases[] = {
      {225 << TSessionHandles::kRandomBits | 0x123456, true},
      {15 << TSessionHandles::kRandomBits | 0x000001, true},
      {224 << TSessionHandles::kRandomBits | 0x123456, false},
      {14 << TSessionHandles::kRandomBits | 0x000001, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(handles.OfThisRun(c.Handle), c.OfThisRun) << c.Handle;
}

}  // namespace
}  // namespace tablestore
