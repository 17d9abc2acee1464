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
  handles.End(ended);
  int32_t neverIssued = 1;
  while (!handles.OfThisRun(neverIssued) || neverIssued == live || neverIssued == ended) {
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
    handles.End(ended.back());
  }
  EXPECT_EQ(handles.Kind(ended.front()), TKind::NeverIssued);
  EXPECT_EQ(handles.Kind(ended[1]), TKind::Ended);
  EXPECT_EQ(handles.Kind(ended.back()), TKind::Ended);
}

}  // namespace
}  // namespace tablestore
