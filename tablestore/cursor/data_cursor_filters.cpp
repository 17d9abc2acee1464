// TDataCursor: filters. Adding, dropping, activating and deactivating them; compiling a filter's
// text (parse, verify, normalise, prepare); evaluating the active filters into their bitmaps and
// intersecting them with the range into the result that navigation follows; the record-by-record
// evaluation; the bitmaps following single record changes; and Locate through a temporary filter.
//
// A cursor of a remote session compiles a filter's text here, keeps the filter for its callback,
// flags and the server's handle, and has the server add, activate, deactivate and drop it there;
// the server evaluates it and asks this cursor about each record for a callback filter.
//
// Free record slots never pass: every bitmap a filter produces holds live records only, and the
// result without any active filter is every slot but those on the deleted-record chain.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/field_comparisons.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/reentry_guard.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Handed to both the parser and the verifier, so that an error from either step carries the same
// context.
constexpr const char* kFilterContext = "filter expression";

}  // namespace

// ---- TFilter
// -----------------------------------------------------------------------------------------

TFilter::TFilter(TDataCursor& Cursor, TObject* CallbackData, TFilterCallback Callback,
                 TExpToken* Expression, const TFilterOptions& Options)
    : cursor_(Cursor),
      callbackData_(CallbackData),
      callback_(std::move(Callback)),
      expression_(callback_ ? nullptr : Expression),
      owns_(Options.Owns),
      afterOthers_(Options.AfterOthers),
      estimates_(Options.Estimates),
      threshold_(Options.Threshold) {
  // A remote cursor's filters keep a null bitmap_, since the server evaluates them. Code that
  // dereferences bitmap_ must therefore run for local cursors only.
  if (!Cursor.IsRemote()) bitmap_ = DataEngine()->AllocBitmap();
}

// Frees the expression only when the filter owns it; a borrowed tree stays with the caller. The
// engine is asked for again here and may be gone by now, in which case there is nothing left to
// give the bitmap back to.
TFilter::~TFilter() {
  if (owns_) FreeExpression(expression_);
  if (bitmap_) {
    if (TDataEngine* engine = DataEngine()) engine->FreeBitmap(bitmap_);
  }
}

// Replaces the tree and frees the old one if it was owned. The bitmap is not touched, so it still
// answers for the old expression until EvaluateFilter runs, as SetFilterExpression does right
// afterwards.
void TFilter::SetExpression(TExpToken* Tree) {
  // The same tree again (its constants changed in place) stays.
  if (owns_ && Tree != expression_) FreeExpression(expression_);
  expression_ = Tree;
  // The level belongs to the previous tree. It is reset first, so that a null expression or a
  // remote cursor is left with no level instead of a stale one.
  level_ = kFilterLevelNone;
  if (expression_ != nullptr && !cursor_.IsRemote()) {
    level_ = cursor_.AnalyzeFilterExpression(expression_, false, false);
  }
}

// ---- Compiling a filter's text
// -------------------------------------------------------------------------

TExpToken* TDataCursor::ParseFilterExpression(const std::string& Text) {
  TExpressionParser parser(this);
  parser.ErrorCode = STORE_INVALIDFILTER;
  parser.DatabaseName = database_.GetDatabaseName();
  parser.TableName = tableName_;
  parser.Context = kFilterContext;
  parser.SetExpression(Text, 1, 1);
  parser.NextToken();
  TExpressionHolder tree(parser.ParseExpression(kParsePredicates));
  // The whole text is the filter: a word left over after a complete expression would otherwise
  // be dropped, and the filter would test less than its text says.
  if (!parser.TokenIs(kTokenEnd)) parser.RaiseInvalidExpression(false);
  return tree.Release();
}

// Resolves the tree's columns through ResolveFilterColumn and then checks the type of the root. An
// expression such as "Price + 1" may verify as a number, but it gives no yes or no for a record,
// so it is refused with the source position found in the tree.
void TDataCursor::VerifyFilterExpression(TExpToken* Tree) {
  TExpressionVerifier verifier(this);
  verifier.ErrorCode = STORE_INVALIDFILTER;
  verifier.DatabaseName = database_.GetDatabaseName();
  verifier.TableName = tableName_;
  verifier.Context = kFilterContext;
  verifier.SetColumnResolver(this, &ResolveFilterColumn);
  verifier.Verify(Tree, true, true);
  if (Tree->DataType != kTypeBoolean) {
    const TExpToken* at = LastSourcePosition(Tree);
    RaiseExpressionError(STORE_INVALIDFILTER, database_.GetDatabaseName(), tableName_,
                         "filter expression must be a boolean expression", at->SourceLine,
                         at->SourceColumn);
  }
}

