// TFilter: one filter of a cursor, an expression over the record's fields or a callback that the
// cursor's owner answers for each record, with the records bitmap of the records that pass it.
//
// A cursor intersects its range and the bitmaps of its active filters into the result that
// navigation follows. An expression filter is answered through the table's indexes where the
// optimisation pass found that it can (its level), record by record elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/classes.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/storage/lib/records_bitmap.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

class TDataCursor;

// The most filters one cursor holds.
constexpr int32_t kMaxCursorFilters = 64;

// Optimisation levels of a filter and of its expression's nodes: evaluated record by record,
// partly through indexes, wholly through indexes (or column-free, evaluated once).
constexpr uint8_t kFilterLevelNone = 0;
constexpr uint8_t kFilterLevelPartial = 1;
constexpr uint8_t kFilterLevelFull = 2;

// The callback of a callback filter: true when the record (the cursor's record layout, slot
// RecordNo) passes. Data is the filter's callback data, which a database server rebinds to the
// thread serving the client.
using TFilterCallback = std::function<bool(TObject* Data, TDataCursor& Cursor,
                                           const uint8_t* Record, int32_t RecordNo)>;

// How TDataCursor::AddFilter compiles and keeps a filter.
struct TFilterOptions {
  // The expression's "*" endings are not turned into prefix comparisons.
  bool NoPartialCompare = false;
  // String equality tests ignore case.
  bool CaseInsensitive = false;
  // An SQL source that is no live result may refuse index use for conditions that select more
  // than TableFilterScanThreshhold percent of the records.
  bool Threshold = false;
  // Index use is weighed by counts of the matching keys.
  bool Estimates = false;
  // Stays behind every filter without the flag and, unless wholly optimised, tests only the
  // records that pass the filters before it.
  bool AfterOthers = false;
  // A tree given to AddFilter is freed with the filter (a parsed text always is).
  bool Owns = true;
};

// Owned by its cursor's filter list. Not thread-safe: used on the cursor's thread. Bitmaps come
// from the engine's pool and go back to it when the filter is freed. A safe object, so that a
// database server can hand a client its handle and check the handles it gets back.
class TFilter : public TSafeObject {
 public:
  // An expression filter (Callback empty) taking Expression, or a callback filter. The level of
  // an expression filter of a local cursor comes from the cursor's optimisation pass.
  TFilter(TDataCursor& Cursor, TObject* CallbackData, TFilterCallback Callback,
          TExpToken* Expression, const TFilterOptions& Options);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Cursor() const { return cursor_; }
  bool Active() const { return active_; }
  bool IsCallback() const { return static_cast<bool>(callback_); }
  uint8_t Level() const { return level_; }
  bool AfterOthers() const { return afterOthers_; }
  bool Estimates() const { return estimates_; }
  bool Threshold() const { return threshold_; }
  const TExpToken* Expression() const { return expression_; }
  TObject* CallbackData() const { return callbackData_; }
  const TRecordsBitmap& Bitmap() const { return *bitmap_; }
  // A remote cursor's filter: the handle of the server's filter it stands for.
  int32_t RemoteHandle() const { return remoteHandle_; }

  void Activate() { active_ = true; }
  void Deactivate() { active_ = false; }
  // Frees the expression when owned, takes the new one (owned as before) and sets the level
  // from the optimisation pass with estimates and the threshold off. The same tree again, after
  // its owner changed its constants in place, is kept and analysed again.
  void SetExpression(TExpToken* Tree);
  // A database server points the callback at the thread that serves the client now.
  void RebindCallback(TObject* Data) { callbackData_ = Data; }

 private:
  friend class TDataCursor;

  TDataCursor& cursor_;
  TObject* callbackData_;
  TFilterCallback callback_;
  TExpToken* expression_;
  bool owns_;
  bool active_ = false;
  uint8_t level_ = kFilterLevelNone;
  bool afterOthers_;
  bool estimates_;
  bool threshold_;
  int32_t remoteHandle_ = 0;
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace tablestore
