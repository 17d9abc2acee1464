// TDataCursor: the four hooks through which long table operations report progress and log lines
// and ask whether to go on when data would be lost, and their rebinding (with the callbacks of
// callback filters) to the server thread that serves the client.
#include "tablestore/cursor/data_cursor.h"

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

}  // namespace tablestore
