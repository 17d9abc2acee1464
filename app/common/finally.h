// A clean-up that runs when a scope ends, whether it ends normally or by an exception: the
// application's form of a protected block.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace app {

// Runs Cleanup when the scope ends, also when an exception passes. A failure of the clean-up
// while an exception is already passing is swallowed (the first failure is the one the caller
// hears of); otherwise it propagates.
class TFinally {
 public:
  explicit TFinally(std::function<void()> Cleanup) : cleanup_(std::move(Cleanup)) {}
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        cleanup_();
      } catch (...) {
        // The first failure is the one the caller hears of.
      }
    } else {
      cleanup_();
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  std::function<void()> cleanup_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace app