// Called back by the verifier with the cursor as an untyped pointer. False means that the table
// has no such column; a field numbered 0 counts as unknown too. On success the token takes the
// field's number, type, size and scale, and loses its qualifier, since a filter sees one table
// only.
bool TDataCursor::ResolveFilterColumn(void* Cursor, TExpToken* Token) {
  const auto& cursor = *static_cast<const TDataCursor*>(Cursor);
  const FieldDescriptor* field = cursor.TableFieldDefByName(Token->ColumnName);
  if (field == nullptr || field->FieldNumber() == 0) return false;
  Token->FieldNo = field->FieldNumber();
  Token->Qualifier.clear();
  Token->DataType = field->FieldType();
  Token->SubType = field->SubType();
  Token->SetDataSize(field->DataSize());
  Token->Scale = field->Scale();
  return true;
}

void TDataCursor::NormalizeComparisons(TExpToken* Node) {
  if (Node == nullptr) return;
  if (Node->Kind == kKindUnary) return NormalizeComparisons(Node->Left);
  if (Node->Kind == kKindBinary && Node->Code >= kOpEqual && Node->Code <= kOpLessEqual &&
      !ContainsColumnReference(Node->Left) && ContainsColumnReference(Node->Right)) {
    ReverseComparison(Node);
  }
}

// Supplies a column's value during preparation and evaluation. The token is linked to this cursor
// only if it has no source yet, so an existing link is kept.
void TDataCursor::ResolveFilterValue(void* Data, const void* Record, TExpToken* Result) {
  auto& cursor = *static_cast<TDataCursor*>(Data);
  if (Result->SourceLink == nullptr) Result->SourceLink = &cursor.sourceLink_;
  ResolveColumn(Data, Record, Result);
}

// ---- Adding and dropping
// -------------------------------------------------------------------------------

TFilter* TDataCursor::AddFilter(TObject* CallbackData, const std::string& Text,
                                const TFilterOptions& Options, TFilterCallback Callback,
                                TExpToken* Tree) {
  // A tree given to own is the filter's from here on: freed with the filter, or here when the
  // call fails.
  TExpressionHolder owned(Options.Owns ? Tree : nullptr);
  RequireOpen();
  if (static_cast<int32_t>(filters_.size()) >= kMaxCursorFilters) {
    RaiseError(STORE_INTERNALLIMIT, {}, {},
               "Too many filters defined for the table '" + tableName_ + "'");
  }
  TFilterOptions options = Options;
  TExpToken* expression = Tree;
  if (expression == nullptr && !Text.empty()) {
    TExpressionHolder parsed(ParseFilterExpression(Text));
    VerifyFilterExpression(parsed.Get());
    NormalizeComparisons(parsed.Get());
    // The prepared tree gets a holder of its own, while the parsed one is still freed by its
    // holder at the end of this block. As the prepared tree was made here, the filter must own it
    // whatever the caller's options say, hence the changed copy of the options.
    owned.Reset(PrepareExpression(parsed.Get(), this, &ResolveFilterValue, localeId_,
                                  Options.CaseInsensitive, Options.NoPartialCompare));
    expression = owned.Get();
    options.Owns = true;
  }
  if (expression == nullptr && !Callback) {
    RaiseError(STORE_INVALIDFILTER, {}, {}, "invalid filter specified");
  }
  if (Callback) {
    // A callback filter keeps no expression.
    expression = nullptr;
  }
  auto filter =
      std::make_unique<TFilter>(*this, CallbackData, std::move(Callback), expression, options);
  // Ownership passes only once the filter exists. Releasing earlier would leak the tree if the
  // construction threw; not releasing at all would free it twice, here and in the filter's
  // destructor.
  if (expression != nullptr && options.Owns) owned.Release();
  if (IsRemote()) {
    TFilter* added = InsertFilter(std::move(filter));
    try {
      AddRemoteFilter(*added);
    } catch (...) {
      // The server has no such filter: neither has this cursor.
      filters_.erase(FindFilter(added));
      throw;
    }
    return added;
  }
  // Analysis and ordering come before the insertion, so an error in either leaves the cursor's
  // filter list as it was, and the unique_ptr destroys the new filter.
  if (!filter->IsCallback()) {
    const bool thresholdMode = options.Threshold && sqlSource_ && !liveResult_;
    filter->level_ = AnalyzeFilterExpression(filter->expression_, options.Estimates, thresholdMode);
    OrderConjunctions(filter->expression_);
  }
  return InsertFilter(std::move(filter));
}

