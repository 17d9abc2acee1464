#include "platform/gui/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <vector>

#include "platform/gui/testing/gui_test_support.h"

namespace gui {
namespace {

std::atomic<int> g_earlier_handler_calls{0};
void EarlierHandler(int) {
  ++g_earlier_handler_calls;
}

// Installs EarlierHandler for the signal for the test's length, so a signal that escapes the
// object under test is counted rather than ending the test program.
class TEarlierHandler {
 public:
  explicit TEarlierHandler(int Signal) : signal_(Signal) {
    struct sigaction action {};
    action.sa_handler = EarlierHandler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &previous_);
  }
  ~TEarlierHandler() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_ {};
};

TEST(TerminationSignalsTest, EachSignalReachesTheHandlerOnTheEventLoopThenTheEarlierHandlerIsBack) {
  guitest::App();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TEarlierHandler earlier(signal);
    g_earlier_handler_calls = 0;
    std::vector<int> seen;
    {
      TTerminationSignals handled([&](int Signal) { seen.push_back(Signal); });
      ASSERT_EQ(raise(signal), 0);
      // Nothing runs inside the signal handler itself.
      EXPECT_TRUE(seen.empty());
      for (int i = 0; i < 100 && seen.empty(); ++i) guitest::Pump();
      EXPECT_EQ(seen, std::vector<int>{signal});
      EXPECT_EQ(g_earlier_handler_calls, 0);
    }
    ASSERT_EQ(raise(signal), 0);
    EXPECT_EQ(g_earlier_handler_calls, 1);
    guitest::Pump();
    EXPECT_EQ(seen.size(), 1u);
  }
}

TEST(TerminationSignalsTest, ADialogWaitingForTheUserIsCancelledWhenTheProgramMustEnd) {
  guitest::App();
  TEarlierHandler earlier(SIGTERM);
  int closed = -1;
  TTerminationSignals handled([&](int) { closed = CloseModalWindows(); });
  QDialog outer;
  QDialog inner(&outer);
  int innerResult = -1;
  // Two dialogs, one over the other, as when a question is asked from a dialog; the signal
  // comes while both wait.
  QTimer::singleShot(0, &outer, [&] {
    QTimer::singleShot(0, &inner, [] { raise(SIGTERM); });
    innerResult = inner.exec();
  });
  const int outerResult = outer.exec();
  EXPECT_EQ(innerResult, QDialog::Rejected);
  EXPECT_EQ(outerResult, QDialog::Rejected);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(CloseModalWindows(), 0) << "nothing left to close";
}

TEST(TerminationSignalsTest, ASecondSignalOfTheSameKindIsNotCaughtAgain) {
  guitest::App();
  TEarlierHandler earlier(SIGTERM);
  int seen = 0;
  TTerminationSignals handled([&](int) { ++seen; });
  ASSERT_EQ(raise(SIGTERM), 0);
  // The handler is reset on delivery: a second SIGTERM takes the default action, which would end
  // the program; look at the disposition instead of raising it.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  for (int i = 0; i < 100 && seen == 0; ++i) guitest::Pump();
  EXPECT_EQ(seen, 1);
}

TEST(TerminationSignalsTest, OnlyOneObjectAtATime) {
  guitest::App();
  TTerminationSignals first([](int) {});
  EXPECT_THROW(TTerminationSignals([](int) {}), std::logic_error);
}

TEST(TerminationSignalsTest, AFailingHandlerDoesNotStopTheNextSignal) {
  guitest::App();
  TEarlierHandler earlierTerm(SIGTERM);
  TEarlierHandler earlierInt(SIGINT);
  std::vector<int> seen;
  TTerminationSignals handled([&](int Signal) {
    seen.push_back(Signal);
    if (Signal == SIGTERM) throw std::runtime_error("handler failed");
  });
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  for (int i = 0; i < 100 && seen.size() < 2; ++i) guitest::Pump();
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
}

}  // namespace
}  // namespace gui
