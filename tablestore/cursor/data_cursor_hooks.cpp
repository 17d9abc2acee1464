// TDataCursor: the four hooks through which long table operations report progress and log lines
// and ask whether to go on when data would be lost, the progress of one stage reported through
// them, and their rebinding (with the callbacks of
// callback filters) to the server thread that serves the client; and the thread's stop check
// that the progress of a stage asks.
#include <algorithm>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/progress_reporter.h"

namespace tablestore {

void TDataCursor::SetSteppedProgressHandler(TObject* Owner, TCursorSteppedProgressProc Procedure) {
  steppedProgress_.Set(Owner, std::move(Procedure));
}

void TDataCursor::SetLogHandler(TObject* Owner, TCursorLogProc Procedure) {
  log_.Set(Owner, std::move(Procedure));
}

void TDataCursor::SetProgressHandler(TObject* Owner, TCursorProgressProc Procedure) {
  progress_.Set(Owner, std::move(Procedure));
}

void TDataCursor::SetDataLostHandler(TObject* Owner, TCursorDataLostProc Procedure) {
  dataLost_.Set(Owner, std::move(Procedure));
}

void TDataCursor::DoSteppedProgress(const std::string& Step, int32_t Percent) {
  if (steppedProgress_.Assigned())
    steppedProgress_.Procedure(steppedProgress_.Owner, *this, Step, Percent);
}

void TDataCursor::DoLogMessage(const std::string& Text) {
  if (log_.Assigned()) log_.Procedure(log_.Owner, *this, Text);
}

void TDataCursor::DoProgress(int32_t Percent) {
  if (progress_.Assigned()) progress_.Procedure(progress_.Owner, *this, Percent);
}

void TDataCursor::DoDataLost(uint8_t Kind, const std::string& Name, bool& MayContinue,
                             bool& StopAsking) {
  if (dataLost_.Assigned()) {
    dataLost_.Procedure(dataLost_.Owner, *this, Kind, Name, MayContinue, StopAsking);
  }
}

void TDataCursor::RebindEventHandlers(TObject* ServerThread) {
  steppedProgress_.Rebind(ServerThread);
  log_.Rebind(ServerThread);
  progress_.Rebind(ServerThread);
  dataLost_.Rebind(ServerThread);
  for (const std::unique_ptr<TFilter>& filter : filters_) {
    if (filter->IsCallback()) filter->RebindCallback(ServerThread);
  }
}

// ---- The thread's stop check
// ----------------------------------------------------------------------------------------

namespace {

thread_local TThreadStopCheck* threadStopCheck = nullptr;

}  // namespace

TThreadStopCheck::TThreadStopCheck(std::function<bool()> Check)
    : check_(std::move(Check)), previous_(threadStopCheck) {
  threadStopCheck = this;
}

TThreadStopCheck::~TThreadStopCheck() {
  threadStopCheck = previous_;
}

bool TThreadStopCheck::StopAsked() {
  return threadStopCheck != nullptr && threadStopCheck->check_ && threadStopCheck->check_();
}

// ---- Progress of a stage
// ------------------------------------------------------------------------------

TProgressReporter::TProgressReporter(TDataCursor& Cursor)
    : TProgressReporter(Cursor, Cursor.Database().Session().GetProgressPercentStep()) {}

TProgressReporter::TProgressReporter(TDataCursor& Cursor, std::string Stage)
    : TProgressReporter(Cursor) {
  stage_ = std::move(Stage);
  stepped_ = true;
}

void TProgressReporter::Send(int32_t Percent) {
  if (stepped_) {
    cursor_.DoSteppedProgress(stage_, Percent);
  } else {
    cursor_.DoProgress(Percent);
  }
}

void TProgressReporter::CheckStop() const {
  if (!stepped_ && TThreadStopCheck::StopAsked()) throw EAbort();
}

void TProgressReporter::Report(int64_t Done, int64_t Total) {
  CheckStop();
  if (Total <= 0) return;
  const auto percent =
      static_cast<int32_t>(std::clamp<int64_t>((Done * 200 + Total) / (Total * 2), 0, 100));
  if (percent < last_ + std::max(step_, 1)) return;
  last_ = percent;
  Send(percent);
}

void TProgressReporter::Finish() {
  if (last_ == 100) return;
  last_ = 100;
  Send(100);
}

}  // namespace tablestore