// Writes the request's values in the order the server reads them: the expression stream with its
// size and ownership flag for an expression filter only, then the three option flags. The reply is
// the handle, followed by a level for an expression filter only. The filter's own handle and level
// are set after both have been checked.
void TDataCursor::AddRemoteFilter(TFilter& Filter) {
  const bool callback = Filter.IsCallback();
  // The handle the server answered with, once read.
  int32_t handle = 0;
  try {
    TRemoteCursorCall call(*this, callback ? REQUEST_ADDCALLBACKFILTER : REQUEST_ADDEXPRFILTER);
    TFrameWriter& params = call.Params();
    if (!callback) {
      std::vector<uint8_t> stream;
      const int32_t size = ExpressionToBuffer(Filter.expression_, stream);
      params.WriteValue<int32_t>(size);
      params.WriteParam(stream.data(), size);
      params.WriteValue<uint8_t>(Filter.owns_ ? 1 : 0);
    }
    params.WriteValue<uint8_t>(Filter.afterOthers_ ? 1 : 0);
    params.WriteValue<uint8_t>(Filter.threshold_ ? 1 : 0);
    params.WriteValue<uint8_t>(Filter.estimates_ ? 1 : 0);
    TFrameReader& reply = call.Send();
    handle = reply.ReadValue<int32_t>();
    uint8_t level = kFilterLevelNone;
    if (!callback) level = reply.ReadValue<uint8_t>();
    // A handle must be positive, because 0 is what ActivateFilter, DeactivateFilter and DropFilter
    // send to mean all filters.
    if (handle <= 0 || level > kFilterLevelFull) RaiseBrokenReply();
    Filter.remoteHandle_ = handle;
    Filter.level_ = level;
  } catch (...) {
    // A refused reply may still name the filter the server added: it is dropped there again.
    if (handle > 0) Quietly([&] { RemoteFilterChange(REQUEST_DROPFILTER, handle); });
    throw;
  }
}

// Shared by activating, deactivating and dropping on the server. The cursor's position goes out
// before the handle, and the reply ends with the cursor state, which has to be read last. The
// elapsed time precedes it only for an activation and only from servers of at least
// kFilterTimeVersion; reading it in other cases would take bytes of the state for a time.
void TDataCursor::RemoteFilterChange(uint16_t Code, int32_t Handle) {
  TRemoteCursorCall call(*this, Code);
  call.WritePosition();
  call.Params().WriteValue<int32_t>(Handle);
  TFrameReader& reply = call.Send();
  if (Code == REQUEST_ACTIVATEFILTER &&
      database_.Session().GetServerVersion().Raw() >= kFilterTimeVersion) {
    const double seconds = reply.ReadValue<double>();
    // A time that is no number of seconds is none.
    lastFilterTime_ = seconds >= 0 ? seconds : 0;
  }
  ReadRemoteState();
}

// Keeps the filters marked afterOthers_ behind the unmarked ones, which EvaluateFilterBitmap
// relies on when it narrows by the filters in front. With A, B, C in the list and B and C marked,
// an unmarked D goes between A and B, while a marked D goes to the end.
TFilter* TDataCursor::InsertFilter(std::unique_ptr<TFilter> Filter) {
  TFilter* added = Filter.get();
  auto place = filters_.end();
  if (!Filter->afterOthers_) {
    place = std::find_if(filters_.begin(), filters_.end(),
                         [](const std::unique_ptr<TFilter>& Each) { return Each->afterOthers_; });
  }
  filters_.insert(place, std::move(Filter));
  return added;
}

// Compares addresses and does not look into the filter, so a pointer that is no longer in the list
// can be passed to find that out.
std::vector<std::unique_ptr<TFilter>>::iterator TDataCursor::FindFilter(const TFilter* Filter) {
  return std::find_if(
      filters_.begin(), filters_.end(),
      [Filter](const std::unique_ptr<TFilter>& Each) { return Each.get() == Filter; });
}

