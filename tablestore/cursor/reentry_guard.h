// A flag set for the life of a piece of work, so that the work does not start itself again from
// within (a filter evaluation that repositions, a computed field read while it is computed).
#pragma once

namespace tablestore {

// Sets the flag; clears it when the guarded work ends, however it ends.
class TReentryGuard {
 public:
  explicit TReentryGuard(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~TReentryGuard() { flag_ = false; }
  TReentryGuard(const TReentryGuard&) = delete;
  TReentryGuard& operator=(const TReentryGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace tablestore
