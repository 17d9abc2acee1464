#include "platform/devices/ui_timers.h"

#include <time.h>

#include <cerrno>

void SleepTicks(int32_t Ticks) {
  if (Ticks <= 0) return;
  int64_t ms = static_cast<int64_t>(Ticks) * kTickMs;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // A signal handled meanwhile does not shorten the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