// A null Filter drops all of them. SkipRequest matters for a remote cursor only: the filter
// disappears here without the server being told. An unknown filter raises an error, but only after
// the filtered flag has been brought up to date.
void TDataCursor::DropFilter(TFilter* Filter, bool SkipRequest) {
  RequireOpen();
  bool known = true;
  int32_t handle = 0;
  if (Filter == nullptr) {
    filters_.clear();
  } else {
    auto found = FindFilter(Filter);
    known = found != filters_.end();
    if (known) {
      // The handle has to be copied before the erase, which destroys the filter. From then on the
      // caller's pointer must not be used.
      handle = Filter->remoteHandle_;
      filters_.erase(found);
    }
  }
  UpdateFilteredFlag();
  if (!known) RaiseError(STORE_NOSUCHFILTER, {}, {}, NoSuchFilterText());
  if (IsRemote()) {
    if (!SkipRequest) RemoteFilterChange(REQUEST_DROPFILTER, handle);
    return;
  }
  Synchronized([this] { ApplyFilterResult(); });
}

// Applies Activate or Deactivate to one filter, or to each of them when Filter is null, and
// refreshes the filtered flag. It changes flags only; evaluating and combining the bitmaps is left
// to the caller.
void TDataCursor::ChangeFilters(TFilter* Filter, void (TFilter::*Change)()) {
  bool known = true;
  if (Filter == nullptr) {
    for (const std::unique_ptr<TFilter>& each : filters_) (each.get()->*Change)();
  } else {
    known = FindFilter(Filter) != filters_.end();
    if (known) (Filter->*Change)();
  }
  UpdateFilteredFlag();
  if (!known) RaiseError(STORE_NOSUCHFILTER, {}, {}, NoSuchFilterText());
}

// The order matters: the bitmaps are intersected first, then the key list is built, and the
// position is settled last, against the new result.
void TDataCursor::ApplyFilterResult() {
  CombineFilterBitmaps();
  BuildKeyList();
  Reposition();
}

