// TDataCursor: filter optimisation. The optimisation pass marks each node of a filter expression
// with how far the table's indexes can answer it (and, on request, how many keys it selects),
// AND chains are reordered so that the cheapest condition runs first, and the evaluation answers
// comparisons of an indexed column with constants by scanning key ranges, testing records one by
// one only where no index serves or reading the remaining records is cheaper.
//
// A key is built only from a constant of the column's own type that the column can hold whole
// (a longer text would be cut and match records it should not), and TEXTSEARCH(...) = TRUE reads
// the words of the full-text index; a text compared under the table's locale, whose order no key
// arithmetic follows, is answered key by key over the stretch of the index that can hold it
// (data_cursor_stretch_scan.cpp); any other condition is tested record by record, which is
// always right. The active index changes only for the duration of a
// node's analysis or evaluation and is restored on every path, as are the pool bitmaps.
#include <algorithm>
#include <cstring>
#include <limits>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/pool_bitmap.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"

namespace tablestore {

namespace {

// Marks a count or cost that was not estimated. CostOf and SumOf pass it on, and UseIndexFor takes
// an index whose cost is unknown.
constexpr int32_t kUnknown = -1;

// A product or sum of estimates, held at the largest int32 instead of overflowing.
int32_t Saturate(int64_t Value) {
  return static_cast<int32_t>(std::min<int64_t>(Value, std::numeric_limits<int32_t>::max()));
}

// A cost is a number of bytes to read: 1000 keys of 20 bytes cost 20000. The product is formed in
// 64 bits so that it can be capped rather than wrap.
int32_t CostOf(int32_t Count, int32_t Size) {
  if (Count < 0 || Size < 0) return kUnknown;
  return Saturate(int64_t{Count} * Size);
}

int32_t SumOf(int32_t A, int32_t B) {
  if (A < 0 || B < 0) return kUnknown;
  return Saturate(int64_t{A} + B);
}

// Relies on the comparison codes lying next to each other from kOpEqual to kOpLessEqual. It looks
// at the code alone, so callers check the node's kind themselves.
bool IsComparison(const TExpToken* Node) {
  return Node->Code >= kOpEqual && Node->Code <= kOpLessEqual;
}

bool IsConstant(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindConstant;
}

// Column types whose key form orders and equates values exactly as the evaluator does.
bool KeyableType(uint8_t Type, uint8_t SubType) {
  switch (Type) {
    case kTypeString:
      return SubType != kSubWideChar;
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- The active index for a node
// ---------------------------------------------------------------------

TDataCursor::TIndexRestore::TIndexRestore(TDataCursor& Cursor)
    : cursor_(Cursor), index_(Cursor.activeIndex_), filtered_(Cursor.filtered_) {}

// filtered_ is put back after the index, so its saved value stands whatever SetActiveIndex does to
// it.
TDataCursor::TIndexRestore::~TIndexRestore() {
  cursor_.SetActiveIndex(index_);
  cursor_.filtered_ = filtered_;
}

// An index serves a column only as its leading field, and the lowest matching slot wins. For a
// text the case handling of the index must match too, unless AnyCase is set. Gives -1 when no
// index fits.
int32_t TDataCursor::IndexSlotForColumn(int16_t FieldNo, bool CaseInsensitive, bool AnyCase) const {
  const FieldDescriptor& field = GetTableFieldDef(FieldNo);
  const bool text = field.FieldType() == kFieldTypeString;
  for (int32_t slot = 0; slot <= table_->GetIndexCount(); ++slot) {
    const IndexDescriptor& index = table_->GetIndexDef(slot);
    if (index.KeySize() == 0 || index.FieldCount() == 0) continue;
    if (index.FieldNumber(0) != FieldNo) continue;
    if (text && !AnyCase && index.CaseInsensitive() != CaseInsensitive) continue;
    return slot;
  }
  return -1;
}

// Leaves the found index active, so the caller must hold a TIndexRestore. On failure the active
// index is untouched.
bool TDataCursor::SelectIndexForColumn(int16_t FieldNo, bool CaseInsensitive, bool AnyCase) {
  const int32_t slot = IndexSlotForColumn(FieldNo, CaseInsensitive, AnyCase);
  if (slot < 0) return false;
  SetActiveIndex(static_cast<uint8_t>(slot));
  return true;
}

// The column a condition compares: a plain column, or the column of UPPER or LOWER when the
// condition is case-insensitive; nil when there is none or its type keys unlike the evaluator.
const TExpToken* TDataCursor::ConditionColumn(const TExpToken* Node, const TExpToken* Operand,
                                              bool& CaseForm) const {
  CaseForm = false;
  const TExpToken* column = nullptr;
  if (Operand != nullptr && Operand->Kind == kKindColumn) {
    column = Operand;
  } else if (Node->CaseInsensitive != 0 && IsCaseFunctionOfColumn(Operand)) {
    column = Operand->GetArgument(0);
    CaseForm = true;
  }
  if (column == nullptr || column->FieldNo == 0) return nullptr;
  const FieldDescriptor* field = nullptr;
  // GetTableFieldDef raises on an unknown number, so an ordinary number is tried with FindField
  // first. A column that is not found means no index here, not an error.
  if (column->FieldNo < 0 || FindField(column->FieldNo) != nullptr) {
    field = &GetTableFieldDef(column->FieldNo);
  }
  if (field == nullptr || !KeyableType(field->FieldType(), field->SubType())) return nullptr;
  return column;
}

// Decides whether a key made from the constant stands for the whole value. A string field with a
// DataSize of 11 has room for 10 characters, so a constant of 11 is refused and its condition goes
// to the record test. A prefix length is held to the same limit.
bool TDataCursor::ConstantFits(const TExpToken* Column, const TExpToken* Constant, uint8_t Code,
                               int32_t PrefixLength) const {
  if (!IsConstant(Constant)) return false;
  // NULL keys only answer = and <> (IS NULL and IS NOT NULL).
  if (Constant->IsNull != 0) return Code == kOpEqual || Code == kOpNotEqual;
  const FieldDescriptor& field = GetTableFieldDef(Column->FieldNo);
  if (Constant->DataType != field.FieldType()) return false;
  // The key is encoded from the constant's bytes at the field's size, so a shorter constant cannot
  // be used.
  if (field.FieldType() != kFieldTypeString) return Constant->DataSize() >= field.DataSize();
  const auto* text = reinterpret_cast<const char*>(Constant->Value());
  const size_t length = strnlen(text, static_cast<size_t>(std::max(Constant->DataSize(), 0)));
  const size_t room = static_cast<size_t>(std::max(field.DataSize() - 1, 0));
  return length <= room && static_cast<size_t>(std::max(PrefixLength, 0)) <= room;
}

// ---- The optimisation pass
// ---------------------------------------------------------------------------

uint8_t TDataCursor::AnalyzeFilterExpression(TExpToken* Node, bool Estimates, bool ThresholdMode) {
  if (Node == nullptr || table_ == nullptr) return kFilterLevelNone;
  // One restore covers the whole tree: the conditions below switch the active index freely as they
  // look for one that serves them.
  TIndexRestore restore(*this);
  return AnalyzeNode(Node, Estimates, ThresholdMode);
}

// Needs the condition's index to be active already, as the cost is taken from its key size.
// Without estimates a condition that has an index is rated full, and Count is ignored.
uint8_t TDataCursor::RateCondition(TExpToken* Node, bool Estimates, bool ThresholdMode,
                                   int32_t Count) {
  if (!Estimates) return kFilterLevelFull;
  Node->EstimatedCount = Count;
  Node->EstimatedCost = CostOf(Count, index_->KeySize());
  if (!ThresholdMode) return kFilterLevelFull;
  // The limit is a percentage of the table's records. With 10000 records and a setting of 30 it is
  // 3000: a count of 3000 is still accepted and 3001 is refused.
  const auto limit = static_cast<int64_t>(int64_t{table_->GetRecordCount()} *
                                          DataEngine()->Settings.TableFilterScanThreshhold / 100);
  if (Count > limit) {
    // Tells a condition refused for its count from one without an index, so that AnalyzeJunction
    // can take the first kind back.
    Node->ThresholdSkipped = 1;
    return kFilterLevelNone;
  }
  return kFilterLevelFull;
}

// Rates the tree from the leaves up, storing the level in each node it visits. A node without
// columns has one answer for the whole table and is rated full at once, with its estimates left
// alone.
uint8_t TDataCursor::AnalyzeNode(TExpToken* Node, bool Estimates, bool ThresholdMode) {
  if (!ContainsColumnReference(Node)) {
    Node->OptimizeLevel = kFilterLevelFull;
    return kFilterLevelFull;
  }
  // Cleared before the children are looked at, so nothing from an earlier pass survives in a node
  // that ends up without an index.
  Node->OptimizeLevel = kFilterLevelNone;
  Node->EstimatedCount = kUnknown;
  Node->EstimatedCost = kUnknown;
  Node->ThresholdSkipped = 0;
  uint8_t level = kFilterLevelNone;
  switch (Node->Kind) {
    case kKindUnary:
      if (Node->Left == nullptr) break;
      // NOT is rated partial at best. Its cost adds the reading of the counted records to the
      // operand's own cost: 100 matches, records of 200 bytes and an operand cost of 2000 give
      // 22000.
      if (Node->Code == kOpNot) {
        if (AnalyzeNode(Node->Left, Estimates, ThresholdMode) != kFilterLevelNone) {
          level = kFilterLevelPartial;
          Node->EstimatedCount = Node->Left->EstimatedCount;
          Node->EstimatedCost = SumOf(CostOf(Node->EstimatedCount, table_->GetRecordSize()),
                                      Node->Left->EstimatedCost);
        }
      } else if (Node->Code == kOpNegate || Node->Code == kOpPlus) {
        level = AnalyzeNode(Node->Left, Estimates, ThresholdMode);
        Node->EstimatedCount = Node->Left->EstimatedCount;
        Node->EstimatedCost = Node->Left->EstimatedCost;
      }
      break;
    case kKindBinary:
      if (Node->Code == kOpAnd || Node->Code == kOpOr) {
        level = AnalyzeJunction(Node, Estimates, ThresholdMode);
      } else if (IsComparison(Node)) {
        level = AnalyzeCondition(Node, Estimates, ThresholdMode);
      }
      break;
    case kKindCompare:
      if (IsComparison(Node)) level = AnalyzeCondition(Node, Estimates, ThresholdMode);
      break;
    case kKindExtended:
      level = AnalyzePredicate(Node, Estimates, ThresholdMode);
      break;
    default:
      break;
  }
  Node->OptimizeLevel = level;
  return level;
}

// Expects the column on the left and the constant on the right. Column and Constant are set even
// when no index serves, so the returned slot, not the pointers, tells the outcome.
int32_t TDataCursor::IndexSlotForCondition(const TExpToken* Node, const TExpToken*& Column,
                                           const TExpToken*& Constant) const {
  bool caseForm = false;
  Column = ConditionColumn(Node, Node->Left, caseForm);
  Constant = Node->Right;
  if (Column == nullptr) return -1;
  const int32_t prefix = Node->Kind == kKindCompare ? Node->PrefixLength : 0;
  if (!ConstantFits(Column, Constant, Node->Code, prefix)) return -1;
  // A case-insensitive index keeps upper-cased keys, whose order is not that of lower case.
  if (caseForm && Node->Left->Code == kFnLower && Node->Code != kOpEqual &&
      Node->Code != kOpNotEqual) {
    return -1;
  }
  // A case-sensitive comparison of a text keeps to an index that keeps case, and the other way
  // round.
  const bool caseInsensitive = caseForm || (Node->Kind == kKindCompare && Node->CaseInsensitive);
  return IndexSlotForColumn(Column->FieldNo, caseInsensitive, false);
}

// The same test, but it also makes the index active for the key building and scans that follow;
// the caller restores it.
bool TDataCursor::IndexForCondition(const TExpToken* Node, const TExpToken*& Column,
                                    const TExpToken*& Constant) {
  const int32_t slot = IndexSlotForCondition(Node, Column, Constant);
  if (slot < 0) return false;
  SetActiveIndex(static_cast<uint8_t>(slot));
  return true;
}

bool TDataCursor::TextSearchCondition(const TExpToken* Node, const TExpToken*& Column,
                                      const TExpToken*& Search) const {
  // Only the bare form, TEXTSEARCH(...) = TRUE as the verifier builds it, reads the index: the
  // index tells which records hold every word, not how another comparison would come out.
  if (Node->Kind != kKindBinary || Node->Code != kOpEqual || !IsTextSearchCall(Node->Left)) {
    return false;
  }
  const TExpToken* truth = Node->Right;
  uint16_t value = 0;
  if (!IsConstant(truth) || truth->IsNull != 0 || truth->DataType != kTypeBoolean) return false;
  // A boolean constant is two bytes wide and is copied out, so its alignment does not matter. A
  // comparison with FALSE is turned away below.
  std::memcpy(&value, truth->Value(), sizeof(value));
  if (NormalizeBoolean(value) == 0) return false;
  // The search text is the first argument and the column the second. Both outputs are to be used
  // only when the result is true.
  Search = Node->Left->GetArgument(0);
  Column = Node->Left->GetArgument(1);
  if (!IsConstant(Search) || Search->IsNull != 0 || Search->DataType != kTypeString) return false;
  return Column != nullptr && Column->Kind == kKindColumn && Column->FieldNo > 0 &&
         TextIndexHasField(Column->FieldNo);
}

uint8_t TDataCursor::AnalyzeCondition(TExpToken* Node, bool Estimates, bool ThresholdMode) {
  const TExpToken* column = nullptr;
  const TExpToken* search = nullptr;
  // A text search is rated full without an estimate. Its cost stays unknown, so UseIndexFor
  // chooses the text index however few candidates remain.
  if (TextSearchCondition(Node, column, search)) return kFilterLevelFull;
  const TExpToken* constant = nullptr;
  // From here the chosen index is active, and both the estimate and the rating read it through
  // index_.
  if (!IndexForCondition(Node, column, constant)) return kFilterLevelNone;
  const int32_t prefix = Node->Kind == kKindCompare ? Node->PrefixLength : 0;
  const bool ignoreCase = Node->Kind == kKindCompare && Node->CaseInsensitive != 0;
  const int32_t count =
      Estimates ? EstimateMatches(Node->Code, column, prefix, constant, ignoreCase) : 0;
  return RateCondition(Node, Estimates, ThresholdMode, count);
}

// Serves IN, NOT IN, BETWEEN and NOT BETWEEN. The whole list has to fit: one item that cannot
// become a key sends the entire predicate to the record test. On success the index is left active.
bool TDataCursor::IndexForPredicate(const TExpToken* Node, const TExpToken*& Column) {
  const bool list = Node->Code == kOpIn || Node->Code == kOpNotIn;
  const bool between = Node->Code == kOpBetween || Node->Code == kOpNotBetween;
  if (!list && !between) return false;
  if (Node->ArgumentCount() < 1 || ListItemCount(*Node) < (between ? 2 : 1)) return false;
  bool caseForm = false;
  Column = ConditionColumn(Node, Node->GetArgument(0), caseForm);
  if (Column == nullptr) return false;
  if (caseForm && between && Node->GetArgument(0)->Code == kFnLower) return false;
  // The code handed to ConstantFits decides about NULL items: kOpEqual and kOpNotEqual let them
  // through, while kOpLess refuses them.
  const uint8_t itemCode = Node->Code == kOpNotIn ? kOpNotEqual : kOpEqual;
  // A BETWEEN bound that is NULL holds for no record: that is left to the evaluator.
  const uint8_t code = list ? itemCode : static_cast<uint8_t>(kOpLess);
  TExpToken scratch;
  const bool fit = VisitListItems(*Node, scratch, [&](const TExpToken* Item) {
    return ConstantFits(Column, Item, code, 0);
  });
  return fit && SelectIndexForColumn(Column->FieldNo, caseForm, false);
}

uint8_t TDataCursor::AnalyzePredicate(TExpToken* Node, bool Estimates, bool ThresholdMode) {
  const TExpToken* column = nullptr;
  if (!IndexForPredicate(Node, column)) return kFilterLevelNone;
  if (!Estimates) return kFilterLevelFull;
  int32_t count = 0;
  if (Node->Code == kOpIn || Node->Code == kOpNotIn) {
    const uint8_t code = Node->Code == kOpIn ? kOpEqual : kOpNotEqual;
    // Starts at the largest value so that the first item replaces it; IndexForPredicate has made
    // sure there is at least one. The smallest count is kept, so items with 5 and 40 matches give
    // 5.
    count = std::numeric_limits<int32_t>::max();
    TExpToken scratch;
    VisitListItems(*Node, scratch, [&](const TExpToken* Item) {
      count = std::min(count, EstimateMatches(code, column, 0, Item));
      return true;
    });
  } else {
    // The two bounds are estimated as separate one-sided conditions and the smaller count is used.
    // If 700 keys reach the lower bound and 400 stay within the upper one, the figure is 400.
    count = std::min(EstimateMatches(kOpGreaterEqual, column, 0, Node->GetArgument(1)),
                     EstimateMatches(kOpLessEqual, column, 0, Node->GetArgument(2)));
  }
  return RateCondition(Node, Estimates, ThresholdMode, count);
}

// Both sides are rated first, then combined: an AND takes the smaller count, an OR the larger, and
// the cost is the sum of both. An unknown figure on either side makes the combined one unknown.
uint8_t TDataCursor::AnalyzeJunction(TExpToken* Node, bool Estimates, bool ThresholdMode) {
  if (Node->Left == nullptr || Node->Right == nullptr) return kFilterLevelNone;
  uint8_t left = AnalyzeNode(Node->Left, Estimates, ThresholdMode);
  uint8_t right = AnalyzeNode(Node->Right, Estimates, ThresholdMode);
  const bool isAnd = Node->Code == kOpAnd;
  const int32_t a = Node->Left->EstimatedCount;
  const int32_t b = Node->Right->EstimatedCount;
  Node->EstimatedCount = a < 0 || b < 0 ? kUnknown : (isAnd ? std::min(a, b) : std::max(a, b));
  Node->EstimatedCost = SumOf(Node->Left->EstimatedCost, Node->Right->EstimatedCost);
  if (ThresholdMode) {
    // A condition refused for selecting too much is used after all when its sibling reads an
    // index anyway.
    const auto raise = [](TExpToken* Other, uint8_t& Level) {
      // Only the level and the mark change. The node keeps its cost, so UseIndexFor can still
      // decline the index when few candidates are left.
      Other->OptimizeLevel = kFilterLevelFull;
      Other->ThresholdSkipped = 0;
      Level = kFilterLevelFull;
    };
    if (left == kFilterLevelFull && right == kFilterLevelNone && Node->Right->ThresholdSkipped) {
      raise(Node->Right, right);
    } else if (right == kFilterLevelFull && left == kFilterLevelNone &&
               Node->Left->ThresholdSkipped) {
      raise(Node->Left, left);
    }
  }
  if (left == kFilterLevelFull && right == kFilterLevelFull) return kFilterLevelFull;
  // An OR gains nothing from one indexed side, since the other would still need the records read.
  // Two partial sides stay partial, and one full with one partial counts as none.
  if (!isAnd) {
    return left == kFilterLevelPartial && right == kFilterLevelPartial ? kFilterLevelPartial
                                                                       : kFilterLevelNone;
  }
  // For an AND one served side is enough to narrow the records. The left side stays in front
  // unless the right one is full; a full right side beside a partial left is moved forward below.
  if (left != kFilterLevelNone && right != kFilterLevelFull) return kFilterLevelPartial;
  if (right != kFilterLevelNone && left != kFilterLevelFull) {
    // The side an index serves goes first.
    SwapOperands(Node);
    return kFilterLevelPartial;
  }
  return kFilterLevelNone;
}

// ---- Estimates
// ---------------------------------------------------------------------------------------

void TDataCursor::ComparisonKeys(uint8_t Code, const TExpToken* Constant, int32_t PrefixLength,
                                 uint8_t* Low, uint8_t* High, bool& Outside) const {
  ComparisonKeysOf(*index_, Code, Constant, PrefixLength, Low, High, Outside);
}

// Turns one comparison into the two ends of a key range on the index's first field. Low goes into
// BuildComparisonRange holding the encoded constant, and both keys come out as the ends of the
// range.
void TDataCursor::ComparisonKeysOf(const TActiveIndex& Index, uint8_t Code,
                                   const TExpToken* Constant, int32_t PrefixLength, uint8_t* Low,
                                   uint8_t* High, bool& Outside) {
  // Keys compare over the key size: only that much is cleared (a join's lookup comes here once
  // for each row of the table that drives it).
  const auto size = static_cast<size_t>(std::clamp(Index.KeySize(), 0, kKeyBufferSize));
  std::memset(Low, 0, size);
  std::memset(High, 0, size);
  const FieldDescriptor& field = *Index.FieldDef(0);
  uint8_t op = Code;
  if (Constant == nullptr || Constant->IsNull != 0) {
    // A NULL constant has no key to encode. Equality becomes a search for null keys and inequality
    // a search for keys that are not null.
    if (op == kOpEqual || op == kOpLike) op = kRangeIsNull;
    if (op == kOpNotEqual || op == kOpNotLike) op = kRangeIsNotNull;
  } else {
    EncodeKeyField(field, Constant->Value(), Low, Index.LocaleId(), Index.CaseInsensitive());
  }
  // Tested on the converted code: <> with a real value wants the keys on both sides of the range,
  // while <> NULL has become an ordinary range and is scanned as one.
  Outside = op == kOpNotEqual;
  Index.BuildComparisonRange(op, field.FieldType(), High, Low, PrefixLength, FieldKeySize(field));
}

// The upper bound comes before the lower one in the parameters. A bound that is null or absent
// leaves its key at zeros. For NOT BETWEEN the keys mark the stretch to leave out.
void TDataCursor::BetweenKeys(uint8_t Code, const TExpToken* Upper, const TExpToken* Lower,
                              uint8_t* Low, uint8_t* High) const {
  std::memset(Low, 0, kKeyBufferSize);
  std::memset(High, 0, kKeyBufferSize);
  const FieldDescriptor& field = *index_->FieldDef(0);
  if (Lower != nullptr && Lower->IsNull == 0) {
    EncodeKeyField(field, Lower->Value(), Low, index_->LocaleId(), index_->CaseInsensitive());
  }
  if (Upper != nullptr && Upper->IsNull == 0) {
    EncodeKeyField(field, Upper->Value(), High, index_->LocaleId(), index_->CaseInsensitive());
  }
  index_->BuildComparisonRange(Code, field.FieldType(), High, Low, 0, FieldKeySize(field));
}

// Counts keys in the active index, which the caller must have chosen. Texts under a locale's order
// are counted by EstimateCollated, as key ranges do not follow that order.
int32_t TDataCursor::EstimateMatches(uint8_t Code, const TExpToken* /*Column*/,
                                     int32_t PrefixLength, const TExpToken* Constant,
                                     bool IgnoreCase) {
  if (CollatedComparison(Constant)) {
    return EstimateCollated(Code, PrefixLength, IgnoreCase, Constant, nullptr);
  }
  std::vector<uint8_t> low(kKeyBufferSize);
  std::vector<uint8_t> high(kKeyBufferSize);
  bool outside = false;
  ComparisonKeys(Code, Constant, PrefixLength, low.data(), high.data(), outside);
  // A restart discards the count and repeats it with the same keys, which the counting functions
  // leave unchanged.
  for (;;) {
    bool restart = false;
    const int32_t count = outside ? CountKeysNotEqual(low.data(), high.data(), restart)
                                  : CountKeysInRange(low.data(), high.data(), restart);
    if (!restart) return count;
  }
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* Low, const uint8_t* High, bool& Restart) {
  // Ends that cross describe an empty range, which is answered without reading the index.
  if (index_->CompareKeys(Low, High, index_->KeySize()) > 0) return 0;
  return CountStretch(TKeyRange(*index_, Low, High), Restart);
}

// Adds the keys before Low to those after High. With one key for each of the values 1 to 10, <> 5
// counts 4 below and 5 above, which makes 9.
int32_t TDataCursor::CountKeysNotEqual(const uint8_t* Low, const uint8_t* High, bool& Restart) {
  const int32_t size = index_->KeySize();
  std::vector<uint8_t> min(kKeyBufferSize, 0);
  std::vector<uint8_t> below(Low, Low + kKeyBufferSize);
  std::vector<uint8_t> above(High, High + kKeyBufferSize);
  std::vector<uint8_t> max(kKeyBufferSize, 0);
  index_->FillMinKey(min.data());
  index_->FillMaxKey(max.data());
  // A range that starts at the smallest key (ends at the largest) has no keys before (after) it.
  int32_t before = 0;
  if (index_->CompareKeys(Low, min.data(), size) > 0) {
    // One step down leaves Low itself out of the lower stretch; the step up below does the same
    // for High.
    index_->DecrementKey(below.data(), size);
    before = CountKeysInRange(min.data(), below.data(), Restart);
    if (Restart) return 0;
  }
  if (index_->CompareKeys(High, max.data(), size) >= 0) return before;
  index_->IncrementKey(above.data(), size);
  // If the second count asks for a restart the sum means nothing, so the caller has to look at
  // Restart before the number.
  return Saturate(int64_t{before} + CountKeysInRange(above.data(), max.data(), Restart));
}

// ---- Scans
// -------------------------------------------------------------------------------------------

void TDataCursor::ScanKeyRange(const uint8_t* Low, const uint8_t* High, bool& Restart,
                               TRecordsBitmap& Bitmap) {
  // The result of a scan replaces what the bitmap held, so an empty range must clear it. Otherwise
  // the candidates passed in, or the matches of an earlier range, would look like matches.
  if (index_->CompareKeys(Low, High, index_->KeySize()) > 0) {
    Bitmap.ClearAll();
    return;
  }
  ScanStretch(TKeyRange(*index_, Low, High), Restart, Bitmap);
}

// Does for records what CountKeysNotEqual does for counts. The lower stretch is scanned straight
// into Bitmap, the upper one into a bitmap of its own that is then added.
void TDataCursor::ScanKeysNotEqual(const uint8_t* Low, const uint8_t* High, bool& Restart,
                                   TRecordsBitmap& Bitmap) {
  const int32_t size = index_->KeySize();
  std::vector<uint8_t> edge(kKeyBufferSize, 0);
  std::vector<uint8_t> bound(Low, Low + kKeyBufferSize);
  // A range that starts at the smallest key (ends at the largest) has no keys before (after) it.
  index_->FillMinKey(edge.data());
  if (index_->CompareKeys(Low, edge.data(), size) > 0) {
    index_->DecrementKey(bound.data(), size);
    ScanKeyRange(edge.data(), bound.data(), Restart, Bitmap);
    if (Restart) return;
  } else {
    // With nothing below the range the bitmap still holds the candidates; they have to go before
    // the upper stretch is added.
    Bitmap.ClearAll();
  }
  index_->FillMaxKey(edge.data());
  if (index_->CompareKeys(High, edge.data(), size) >= 0) return;
  // A scan overwrites its target, so the upper stretch needs a separate bitmap or the lower
  // matches would be lost.
  TPoolBitmap above(Bitmap.Size());
  std::memcpy(bound.data(), High, kKeyBufferSize);
  index_->IncrementKey(bound.data(), size);
  ScanKeyRange(bound.data(), edge.data(), Restart, *above);
  Bitmap.OrWith(*above);
}

// ---- Ordering AND chains
// -----------------------------------------------------------------------------

TExpToken* TDataCursor::CheaperNode(TExpToken* A, TExpToken* B) {
  // Known costs decide, and a tie goes to A, so equal conditions keep their order. If either cost
  // is unknown the levels decide: full before partial, partial before none.
  if (A->EstimatedCost >= 0 && B->EstimatedCost >= 0) {
    return B->EstimatedCost < A->EstimatedCost ? B : A;
  }
  if (A->OptimizeLevel == kFilterLevelNone && B->OptimizeLevel != kFilterLevelNone) return B;
  if (A->OptimizeLevel == kFilterLevelPartial && B->OptimizeLevel == kFilterLevelFull) return B;
  return A;
}

// Walks down nested ANDs and returns the cheapest condition that is not itself an AND, setting the
// parent links and depths on the way. The depth of X must be set by the caller, since each AND
// passes its own depth plus one to its operands.
TExpToken* TDataCursor::CheapestConjunct(TExpToken* Parent, TExpToken* X) {
  if (X->Kind == kKindBinary && X->Code == kOpAnd && X->Left != nullptr && X->Right != nullptr) {
    for (TExpToken* operand : {X->Left, X->Right}) {
      operand->Parent = X;
      operand->AndDepth = X->AndDepth + 1;
    }
    return CheaperNode(CheapestConjunct(X, X->Left), CheapestConjunct(X, X->Right));
  }
  X->Parent = Parent;
  return X;
}

void TDataCursor::OrderConjunctions(TExpToken* Node) {
  if (Node == nullptr) return;
  Node->AndDepth = 1;
  OrderAndChain(Node);
}

// Moves the cheapest condition of a chain to the front and then orders both sides the same way. A
// node that is not an AND ends the recursion, so conditions inside an OR keep their order.
void TDataCursor::OrderAndChain(TExpToken* Node) {
  if (Node->Kind != kKindBinary || Node->Code != kOpAnd || Node->Left == nullptr ||
      Node->Right == nullptr) {
    return;
  }
  Node->Left->AndDepth = Node->AndDepth + 1;
  Node->Right->AndDepth = Node->AndDepth + 1;
  TExpToken* p = CheapestConjunct(Node, Node->Left);
  TExpToken* q = CheapestConjunct(Node, Node->Right);
  TExpToken* cheapest = CheaperNode(p, q);
  if (cheapest == p) {
    // When the cheapest lies deeper on the left, it trades places with the shallower one and the
    // sides are swapped. In (a AND b) AND c with b cheapest, the exchange gives (a AND c) AND b
    // and the swap b AND (a AND c).
    if (q->AndDepth < p->AndDepth) {
      ExchangeTokens(p, q);
      SwapOperands(Node);
    }
  } else if (p->AndDepth < q->AndDepth) {
    // The cheapest lies deeper on the right, so an exchange alone brings it forward: a AND (b AND
    // c) with c cheapest becomes c AND (b AND a).
    ExchangeTokens(p, q);
  } else {
    SwapOperands(Node);
  }
  // The moves above may have changed which subtree is on which side, and the next level compares
  // depths, so they are set again.
  Node->Left->AndDepth = Node->AndDepth + 1;
  Node->Right->AndDepth = Node->AndDepth + 1;
  OrderAndChain(Node->Left);
  OrderAndChain(Node->Right);
}

// ---- Evaluation
// --------------------------------------------------------------------------------------

bool TDataCursor::UseIndexFor(const TExpToken* Node, int32_t Candidates) const {
  if (Node->OptimizeLevel == kFilterLevelNone) return false;
  if (Node->EstimatedCost < 0) return true;
  // Weighs reading the remaining records against reading the index, both in bytes. At a cost of
  // 20000 and records of 200 bytes, 100 candidates still use the index, while 99 are read one by
  // one.
  return int64_t{Candidates} * table_->GetRecordSize() >= Node->EstimatedCost;
}

// Bitmap comes in with the candidates and leaves with the matches, but an index scan may also set
// records that were not candidates, so callers that need the overlap form it themselves. Once
// Restart is set the bitmap has no meaning and the calls unwind. Context is the operator above,
// passed on to ScanRecords.
void TDataCursor::EvaluateNode(TRecordsBitmap& Bitmap, TExpToken* Node, bool& Restart,
                               uint8_t Context) {
  if (Bitmap.Size() == 0 || Restart) return;
  if (!ContainsColumnReference(Node)) {
    // Without a column the answer is the same for the whole table, so it is evaluated once with no
    // record. A null or non-boolean result leaves value at 0 and selects nothing.
    TExpressionHolder result(
        EvaluateExpression(Node, nullptr, this, &ResolveFilterValue, localeId_));
    uint16_t value = 0;
    if (result->IsNull == 0 && result->DataType == kTypeBoolean) {
      std::memcpy(&value, result->Value(), sizeof(value));
    }
    if (NormalizeBoolean(value) == 0) {
      Bitmap.ClearAll();
    } else {
      // Every record, and no free slot: the deleted-record chain is walked, no record read.
      Bitmap.SetAll();
      KeepLiveRecords(Bitmap);
    }
    return;
  }
  const bool usable = UseIndexFor(Node, Bitmap.CountSet());
  if (usable && Node->Kind == kKindUnary && Node->Code == kOpNot && Node->Left != nullptr) {
    TPoolBitmap operand(Bitmap.Size());
    operand->Assign(Bitmap);
    // The operand works on a copy. Inverting its result also sets the bits of deleted records and
    // of numbers past the end of the file, which KeepLiveRecords then removes.
    EvaluateNode(*operand, Node->Left, Restart, kOpNot);
    if (Restart) return;
    Bitmap.Assign(*operand);
    Bitmap.Invert();
    KeepLiveRecords(Bitmap);
    return;
  }
  if (usable && Node->Kind == kKindUnary && (Node->Code == kOpNegate || Node->Code == kOpPlus) &&
      Node->Left != nullptr) {
    TPoolBitmap operand(Bitmap.Size());
    operand->Assign(Bitmap);
    EvaluateNode(*operand, Node->Left, Restart, Context);
    if (!Restart) Bitmap.Assign(*operand);
    return;
  }
  if (usable && Node->Kind == kKindBinary && Node->Code == kOpAnd) {
    // Two ranges on one index are read as a single scan when possible. A true result means the
    // node has been dealt with, even if a restart was asked for.
    if (EvaluateRangeOverlap(Bitmap, Node, Restart)) return;
    TPoolBitmap left(Bitmap.Size());
    left->Assign(Bitmap);
    EvaluateNode(*left, Node->Left, Restart, kOpAnd);
    if (Restart) return;
    // Cuts the left result back to the candidates. The right side then starts from this smaller
    // set, which may make testing the few records left cheaper than its index.
    left->AndWith(Bitmap);
    TPoolBitmap right(Bitmap.Size());
    right->Assign(*left);
    EvaluateNode(*right, Node->Right, Restart, kOpAnd);
    if (Restart) return;
    right->AndWith(*left);
    Bitmap.Assign(*right);
    return;
  }
  // Reached without the cost test on the OR itself: each side makes its own choice between index
  // and records when it is evaluated.
  if (Node->Kind == kKindBinary && Node->Code == kOpOr && Node->OptimizeLevel == kFilterLevelFull) {
    TPoolBitmap left(Bitmap.Size());
    left->Assign(Bitmap);
    EvaluateNode(*left, Node->Left, Restart, kOpOr);
    if (Restart) return;
    TPoolBitmap right(Bitmap.Size());
    right->SetAll();
    EvaluateNode(*right, Node->Right, Restart, kOpOr);
    if (Restart) return;
    right->OrWith(*left);
    Bitmap.Assign(*right);
    return;
  }
  if (usable && (Node->Kind == kKindBinary || Node->Kind == kKindCompare) && IsComparison(Node)) {
    // Must live until the scan is done, as the scans below work on whichever index is active.
    TIndexRestore restore(*this);
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    if (TextSearchCondition(Node, column, constant)) {
      // The words are looked up in the full-text index, so it has to be active before
      // EvaluateTextSearch builds its keys.
      UseIndex(kTextIndexSlot);
      const auto* text = reinterpret_cast<const char*>(constant->Value());
      const std::string search(
          text, strnlen(text, static_cast<size_t>(std::max(constant->DataSize(), 0))));
      EvaluateTextSearch(Bitmap, column->FieldNo, search, column->ColumnName, Restart);
      return;
    }
    if (IndexForCondition(Node, column, constant)) {
      const int32_t prefix = Node->Kind == kKindCompare ? Node->PrefixLength : 0;
      const bool ignoreCase = Node->Kind == kKindCompare && Node->CaseInsensitive != 0;
      EvaluateComparison(Bitmap, Node->Code, Restart, prefix, constant, ignoreCase);
      return;
    }
  }
  if (usable && Node->Kind == kKindExtended) {
    TIndexRestore restore(*this);
    const TExpToken* column = nullptr;
    if (IndexForPredicate(Node, column)) {
      if (Node->Code == kOpBetween || Node->Code == kOpNotBetween) {
        // Argument 1 is the lower bound and argument 2 the upper; EvaluateBetween takes the upper
        // one first.
        EvaluateBetween(Bitmap, Node->Code, Restart, Node->GetArgument(2), Node->GetArgument(1));
        return;
      }
      const bool in = Node->Code == kOpIn;
      TPoolBitmap item(Bitmap.Size());
      TExpToken scratch;
      bool first = true;
      // Each item is scanned into the same spare bitmap. The first result replaces the candidates;
      // after that IN adds and NOT IN intersects, so NOT IN (1, 2) keeps what is neither 1 nor 2.
      // Returning false on a restart ends the walk through the list.
      VisitListItems(*Node, scratch, [&](const TExpToken* Constant) {
        EvaluateComparison(*item, in ? kOpEqual : kOpNotEqual, Restart, 0, Constant);
        if (first) {
          Bitmap.Assign(*item);
        } else if (in) {
          Bitmap.OrWith(*item);
        } else {
          Bitmap.AndWith(*item);
        }
        first = false;
        return !Restart;
      });
      return;
    }
  }
  // Whatever did not return above is tested record by record, including conditions whose index
  // UseIndexFor found dearer than the remaining records.
  ScanRecords(Bitmap, Node, Restart, nullptr, Context);
}

// A record must hold all the words looked up, so each word's matches are intersected with Bitmap.
// The text index has to be active.
void TDataCursor::EvaluateTextSearch(TRecordsBitmap& Bitmap, int16_t FieldNo,
                                     const std::string& Search, const std::string& ColumnName,
                                     bool& Restart) {
  TLocaleStringList words;
  SplitTextWords(ColumnName, true, words, Search);
  std::vector<uint8_t> low(kKeyBufferSize);
  std::vector<uint8_t> high(kKeyBufferSize);
  TPoolBitmap found(Bitmap.Size());
  bool used = false;
  for (int32_t i = 0; i < words.Count() && !Restart; ++i) {
    std::string word = words.Strings(i);
    // A trailing star asks for words that begin with the rest: "data*" looks for the prefix
    // "data". Stop words are skipped only as whole words, since a prefix may also match other
    // words.
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix) word.pop_back();
    if (!prefix && IsStopWord(word)) continue;
    used = true;
    std::fill(low.begin(), low.end(), 0);
    std::fill(high.begin(), high.end(), 0);
    index_->BuildTextKey(FieldNo, word, 0, low.data());
    if (prefix && word.empty()) {
      // A lone "*": every word of the field.
      std::copy(low.begin(), low.end(), high.begin());
      index_->FillKeyLow(low.data(), 1);
      index_->FillKeyHigh(high.data(), 1);
    } else {
      // The length limits the comparison to the prefix, 4 for "data*"; zero asks for the whole
      // word.
      const int32_t length = prefix ? static_cast<int32_t>(word.size()) : 0;
      index_->BuildComparisonRange(kOpEqual, kFieldTypeString, high.data(), low.data(), length,
                                   kTextKeyWordSize + 2);
    }
    ScanKeyRange(low.data(), high.data(), Restart, *found);
    if (!Restart) Bitmap.AndWith(*found);
  }
  // Stop words alone select nothing here, though each record tested alone would pass.
  if (!used) Bitmap.ClearAll();
}

void TDataCursor::EvaluateComparison(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart,
                                     int32_t PrefixLength, const TExpToken* Constant,
                                     bool IgnoreCase) {
  if (CollatedComparison(Constant)) {
    return EvaluateCollated(Bitmap, Code, Restart, PrefixLength, IgnoreCase, Constant, nullptr);
  }
  // ComparisonKeys clears both keys over the key size before it builds them: they need no
  // clearing of their own.
  uint8_t low[kKeyBufferSize];
  uint8_t high[kKeyBufferSize];
  bool outside = false;
  ComparisonKeys(Code, Constant, PrefixLength, low, high, outside);
  if (outside) {
    ScanKeysNotEqual(low, high, Restart, Bitmap);
  } else {
    ScanKeyRange(low, high, Restart, Bitmap);
  }
}

// Reads x >= 10 AND x <= 20 as one stretch of the index instead of two scans. Before it returns
// false it leaves Bitmap alone and restores the index, so the caller can evaluate the sides
// separately.
bool TDataCursor::EvaluateRangeOverlap(TRecordsBitmap& Bitmap, const TExpToken* Node,
                                       bool& Restart) {
  const TExpToken* sides[] = {Node->Left, Node->Right};
  std::vector<uint8_t> low[2];
  std::vector<uint8_t> high[2];
  TIndexRestore restore(*this);
  uint8_t slot = kNoActiveIndex;
  for (size_t i = 0; i < 2; ++i) {
    const TExpToken* side = sides[i];
    if (side == nullptr || side->OptimizeLevel != kFilterLevelFull || !IsComparison(side) ||
        (side->Kind != kKindBinary && side->Kind != kKindCompare)) {
      return false;
    }
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    // Text searches and locale-ordered texts do not come down to one key range, so they go back to
    // the caller.
    if (TextSearchCondition(side, column, constant)) return false;
    if (!IndexForCondition(side, column, constant) || CollatedComparison(constant)) return false;
    // Keys can be compared only within one index, so the second side must have chosen the same
    // slot as the first.
    if (i == 1 && activeIndex_ != slot) return false;
    slot = activeIndex_;
    low[i].resize(kKeyBufferSize);
    high[i].resize(kKeyBufferSize);
    bool outside = false;
    const int32_t prefix = side->Kind == kKindCompare ? side->PrefixLength : 0;
    ComparisonKeys(side->Code, constant, prefix, low[i].data(), high[i].data(), outside);
    // <> keeps the records on both sides of its key, which is no range.
    if (outside) return false;
  }
  const int32_t size = index_->KeySize();
  // The overlap runs from the larger low key to the smaller high key. For x >= 30 AND x <= 20 the
  // ends cross, and ScanKeyRange returns an empty bitmap.
  const uint8_t* from =
      index_->CompareKeys(low[0].data(), low[1].data(), size) >= 0 ? low[0].data() : low[1].data();
  const uint8_t* to = index_->CompareKeys(high[0].data(), high[1].data(), size) <= 0
                          ? high[0].data()
                          : high[1].data();
  TPoolBitmap overlap(Bitmap.Size());
  ScanKeyRange(from, to, Restart, *overlap);
  if (!Restart) Bitmap.AndWith(*overlap);
  return true;
}

// BETWEEN 10 AND 20 scans the stretch between the two keys, and NOT BETWEEN the stretches below 10
// and above 20 with the same keys. Null bounds do not come this far from EvaluateNode, because
// IndexForPredicate refuses them.
void TDataCursor::EvaluateBetween(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart,
                                  const TExpToken* Upper, const TExpToken* Lower) {
  if (CollatedComparison(Lower, Upper)) {
    return EvaluateCollated(Bitmap, Code, Restart, 0, false, Lower, Upper);
  }
  std::vector<uint8_t> low(kKeyBufferSize);
  std::vector<uint8_t> high(kKeyBufferSize);
  BetweenKeys(Code, Upper, Lower, low.data(), high.data());
  if (Code == kOpNotBetween) {
    ScanKeysNotEqual(low.data(), high.data(), Restart, Bitmap);
  } else {
    ScanKeyRange(low.data(), high.data(), Restart, Bitmap);
  }
}

// A bitmap can have more bits than the file has records, and bits count from 1. With a last unit
// of 95 and a size of 128, bits 96 to 128 are cleared before the deleted records are taken out.
void TDataCursor::KeepLiveRecords(TRecordsBitmap& Bitmap) {
  const int32_t last = table_->GetDataFile()->LastUnit();
  for (int32_t beyond = last + 1; beyond <= Bitmap.Size(); ++beyond) Bitmap.ClearBit(beyond);
  RemoveDeletedRecords(Bitmap);
}

}  // namespace tablestore
