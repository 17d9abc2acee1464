// TDataCursor: index scans over a stretch of the active index given by a test of its keys (a key
// range is one), and the comparisons of a text under the table's locale that such scans answer
// (collated_condition.h says why no key range does).
#include <algorithm>
#include <vector>

#include "tablestore/cursor/collated_condition.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"

namespace tablestore {

namespace {

// The condition a scan keeps records for, and whether the comparison asks for the others.
uint8_t PositiveCode(uint8_t Code, bool& Negated) {
  Negated = Code == kOpNotEqual || Code == kOpNotBetween;
  if (Code == kOpNotEqual) return kOpEqual;
  if (Code == kOpNotBetween) return kOpBetween;
  return Code;
}

// The condition of the index's first field with the constants (High only for BETWEEN).
TCollatedCondition MakeCondition(const TActiveIndex& Index, uint8_t Code, int32_t PrefixLength,
                                 bool IgnoreCase, const TExpToken* Low, const TExpToken* High,
                                 bool& Negated) {
  std::vector<uint8_t> low(kKeyBufferSize, 0);
  std::vector<uint8_t> high(kKeyBufferSize, 0);
  const FieldDescriptor& field = *Index.FieldDef(0);
  EncodeKeyField(field, Low->Value(), low.data(), Index.LocaleId(), Index.CaseInsensitive());
  if (High != nullptr) {
    EncodeKeyField(field, High->Value(), high.data(), Index.LocaleId(), Index.CaseInsensitive());
  }
  return TCollatedCondition(Index, PositiveCode(Code, Negated), PrefixLength, IgnoreCase,
                            low.data(), high.data());
}

}  // namespace

int32_t TDataCursor::CountStretch(const IKeyStretch& Stretch, bool& Restart) {
  TIndexTree tree = WalkTree();
  // The logical number of the stretch's first (Last: last) entry; 0 when there is none.
  const auto rank = [&](bool Last) -> int32_t {
    TWalk walk;
    const TFound found = Descend(tree, walk, [&](TPage& Page, int32_t& RecordNo) {
      return Last ? tree.SearchPageStretchEnd(Page, Stretch, RecordNo)
                  : tree.SearchPageStretchStart(Page, Stretch, RecordNo);
    });
    if (found == TFound::Restart) Restart = true;
    if (found != TFound::Found) return 0;
    const auto outside = [&] {
      const int side = Stretch.Side(walk.Page->GetKey(walk.Entry));
      return Last ? side > 0 : side < 0;
    };
    if (!outside()) return walk.LogicalNo;
    // Every entry of that leaf lies outside: the nearest one inside is on the neighbour.
    int32_t budget = tree.StepBudget();
    const TStep step = Last ? StepPrior(tree, walk, budget) : StepNext(tree, walk, budget);
    if (step == TStep::Restart) Restart = true;
    if (step != TStep::Moved || outside()) return 0;
    return walk.LogicalNo;
  };
  const int32_t first = rank(false);
  if (Restart || first <= 0) return 0;
  const int32_t last = rank(true);
  if (Restart || last < first) return 0;
  return last - first + 1;
}

template <typename TTake>
void TDataCursor::TakeStretch(TIndexTree& Tree, const IKeyStretch& Stretch, bool& Restart,
                              TTake&& Take) {
  TWalk walk;
  const TFound found = Descend(Tree, walk, [&](TPage& Page, int32_t& RecordNo) {
    return Tree.SearchPageStretchStart(Page, Stretch, RecordNo);
  });
  if (found == TFound::Restart) Restart = true;
  if (found != TFound::Found) return;
  int32_t budget = Tree.StepBudget();
  if (Stretch.Side(walk.Page->GetKey(walk.Entry)) < 0) {
    const TStep step = StepNext(Tree, walk, budget);
    if (step == TStep::Restart) Restart = true;
    if (step != TStep::Moved || Stretch.Side(walk.Page->GetKey(walk.Entry)) < 0) return;
  }
  int32_t position = walk.Entry;
  while (Tree.TakePageStretch(*walk.Page, Stretch, position, Take)) {
    switch (Tree.StepLeaf(walk.Page, true, budget)) {
      case TLeafStep::Moved:
        position = 1;
        continue;
      case TLeafStep::Restart:
        Restart = true;
        return;
      case TLeafStep::End:
        return;
    }
  }
}

void TDataCursor::ScanStretch(const IKeyStretch& Stretch, bool& Restart, TRecordsBitmap& Bitmap) {
  Bitmap.ClearAll();
  TIndexTree tree = WalkTree();
  TakeStretch(tree, Stretch, Restart, [&Bitmap](int32_t Reference) { Bitmap.SetBit(Reference); });
}

void TDataCursor::CollectStretch(const IKeyStretch& Stretch, bool& Restart,
                                 std::vector<int32_t>& Records) {
  TIndexTree tree = WalkTree();
  CollectStretch(tree, Stretch, Restart, Records);
}

void TDataCursor::CollectStretch(TIndexTree& Tree, const IKeyStretch& Stretch, bool& Restart,
                                 std::vector<int32_t>& Records) {
  TakeStretch(Tree, Stretch, Restart,
              [&Records](int32_t Reference) { Records.push_back(Reference); });
}

bool TDataCursor::CollatedComparison(const TExpToken* Constant, const TExpToken* Upper) const {
  return CollatedComparisonOf(*index_, Constant, Upper);
}

bool TDataCursor::CollatedComparisonOf(const TActiveIndex& Index, const TExpToken* Constant,
                                       const TExpToken* Upper) {
  if (!TCollatedCondition::Applies(Index)) return false;
  const auto value = [](const TExpToken* Token) { return Token != nullptr && Token->IsNull == 0; };
  return value(Constant) && (Upper == nullptr || value(Upper));
}

int32_t TDataCursor::EstimateCollated(uint8_t Code, int32_t PrefixLength, bool IgnoreCase,
                                      const TExpToken* Low, const TExpToken* High) {
  bool negated = false;
  const TCollatedCondition condition =
      MakeCondition(*index_, Code, PrefixLength, IgnoreCase, Low, High, negated);
  for (;;) {
    bool restart = false;
    const int32_t count = CountStretch(condition, restart);
    if (restart) continue;
    return negated ? std::max(table_->GetRecordCount() - count, 0) : count;
  }
}

void TDataCursor::EvaluateCollated(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart,
                                   int32_t PrefixLength, bool IgnoreCase, const TExpToken* Low,
                                   const TExpToken* High) {
  bool negated = false;
  const TCollatedCondition condition =
      MakeCondition(*index_, Code, PrefixLength, IgnoreCase, Low, High, negated);
  ScanStretch(condition, Restart, Bitmap);
  if (Restart || !negated) return;
  // Every other record, those whose text is NULL among them, as record by record.
  Bitmap.Invert();
  KeepLiveRecords(Bitmap);
}

}  // namespace tablestore