void TDataCursor::ActivateFilter(TFilter* Filter) {
  RequireOpen();
  ChangeFilters(Filter, &TFilter::Activate);
  if (IsRemote()) {
    return RemoteFilterChange(REQUEST_ACTIVATEFILTER,
                              Filter != nullptr ? Filter->remoteHandle_ : 0);
  }
  // The activation flags are set by now, and they must be, since the evaluation skips inactive
  // filters. The time measured covers the evaluation only, not the combining, the key list or the
  // repositioning.
  Synchronized([&] {
    const auto started = std::chrono::steady_clock::now();
    if (Filter == nullptr) {
      EvaluateAllFilters();
    } else {
      EvaluateFilter(*Filter);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    lastFilterTime_ = std::chrono::duration<double>(elapsed).count();
    ApplyFilterResult();
  });
}

void TDataCursor::DeactivateFilter(TFilter* Filter) {
  RequireOpen();
  ChangeFilters(Filter, &TFilter::Deactivate);
  if (IsRemote()) {
    return RemoteFilterChange(REQUEST_DEACTIVATEFILTER,
                              Filter != nullptr ? Filter->remoteHandle_ : 0);
  }
  Synchronized([this] { ApplyFilterResult(); });
}

// For local cursors only. Both checks come before the tree is handed over, so when one of them
// raises, the filter still has its old expression and has not taken the new one.
void TDataCursor::SetFilterExpression(TExpToken* Tree, TFilter& Filter) {
  RequireOpen();
  if (FindFilter(&Filter) == filters_.end()) {
    RaiseError(STORE_NOSUCHFILTER, {}, {}, NoSuchFilterText());
  }
  if (IsRemote()) RaiseRemote();
  Synchronized([&] {
    Filter.SetExpression(Tree);
    EvaluateFilter(Filter);
    ApplyFilterResult();
  });
}

std::string TDataCursor::NoSuchFilterText() const {
  return "Invalid filter handle specified for the table '" + tableName_ + "'";
}

// The flag is also set without any active filter when no index is active. CombineFilterBitmaps
// then still builds a result, in which the free slots are cleared.
void TDataCursor::UpdateFilteredFlag() {
  filtered_ = activeIndex_ == kNoActiveIndex ||
              std::any_of(filters_.begin(), filters_.end(),
                          [](const std::unique_ptr<TFilter>& Each) { return Each->Active(); });
}

// ---- Evaluation
// --------------------------------------------------------------------------------------

void TDataCursor::EvaluateFilter(TFilter& Filter) {
  if (evaluatingFilters_ || calculatingRange_ || !Filter.Active()) return;
  TReentryGuard guard(evaluatingFilters_);
  // A restart means that a record could not be read consistently. The slot count is then read
  // again and both range and filter bitmaps are rebuilt from the start, so no bits of the broken
  // pass remain.
  for (;;) {
    const int32_t slots = table_->GetDataFile()->LastUnit();
    if (slots == 0) return;
    filterResult_->SetSize(slots);
    bool restart = false;
    BuildRangeBitmap(restart);
    if (!restart) EvaluateFilterBitmap(Filter, restart);
    if (!restart) return;
  }
}

void TDataCursor::EvaluateAllFilters() {
  if (evaluatingFilters_ || calculatingRange_ || !filtered_) return;
  TReentryGuard guard(evaluatingFilters_);
  for (;;) {
    const int32_t slots = table_->GetDataFile()->LastUnit();
    if (slots == 0) return;
    filterResult_->SetSize(slots);
    bool restart = false;
    BuildRangeBitmap(restart);
    // List order counts: a filter marked afterOthers_ starts from the bitmaps of the active ones
    // in front of it, which this loop has just filled. After a restart all of them are evaluated
    // again.
    for (const std::unique_ptr<TFilter>& filter : filters_) {
      if (restart) break;
      if (filter->Active()) EvaluateFilterBitmap(*filter, restart);
    }
    if (!restart) return;
  }
}

void TDataCursor::EvaluateFilterBitmap(TFilter& Filter, bool& Restart) {
  TRecordsBitmap& bitmap = *Filter.bitmap_;
  if (rangeActive_) {
    bitmap.Assign(*workBitmap_);
  } else {
    bitmap.SetSize(filterResult_->Size());
    bitmap.SetAll();
  }
  // A filter that runs after the others starts with only the records they let through, so a scan
  // reads fewer of them. If the filters in front leave 40 of 10000 slots set, a callback is asked
  // at most 40 times. A filter of full level skips this narrowing.
  if (Filter.level_ != kFilterLevelFull && Filter.afterOthers_) {
    for (const std::unique_ptr<TFilter>& other : filters_) {
      if (other.get() == &Filter) break;
      if (other->Active()) bitmap.AndWith(*other->bitmap_);
    }
  }
  if (Filter.IsCallback()) {
    Filter.level_ = kFilterLevelNone;
    ScanRecords(bitmap, nullptr, Restart, &Filter, kOpAnd);
  } else {
    EvaluateNode(bitmap, Filter.expression_, Restart, kOpAnd);
  }
}

// Fills workBitmap_ with the records whose keys lie between rangeStart_ and rangeEnd_. Without an
// active range, or with an index slot above kTextIndexSlot, it leaves both the bitmap and Restart
// alone.
void TDataCursor::BuildRangeBitmap(bool& Restart) {
  if (!rangeActive_ || activeIndex_ > kTextIndexSlot) return;
  workBitmap_->SetSize(filterResult_->Size());
  ScanKeyRange(rangeStart_.data(), rangeEnd_.data(), Restart, *workBitmap_);
}

// Intersects the range and the active filters' bitmaps into filterResult_ and counts the records
// left. The filters are not evaluated here, so their bitmaps must be current. During an evaluation
// it does nothing, as the bitmaps are then half built.
void TDataCursor::CombineFilterBitmaps() {
  if (evaluatingFilters_ || calculatingRange_ || !filtered_ || table_ == nullptr) return;
  const int32_t slots = table_->GetDataFile()->LastUnit();
  if (slots == 0) {
    filterResult_->SetSize(0);
    filteredCount_ = 0;
    return;
  }
  bool anyActive = false;
  if (rangeActive_ && activeIndex_ <= kTextIndexSlot) {
    // The range bitmap holds the records of index entries: live records only.
    if (workBitmap_->Size() != slots) {
      bool restart = false;
      filterResult_->SetSize(slots);
      do {
        restart = false;
        BuildRangeBitmap(restart);
      } while (restart);
    }
    filterResult_->Assign(*workBitmap_);
    anyActive = true;
  } else {
    filterResult_->SetSize(slots);
    filterResult_->SetAll();
  }
  for (const std::unique_ptr<TFilter>& filter : filters_) {
    if (!filter->Active()) continue;
    filterResult_->AndWith(*filter->bitmap_);
    anyActive = true;
  }
  // With 10 slots of which 3 and 7 are free, all ten bits were set above; clearing these two
  // leaves a count of 8. With a range or an active filter the step is not needed, because those
  // bitmaps hold live records only.
  if (!anyActive) {
    // Without a range or an active filter every slot is a record but the free ones.
    for (const int32_t slot : FreeRecordSlots()) filterResult_->ClearBit(slot);
  }
  filteredCount_ = filterResult_->CountSet();
}

// ---- Record by record
// --------------------------------------------------------------------------------

TDataCursor::TSlotRead TDataCursor::ReadFilterSlot(int32_t Slot) {
  TDataFile& file = *table_->GetDataFile();
  if (Slot < 1 || Slot > file.LastUnit()) file.RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  if (!file.GetBuffer(this, 0, Slot, false, kReadAheadNone, buffer)) return TSlotRead::Changed;
  auto* record = static_cast<TRecord*>(buffer);
  const bool deleted = record->GetDeleted();
  if (!deleted) {
    // A unit may be shorter than the current record layout. With 100 bytes stored and a
    // recordSize_ of 120, bytes 100 to 119 become zero instead of keeping values from the record
    // read before.
    const auto size = static_cast<size_t>(std::min(buffer->DataSize(), recordSize_));
    filterRecord_.resize(static_cast<size_t>(recordSize_));
    std::memcpy(filterRecord_.data(), buffer->Data(), size);
    std::fill(filterRecord_.begin() + static_cast<std::ptrdiff_t>(size), filterRecord_.end(), 0);
  }
  file.ReleaseBuffer(buffer);
  if (deleted) return TSlotRead::Free;
  EvaluateComputedFields(filterRecord_.data());
  return TSlotRead::Live;
}

// Tests a record in the cache without copying it, which suits only expressions that need no
// computed fields. Passed is not written for Changed or Free, so the caller must start it as
// false.
TDataCursor::TSlotRead TDataCursor::TestCachedSlot(int32_t Slot, const TExpToken* Expression,
                                                   const TFieldComparisons* Comparisons,
                                                   bool& Passed) {
  TDataFile& file = *table_->GetDataFile();
  if (Slot < 1 || Slot > file.LastUnit()) file.RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  if (!file.GetBuffer(this, 0, Slot, false, kReadAheadNone, buffer)) return TSlotRead::Changed;
  // A shorter unit (a restructured table) is read through a copy padded with zeros.
  if (buffer->DataSize() < recordSize_) {
    file.ReleaseBuffer(buffer);
    const TSlotRead read = ReadFilterSlot(Slot);
    Passed = read == TSlotRead::Live && TestRecord(filterRecord_.data(), Slot, nullptr, Expression);
    return read;
  }
  if (static_cast<TRecord*>(buffer)->GetDeleted()) {
    file.ReleaseBuffer(buffer);
    return TSlotRead::Free;
  }
  // The unit stays pinned while the expression reads it.
  try {
    Passed = Comparisons != nullptr ? Comparisons->Holds(buffer->Data())
                                    : TestRecord(buffer->Data(), Slot, nullptr, Expression);
  } catch (...) {
    file.ReleaseBuffer(buffer);
    throw;
  }
  file.ReleaseBuffer(buffer);
  return TSlotRead::Live;
}

// Clears the bit of each tested record that fails and leaves the others set. When Restart comes
// back true the bitmap is only partly tested and must not be used. Clearing during the walk does
// no harm, as the bit cleared is the current one and the search only moves forward.
void TDataCursor::ScanRecords(TRecordsBitmap& Bitmap, const TExpToken* Expression, bool& Restart,
                              const TFilter* CallbackFilter, uint8_t Context) {
  const int32_t last = std::min(Bitmap.Size(), table_->GetDataFile()->LastUnit());
  // Under AND a bit already cleared cannot come back, so only the set ones are tested: with bits 2
  // and 5 set, two records. In any other context a cleared record may still pass, so all slots
  // have to be looked at.
  if (Context != kOpAnd) Bitmap.SetAll();
  // An expression over stored fields only reads each record where the cache holds it.
  const bool inPlace = Expression != nullptr && !hasComputedFields_;
  // A conjunction of plain comparisons of stored fields is tested without the evaluator.
  TFieldComparisons comparisons;
  const bool compiled = inPlace && comparisons.Compile(
                                       Expression,
                                       [this](int32_t Number) -> const FieldDescriptor* {
                                         const TCursorField* field = FindField(Number);
                                         return field == nullptr ? nullptr : &field->Def;
                                       },
                                       recordSize_);
  TDataFile& file = *table_->GetDataFile();
  // What a cached record's test reads of it: its status in the header and the compared fields.
  const int32_t bytesRead =
      std::max(comparisons.BytesRead(), static_cast<int32_t>(kRecordStatusOffset) + 1);
  int32_t slot = 0;
  // Most slots of a scan are still set: the next one is looked at before the search.
  const auto nextSet = [&Bitmap](int32_t& Slot) {
    if (Bitmap.IsSet(Slot + 1)) {
      ++Slot;
      return true;
    }
    return Bitmap.FindNext(Slot, 1);
  };
  while (nextSet(slot) && slot <= last) {
    if (compiled) {
      // The comparisons only read the record's bytes: a cached record is tested where it lies,
      // without a hold on it or a move in the cache's order.
      file.PrefetchAhead(slot, bytesRead);
      const TBuffer* cached = file.PeekBuffer(slot);
      // A record that is not cached, or is shorter than the layout, falls through to
      // TestCachedSlot, which loads it or pads it.
      if (cached != nullptr && cached->DataSize() >= recordSize_) {
        if (static_cast<const TRecord*>(cached)->GetDeleted() ||
            !comparisons.Holds(cached->Data())) {
          Bitmap.ClearBit(slot);
        }
        continue;
      }
    }
    if (inPlace) {
      bool passed = false;
      switch (TestCachedSlot(slot, Expression, compiled ? &comparisons : nullptr, passed)) {
        case TSlotRead::Changed:
          Restart = true;
          return;
        case TSlotRead::Free:
        case TSlotRead::Live:
          if (!passed) Bitmap.ClearBit(slot);
          break;
      }
      continue;
    }
    switch (ReadFilterSlot(slot)) {
      case TSlotRead::Changed:
        Restart = true;
        return;
      case TSlotRead::Free:
        Bitmap.ClearBit(slot);
        break;
      case TSlotRead::Live:
        if (!TestRecord(filterRecord_.data(), slot, CallbackFilter, Expression)) {
          Bitmap.ClearBit(slot);
        }
        break;
    }
  }
  // Slots the data file does not hold are no records.
  for (int32_t beyond = last + 1; beyond <= Bitmap.Size(); ++beyond) Bitmap.ClearBit(beyond);
}

// The expression decides if there is one, otherwise the callback; with neither, the record passes.
// A null result counts as not passed, so a condition whose outcome is unknown keeps the record
// out.
bool TDataCursor::TestRecord(const uint8_t* Record, int32_t RecordNo, const TFilter* CallbackFilter,
                             const TExpToken* Expression) {
  if (Expression != nullptr) {
    const TPoolToken result = EvaluateExpression(Expression, Record, this, &ResolveFilterValue,
                                                 localeId_, evaluationTokens_);
    if (result->IsNull != 0 || result->DataType != kTypeBoolean) return false;
    // A boolean value takes two bytes, matching the data size of 2 given to the condition tokens
    // in LocateByFilter.
    uint16_t value = 0;
    std::memcpy(&value, result->Value(), sizeof(value));
    return NormalizeBoolean(value) != 0;
  }
  if (CallbackFilter != nullptr) {
    return CallbackFilter->callback_(CallbackFilter->callbackData_, *this, Record, RecordNo);
  }
  return true;
}

// For bitmaps whose bits were set without reading the records, where free slots may be marked as
// well.
void TDataCursor::RemoveDeletedRecords(TRecordsBitmap& Bitmap) {
  for (const int32_t slot : FreeRecordSlots()) Bitmap.ClearBit(slot);
}

// ---- Single record changes
// ---------------------------------------------------------------------------

void TDataCursor::FilterRecordChanged(int32_t RecordNo, const uint8_t* Record) {
  if (!filtered_ || table_ == nullptr) return;
  const int32_t slots = table_->GetDataFile()->LastUnit();
  if (slots == 0 || RecordNo < 1 || RecordNo > slots) return;
  filterResult_->SetSize(std::max(filterResult_->Size(), slots));
  if (rangeActive_ && activeIndex_ <= kTextIndexSlot) {
    workBitmap_->SetSize(filterResult_->Size());
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(Record, key.data());
    if (InRange(key.data())) {
      workBitmap_->SetBit(RecordNo);
    } else {
      workBitmap_->ClearBit(RecordNo);
    }
  }
  for (const std::unique_ptr<TFilter>& filter : filters_) {
    if (!filter->Active()) continue;
    TRecordsBitmap& bitmap = *filter->bitmap_;
    // A new record may lie beyond the last evaluation: with a bitmap of 10 slots, record 12
    // enlarges it to 12 before its bit is set.
    if (bitmap.Size() < RecordNo) bitmap.SetSize(RecordNo);
    bitmap.SetBit(RecordNo);
    if (!TestRecord(Record, RecordNo, filter->IsCallback() ? filter.get() : nullptr,
                    filter->expression_)) {
      bitmap.ClearBit(RecordNo);
    }
  }
}

void TDataCursor::FilterRecordRemoved(int32_t RecordNo) {
  if (!filtered_ || table_ == nullptr || table_->GetDataFile()->LastUnit() == 0) return;
  if (rangeActive_) workBitmap_->ClearBit(RecordNo);
  for (const std::unique_ptr<TFilter>& filter : filters_) {
    if (filter->Active()) filter->bitmap_->ClearBit(RecordNo);
  }
}

// ---- Locate through a filter
// -------------------------------------------------------------------------

bool TDataCursor::LocateByFilter(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                                 std::span<uint8_t> RecordOut, int32_t PartialLength,
                                 bool CaseInsensitive, const uint8_t* Values) {
  // The position has to be saved before the temporary filter is activated, since activating it
  // repositions the cursor.
  const std::vector<uint8_t> bookmark = CurrentBookmark();
  const bool wasBof = pos_.Bof;
  const bool wasEof = pos_.Eof;
  TExpressionHolder tree;
  for (int32_t i = 0; i < FieldCount; ++i) {
    const FieldDescriptor& field = GetTableFieldDef(FieldNumbers[static_cast<size_t>(i)]);
    TExpressionHolder condition(AllocPoolToken());
    condition->Kind = kKindCompare;
    condition->Code = kOpEqual;
    condition->Text = "=";
    condition->DataType = kTypeBoolean;
    condition->SetDataSize(2);
    condition->CaseInsensitive = CaseInsensitive ? 1 : 0;
    // Only the last field can match by prefix, and only if it is a string: with a PartialLength of
    // 3 its comparison is limited to 3 characters, while the fields before it must match in full.
    if (i == FieldCount - 1 && field.FieldType() == kFieldTypeString && PartialLength > 0) {
      condition->PrefixLength = PartialLength;
    }
    TExpToken* column = AllocPoolToken();
    condition->Left = column;
    column->Parent = condition.Get();
    column->Kind = kKindColumn;
    column->Text = field.Name();
    column->ColumnName = field.Name();
    ResolveFilterColumn(this, column);
    column->FieldNo = field.FieldNumber();
    TExpToken* constant = AllocPoolToken();
    condition->Right = constant;
    constant->Parent = condition.Get();
    constant->Kind = kKindConstant;
    // The constant is first resolved as if it were the column, which gives it the field's type and
    // loads the value from Values. Then its field number, name and source link are removed, so
    // that evaluation uses the loaded value and does not read the field again.
    constant->ColumnName = field.Name();
    ResolveFilterColumn(this, constant);
    ResolveFilterValue(this, Values, constant);
    constant->FieldNo = 0;
    constant->ColumnName.clear();
    constant->SourceLink = nullptr;
    if (tree.Get() == nullptr) {
      tree.Reset(condition.Release());
      continue;
    }
    TExpToken* joined = AllocPoolToken();
    joined->Kind = kKindBinary;
    joined->Code = kOpAnd;
    joined->Text = "AND";
    joined->DataType = kTypeBoolean;
    joined->SetDataSize(2);
    joined->Left = tree.Release();
    joined->Left->Parent = joined;
    joined->Right = condition.Release();
    joined->Right->Parent = joined;
    tree.Reset(joined);
  }
  TFilter* filter = AddFilter(
      nullptr, {}, {.Threshold = true, .Estimates = true, .AfterOthers = true}, {}, tree.Release());
  bool found = false;
  try {
    ActivateFilter(filter);
    found = Synchronized([&] {
      if (RecordCount() == 0) return false;
      MoveToFirst();
      pos_.Bof = false;
      pos_.Eof = false;
      ReadCurrent(kReadAheadForward);
      CopyCurrentTo(RecordOut);
      return true;
    });
  } catch (...) {
    // The temporary filter must go on failure too, or it would keep narrowing the cursor after the
    // call.
    DropFilter(filter);
    throw;
  }
  DropFilter(filter);
  if (!found) {
    // The filter is dropped before the old position is restored, as the old record need not pass
    // it. Where the cursor stood before the first or after the last record, the two flags are put
    // back as well, since they are saved apart from the bookmark.
    if (wasBof || wasEof) {
      Synchronized([&] {
        pos_.Bof = wasBof;
        pos_.Eof = wasEof;
        RestorePosition(bookmark);
      });
    } else {
      SetToBookmark(bookmark, true);
    }
  }
  return found;
}

}  // namespace tablestore
