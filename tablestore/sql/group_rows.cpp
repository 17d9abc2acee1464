#include "tablestore/sql/group_rows.h"

#include <algorithm>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/data_file.h"

namespace tablestore {

namespace {

// What a kept group costs beside its row and key: its entry, its map node and their slack.
constexpr size_t kGroupOverhead = 96;

}  // namespace

bool TGroupRows::Suits(const TDataCursor& Result) {
  return Result.ActiveIndex().ComparesAsBytes() && !Result.HasAutoIncFields();
}

TGroupRows::TGroupRows(TDataCursor& Result, size_t MemoryBound)
    : result_(Result),
      bound_(MemoryBound),
      keySize_(static_cast<size_t>(Result.ActiveIndex().KeySize())),
      keyLength_(Result.ActiveIndex().Unique() ? keySize_ : keySize_ - kKeyRecordIdSize),
      keyBuffer_(kKeyBufferSize, 0),
      stored_(static_cast<size_t>(Result.GetRecordSize())) {}

void TGroupRows::BuildKey(const std::vector<uint8_t>& Row) {
  std::fill_n(keyBuffer_.begin(), keySize_, 0);
  result_.BuildKey(Row.data(), keyBuffer_.data());
  key_.assign(reinterpret_cast<const char*>(keyBuffer_.data()), keyLength_);
}

std::vector<uint8_t>* TGroupRows::Keep(const std::vector<uint8_t>& Row, bool Stored) {
  byKey_.emplace(key_, groups_.size());
  groups_.push_back({Row, Stored, false});
  bytes_ += Row.size() + key_.size() + kGroupOverhead;
  last_ = &groups_.back();
  return &last_->Row;
}

std::vector<uint8_t>* TGroupRows::Find(const std::vector<uint8_t>& Row) {
  last_ = nullptr;
  BuildKey(Row);
  const auto found = byKey_.find(key_);
  if (found != byKey_.end()) {
    last_ = &groups_[found->second];
    return &last_->Row;
  }
  if (!written_ || !result_.FindRecordKey(Row.data(), stored_)) return nullptr;
  return Keep(stored_, true);
}

void TGroupRows::Changed() {
  if (last_ != nullptr) last_->Changed = true;
}

void TGroupRows::Add(const std::vector<uint8_t>& Row) {
  // The key is the one Find built for the row; writing leaves it.
  if (bytes_ > bound_) Write();
  Keep(Row, false);
}

void TGroupRows::Write() {
  last_ = nullptr;
  for (TGroup& group : groups_) {
    if (!group.Stored) {
      result_.AppendRecord(group.Row, {.Reposition = true, .ComputeHash = true});
    } else if (group.Changed) {
      // The stored row becomes the cursor's current one, which the rewrite replaces; the keys
      // stay unique through the RecordID that ends the primary key.
      if (!result_.FindRecordKey(group.Row.data(), stored_)) {
        result_.Table()->GetDataFile()->RaiseBuffersCorrupt();
      }
      result_.GetCurrentRecord(stored_, true);
      result_.ModifyRecord(group.Row, {.SkipKeyCheck = true});
    }
    group.Stored = true;
    group.Changed = false;
  }
  written_ = written_ || !groups_.empty();
  byKey_.clear();
  groups_.clear();
  bytes_ = 0;
}

}  // namespace tablestore
