// TProgressReporter: the progress of one stage of a long table operation, reported through a
// cursor's progress hook (or, for a named stage, its stepped-progress hook with the stage's text)
// as whole percentages each time the value has grown by the session's step (100 div
// ProgressSteps), and ending with 100.
//
// TThreadStopCheck: what lets the thread that runs such an operation end it early. While one is
// in place on a thread, every unit an unnamed stage reports (a record copied into a new table or
// index, a record exported, a line imported) first asks it; true ends the operation with EAbort,
// which takes the operation's failure path: a rebuilt table or index is given up and the table
// stays as it was, an import keeps the records it appended (as when a line of its file is
// refused), an export leaves its file cut short. Named stages (a repair or an upgrade, which
// mend in place) are not asked. The database server puts one on each connection thread, so that
// a server that stops does not wait for a long request's end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tablestore {

class TDataCursor;

// Installed for the calling thread for the object's life; the one it replaces comes back after.
class TThreadStopCheck {
 public:
  explicit TThreadStopCheck(std::function<bool()> Check);
  ~TThreadStopCheck();
  TThreadStopCheck(const TThreadStopCheck&) = delete;
  TThreadStopCheck& operator=(const TThreadStopCheck&) = delete;

  // The answer of the calling thread's check; false without one.
  static bool StopAsked();

 private:
  std::function<bool()> check_;
  TThreadStopCheck* previous_;
};

// A plain value for one stage, used on the cursor's thread; the hook's failures pass on.
class TProgressReporter {
 public:
  // The step comes from the cursor's session.
  explicit TProgressReporter(TDataCursor& Cursor);
  TProgressReporter(TDataCursor& Cursor, int32_t Step) : cursor_(Cursor), step_(Step) {}
  // A named stage: the percentages go to the stepped-progress hook with Stage as the step text.
  TProgressReporter(TDataCursor& Cursor, std::string Stage);

  // Done of Total units: the rounded percentage is reported once it reaches the last one
  // reported plus the step. An unnamed stage asks the thread's stop check first (CheckStop).
  void Report(int64_t Done, int64_t Total);
  // For an unnamed stage, EAbort when the calling thread's stop check asks to stop; for a stage
  // whose units are not each reported.
  void CheckStop() const;
  // 100, unless that was the last value reported.
  void Finish();
  int32_t LastReported() const { return last_; }

 private:
  void Send(int32_t Percent);

  TDataCursor& cursor_;
  int32_t step_;
  std::string stage_;
  bool stepped_ = false;
  int32_t last_ = 0;
};

}  // namespace tablestore
