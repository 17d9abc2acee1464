/*
 * Makes timers that run a handler on Qt's event loop, repeating at the interval until Stop or
 * until the timer is destroyed.
 */
#include "platform/gui/qt_timers.h"

#include <QTimer>

#include "platform/gui/slot_guard.h"

namespace gui {

namespace {

class TQtTimer : public IUiTimer {
 public:
  TQtTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      GuardSlot([this] {
        // A copy: the handler may restart this timer with another one.
        std::function<void()> handler = onTimer_;
        if (handler) handler();
      });
    });
  }

  void Start(int32_t IntervalMs, std::function<void()> OnTimer) override {
    onTimer_ = std::move(OnTimer);
    // Starting again replaces the handler and begins a new interval. Zero or less fires as soon as
    // the event loop is free.
    timer_.start(IntervalMs > 0 ? IntervalMs : 0);
  }
  void Stop() override { timer_.stop(); }
  bool Active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> onTimer_;
};

}  // namespace

std::unique_ptr<IUiTimer> TQtTimerSource::NewTimer() {
  return std::make_unique<TQtTimer>();
}

}  // namespace gui
