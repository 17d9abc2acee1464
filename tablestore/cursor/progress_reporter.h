// TProgressReporter: the progress of one stage of a long table operation, reported through a
// cursor's progress hook (or, for a named stage, its stepped-progress hook with the stage's text)
// as whole percentages each time the value has grown by the session's step (100 div
// ProgressSteps), and ending with 100.
#pragma once

#include <cstdint>
#include <string>

namespace tablestore {

class TDataCursor;

// A plain value for one stage, used on the cursor's thread; the hook's failures pass on.
class TProgressReporter {
 public:
  // The step comes from the cursor's session.
  explicit TProgressReporter(TDataCursor& Cursor);
  TProgressReporter(TDataCursor& Cursor, int32_t Step) : cursor_(Cursor), step_(Step) {}
  // A named stage: the percentages go to the stepped-progress hook with Stage as the step text.
  TProgressReporter(TDataCursor& Cursor, std::string Stage);

  // Done of Total units: the rounded percentage is reported once it reaches the last one
  // reported plus the step.
  void Report(int64_t Done, int64_t Total);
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
