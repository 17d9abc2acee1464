/*
 * Runs a zero-interval timer by pumping the event loop and checks that a handler may stop or
 * restart its own timer.
 */
#include "platform/gui/qt_timers.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/gui_test_support.h"

namespace gui {
namespace {

TEST(QtTimersTest, TimerRunsOnTheEventLoopUntilItsHandlerStopsIt) {
  guitest::App();
  TQtTimerSource source;
  std::unique_ptr<IUiTimer> timer = source.NewTimer();
  EXPECT_FALSE(timer->Active());
  int fired = 0;
  timer->Start(0, [&] {
    if (++fired == 3) timer->Stop();
  });
  EXPECT_TRUE(timer->Active());
  // The limit of 100 rounds makes a timer that does not stop fail the test instead of hanging it.
  for (int i = 0; i < 100 && timer->Active(); ++i) guitest::Pump();
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer->Active());

  // Restarting from its own handler replaces the handler.
  int second = 0;
  timer->Start(0, [&] {
    timer->Start(0, [&] {
      ++second;
      timer->Stop();
    });
  });
  for (int i = 0; i < 100 && timer->Active(); ++i) guitest::Pump();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace gui
