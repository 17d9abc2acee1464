// TDataCursor: the full-text index parameters (stop words, space characters, include
// characters), stored in a chain of raw index pages that starts at the full-text slot's
// auxiliary page. Each page's data area holds, in order and continuing on the next page when the
// current one cannot hold the next value whole: the stop word count; per stop word its length and
// its characters; 32 and the space characters; 32 and the include characters (int32 values).
// A table without a chain uses the engine's defaults.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

constexpr int32_t kCharSetBytes = 32;

// Reads the values of a parameter chain, page by page. Every damage is 8965: a link outside the
// file, a page that is not raw, a page met twice, a value that cannot fit.
class TTextParamReader {
 public:
  TTextParamReader(TIndexFile& File, int32_t FirstPage)
      : file_(File), area_(File.UnitSize() - kPageHeaderSize) {
    Open(FirstPage);
  }
  ~TTextParamReader() { file_.ReleaseBuffer(page_); }
  TTextParamReader(const TTextParamReader&) = delete;
  TTextParamReader& operator=(const TTextParamReader&) = delete;

  int32_t ReadInt() {
    uint8_t bytes[sizeof(int32_t)];
    Read(bytes, sizeof bytes);
    return ReadLE<int32_t>(bytes);
  }
  // Count bytes, which must fit in one page's data area. A word of no characters reads
  // nothing: its destination may be an empty buffer without storage.
  void Read(void* Destination, int32_t Count) {
    if (Count < 0 || Count > area_) file_.RaiseBuffersCorrupt();
    if (Count == 0) return;
    if (offset_ + Count > area_) {
      const int32_t next = page_->GetNextPage();
      file_.ReleaseBuffer(page_);
      page_ = nullptr;
      Open(next);
    }
    std::memcpy(Destination, page_->Data() + offset_, static_cast<size_t>(Count));
    offset_ += Count;
  }

 private:
  void Open(int32_t Number) {
    if (Number < 1 || Number > file_.LastUnit() || ++visited_ > file_.LastUnit()) {
      file_.RaiseBuffersCorrupt();
    }
    TBuffer* buffer = nullptr;
    file_.GetBuffer(nullptr, kTextIndexSlot, Number, false, kReadAheadNone, buffer);
    page_ = static_cast<TPage*>(buffer);
    if (page_->GetPageType() != kPageRaw || page_->DataSize() < area_) {
      file_.ReleaseBuffer(page_);
      page_ = nullptr;
      file_.RaiseBuffersCorrupt();
    }
    offset_ = 0;
  }

  TIndexFile& file_;
  int32_t area_;
  TPage* page_ = nullptr;
  int32_t offset_ = 0;
  int32_t visited_ = 0;
};

// Writes the values into a parameter chain, reusing its pages and adding pages as needed.
class TTextParamWriter {
 public:
  explicit TTextParamWriter(TDataCursor& Cursor)
      : cursor_(Cursor),
        file_(*Cursor.Table()->GetIndexFile()),
        area_(file_.UnitSize() - kPageHeaderSize) {
    const int32_t first = Cursor.GetAuxPage(kTextIndexSlot);
    if (first == 0) {
      page_ = NewPage();
      Cursor.SetAuxPage(kTextIndexSlot, page_.Number());
    } else {
      page_ = ReadPage(first);
    }
  }

  void WriteInt(int32_t Value) {
    uint8_t bytes[sizeof Value];
    WriteLE<int32_t>(bytes, Value);
    Write(bytes, sizeof bytes);
  }
  void Write(const void* Source, int32_t Count) {
    if (offset_ + Count > area_) NextPage();
    std::memcpy(page_->Data() + offset_, Source, static_cast<size_t>(Count));
    offset_ += Count;
    page_->SetModified(true);
  }
  int32_t Area() const { return area_; }

 private:
  TPageRef NewPage() { return cursor_.AllocPage(kTextIndexSlot, kPageRaw); }

  TPageRef ReadPage(int32_t Number) {
    if (Number < 1 || Number > file_.LastUnit() || ++visited_ > file_.LastUnit()) {
      file_.RaiseBuffersCorrupt();
    }
    TBuffer* buffer = nullptr;
    file_.GetBuffer(nullptr, kTextIndexSlot, Number, false, kReadAheadNone, buffer);
    TPageRef page(file_, static_cast<TPage*>(buffer));
    if (page->GetPageType() != kPageRaw) file_.RaiseBuffersCorrupt();
    page->ResizeToPageSize();
    return page;
  }

