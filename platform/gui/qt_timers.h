// The timers of the device layers over Qt: each is a QTimer on the user-interface thread's
// event loop, its handler run as a guarded slot. Tick waits sleep without handling events.
#pragma once

#include <memory>

#include "platform/devices/ui_timers.h"

namespace gui {

// Stateless; the timers it makes are owned by the caller and belong to the thread that made
// them, which must run a Qt event loop.
class TQtTimerSource : public ITimerSource {
 public:
  std::unique_ptr<IUiTimer> NewTimer() override;
  void WaitTicks(int32_t Ticks) override { SleepTicks(Ticks); }
};

}  // namespace gui
