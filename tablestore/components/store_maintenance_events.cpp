// TReportForwarders: the dataset's maintenance events as the cursor's hooks.
#include "tablestore/components/store_maintenance_events.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "tablestore/cursor/data_cursor.h"

namespace tablestore {

namespace {

uint16_t PercentOf(int32_t Percent) {
  // Clamped before narrowing: 130 becomes 100 and -5 becomes 0, where a bare cast would turn -5
  // into 65531.
  return static_cast<uint16_t>(std::clamp(Percent, 0, 100));
}

}  // namespace

TReportForwarders::TReportForwarders(TObject& Sender, TDataCursor& Cursor)
    : sender_(Sender), cursor_(Cursor) {}

TReportForwarders::~TReportForwarders() {
  // The hooks hold plain pointers to the sender and its events, so none may stay on the cursor
  // once the operation is over.
  cursor_.SetProgressHandler(nullptr, nullptr);
  cursor_.SetSteppedProgressHandler(nullptr, nullptr);
  cursor_.SetLogHandler(nullptr, nullptr);
  cursor_.SetDataLostHandler(nullptr, nullptr);
}

bool TReportForwarders::Progress(const TProgressEvent& Event) {
  // Captures the address of the caller's event, not a copy, so the event object must outlive the
  // registration.
  const TProgressEvent* event = &Event;
  cursor_.SetProgressHandler(&sender_,
                             [event, sender = &sender_](TObject*, TDataCursor&, int32_t Percent) {
                               if (*event) (*event)(sender, PercentOf(Percent));
                             });
  // Tells only whether the event is assigned now; the hook is installed either way and tests the
  // event again at each report.
  return static_cast<bool>(Event);
}

bool TReportForwarders::SteppedProgress(const TSteppedProgressEvent& Event) {
  const TSteppedProgressEvent* event = &Event;
  cursor_.SetSteppedProgressHandler(
      &sender_,
      [event, sender = &sender_](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
        if (*event) (*event)(sender, Step, PercentOf(Percent));
      });
  return static_cast<bool>(Event);
}

bool TReportForwarders::Log(const TLogEvent& Event) {
  const TLogEvent* event = &Event;
  cursor_.SetLogHandler(
      &sender_, [event, sender = &sender_](TObject*, TDataCursor&, const std::string& Text) {
        if (*event) (*event)(sender, Text);
      });
  return static_cast<bool>(Event);
}

bool TReportForwarders::DataLost(const TDataLostEvent& Event) {
  if (!Event) {
    cursor_.SetDataLostHandler(nullptr, nullptr);
    return false;
  }
  const TDataLostEvent* event = &Event;
  cursor_.SetDataLostHandler(&sender_, [event, sender = &sender_](
                                           TObject*, TDataCursor&, uint8_t Kind,
                                           const std::string& Name, bool& MayContinue,
                                           bool& StopAsking) {
    // The event may have been unassigned since registration; both flags then keep the values the
    // cursor passed in.
    if (!*event) return;
    // The last known cause is 4, so a kind such as 7 is reported as dlUnknown instead of being
    // cast to a value outside the enumeration.
    const auto cause = Kind <= dlFieldConversion ? static_cast<TDataLossCause>(Kind) : dlUnknown;
    (*event)(sender, cause, Name, MayContinue, StopAsking);
  });
  return true;
}

}  // namespace tablestore