  void NextPage() {
    const int32_t next = page_->GetNextPage();
    if (next != 0) {
      page_ = ReadPage(next);
    } else {
      TPageRef page = NewPage();
      page_->SetNextPage(page.Number());
      page_->SetModified(true);
      page_ = std::move(page);
    }
    offset_ = 0;
  }

  TDataCursor& cursor_;
  TIndexFile& file_;
  int32_t area_;
  TPageRef page_;
  int32_t offset_ = 0;
  int32_t visited_ = 0;
};

}  // namespace

void TDataCursor::LoadTextIndexParams() {
  if (textParamsLoaded_) return;
  if (IsRemote()) {
    LoadRemoteTextIndexParams();
  } else {
    ReadStoredTextIndexParams();
  }
  textParamsLoaded_ = true;
}

TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

TCharSet TDataCursor::GetTextIndexSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

TCharSet TDataCursor::GetTextIndexIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TDataCursor::SetTextIndexParams(const TStrings* StopWords, const TCharSet& SpaceChars,
                                     const TCharSet& IncludeChars) {
  stopWords_.Clear();
  stopWords_.SetLocaleId(localeId_);
  if (StopWords != nullptr) {
    for (int32_t i = 0; i < StopWords->Count(); ++i) stopWords_.Add(StopWords->Strings(i));
  }
  spaceChars_ = SpaceChars;
  includeChars_ = IncludeChars;
  textParamsChanged_ = true;
  textParamsLoaded_ = true;
}

void TDataCursor::ReadStoredTextIndexParams() {
  RequireOpen();
  stopWords_.Clear();
  stopWords_.SetLocaleId(localeId_);
  spaceChars_ = {};
  includeChars_ = {};
  textParamsChanged_ = false;
  const int32_t first = table_->GetAuxPage(kTextIndexSlot);
  if (first == 0) {
    TDataEngine::GetTextIndexDefaults(stopWords_, spaceChars_, includeChars_);
    return;
  }
  try {
    ReadTextParamChain(first);
  } catch (...) {
    stopWords_.Clear();
    spaceChars_ = {};
    includeChars_ = {};
    throw;
  }
}

void TDataCursor::ReadTextParamChain(int32_t FirstPage) {
  TIndexFile& file = *table_->GetIndexFile();
  TTextParamReader reader(file, FirstPage);
  const int32_t count = reader.ReadInt();
  if (count < 0) file.RaiseBuffersCorrupt();
  std::vector<char> word;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = reader.ReadInt();
    word.resize(static_cast<size_t>(std::max(length, 0)));
    reader.Read(word.data(), length);
    if (length > 0) stopWords_.Add(std::string(word.data(), word.size()));
  }
  for (TCharSet* set : {&spaceChars_, &includeChars_}) {
    if (reader.ReadInt() != kCharSetBytes) file.RaiseBuffersCorrupt();
    reader.Read(set->data(), kCharSetBytes);
  }
}

void TDataCursor::SaveTextIndexParams() {
  if (!textParamsChanged_ || !open_ || IsRemote()) return;
  RequireWritable();
  WriteLockTable();
  try {
    WriteTextParamChain();
    FlushBuffers({.IndexChanged = true});
  } catch (...) {
    Quietly([this] { WriteUnlockTable(); });
    throw;
  }
  WriteUnlockTable();
  textParamsChanged_ = false;
}

void TDataCursor::WriteTextParamChain() {
  TTextParamWriter writer(*this);
  writer.WriteInt(stopWords_.Count());
  for (int32_t i = 0; i < stopWords_.Count(); ++i) {
    const std::string word = stopWords_.Strings(i);
    // A word longer than a page's data area keeps what fits.
    const int32_t length = std::min(static_cast<int32_t>(word.size()), writer.Area());
    writer.WriteInt(length);
    writer.Write(word.data(), length);
  }
  for (const TCharSet* set : {&spaceChars_, &includeChars_}) {
    writer.WriteInt(kCharSetBytes);
    writer.Write(set->data(), kCharSetBytes);
  }
}

}  // namespace tablestore
