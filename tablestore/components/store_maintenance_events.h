// The events through which a table-store dataset hears of long table operations (verify, repair,
// upgrade, index builds, copy, optimize, alter, import, export, stream load and save): progress
// in whole percents, progress by stage, log lines, and values an alteration cannot carry over.
//
// TReportForwarders puts forwarders to a dataset's events on a cursor for one operation and
// takes them off again. A forwarder calls its event (read when the report comes, so a handler
// set meanwhile is heard) with the dataset as Sender; the operation always goes on, except
// where a data-lost handler clears Continue. Not thread-safe: reports come on the thread that
// runs the operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/classes.h"

namespace tablestore {

class TDataCursor;

// Why an alteration cannot carry a value over: the engine's own numbering.
enum TDataLossCause : uint8_t {
  dlUnknown,
  // The record's key is already in a unique index of the new structure.
  dlKeyViolation,
  // A minimum, maximum or required check of the new structure fails.
  dlValidityCheck,
  // The field is not in the new structure.
  dlFieldDeleted,
  // The value does not convert to the field's new type.
  dlFieldConversion,
};

using TProgressEvent = std::function<void(TObject* Sender, uint16_t PercentDone)>;
using TSteppedProgressEvent =
    std::function<void(TObject* Sender, const std::string& Step, uint16_t PercentDone)>;
using TLogEvent = std::function<void(TObject* Sender, const std::string& LogMessage)>;
// Continue false stops the alteration; StopAsking true asks no more for this operation.
using TDataLostEvent =
    std::function<void(TObject* Sender, TDataLossCause Cause, const std::string& ContextInfo,
                       bool& Continue, bool& StopAsking)>;

// The forwarders of one operation on one cursor. Each registration returns whether its event is
// assigned, which the operation hands to the cursor so that no report nobody hears is made.
// The cursor must outlive this object.
class TReportForwarders {
 public:
  TReportForwarders(TObject& Sender, TDataCursor& Cursor);
  // Every hook of the cursor is cleared.
  ~TReportForwarders();
  TReportForwarders(const TReportForwarders&) = delete;
  TReportForwarders& operator=(const TReportForwarders&) = delete;

  bool Progress(const TProgressEvent& Event);
  bool SteppedProgress(const TSteppedProgressEvent& Event);
  bool Log(const TLogEvent& Event);
  // Registered only while the event is assigned: without a handler the engine decides alone.
  bool DataLost(const TDataLostEvent& Event);

 private:
  TObject& sender_;
  TDataCursor& cursor_;
};

}  // namespace tablestore
