// TDataCursor: the full-text index. The words of a table's indexed string and memo fields are
// keys of index slot 31, one key per distinct word per field per record, referring to the
// record's slot. Inserts add a record's words, modifications replace only the words that changed,
// deletions remove exactly the record's words; repair rebuilds and verification checks them.
//
// A string field's text is its value. A memo's text comes from the cursor's open BLOBs of that
// field that a post is writing: the new contents, and the saved copy taken when it was opened as
// the old contents; memos not opened and changed keep their words.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_engine.h"

namespace tablestore {

namespace {

// Keeps the word keys of a table's records in step with their text. Methods that take a record
// walk the indexed fields through ForEachTextField, fetch each field's text and hand it to the
// methods that take words. Those filter and split the text into a sorted list, build one key at a
// time in the shared editKey_ buffer, and add, remove or check it. Adding, updating and removing
// take memo text from the modified open BLOBs, while rebuilding and verifying read the memo that
// the record refers to. Building a key makes the text index the active one and leaves it so.
bool IsMemo(const FieldDescriptor& Field) {
  return Field.FieldType() == kFieldTypeBlob && Field.SubType() == kSubTypeMemo;
}

std::string_view BlobText(const std::vector<uint8_t>& Data) {
  return {reinterpret_cast<const char*>(Data.data()), Data.size()};
}

// The list is sorted and ignores duplicates, so a word that occurs twice in a text gives one entry
// and therefore one key. UpdateWords also looks words up in such a list with Find.
void PrepareList(TLocaleStringList& List, uint32_t LocaleId) {
  List.SetLocaleId(LocaleId);
  List.SetSorted(true);
  List.SetDuplicates(dupIgnore);
}

}  // namespace

// ---- Words of a text
// ----------------------------------------------------------------------------------

void TDataCursor::SplitTextWords(const std::string& FieldName, bool SearchMode,
                                 TLocaleStringList& List, std::string_view Text) {
  // Must come first: the locale and the two character sets used below are the index's parameters.
  LoadTextIndexParams();
  PrepareList(List, localeId_);
  DataEngine()->SplitWords(tableName_, FieldName, Text, List, spaceChars_, includeChars_, true,
                           SearchMode);
}

bool TDataCursor::TextIndexHasField(int32_t FieldNumber) const {
  if (table_ == nullptr) return false;
  const IndexDescriptor& text = table_->GetIndexDef(kTextIndexSlot);
  // A key size of 0 marks a table without a text index. A closed cursor has answered false above.
  if (text.KeySize() == 0) return false;
  for (int32_t i = 0; i < text.FieldCount(); ++i) {
    if (text.FieldNumber(i) == FieldNumber) return true;
  }
  return false;
}

bool TDataCursor::IsStopWord(const std::string& Word) {
  int32_t at = 0;
  return GetTextIndexStopWords().Find(Word, at);
}

// Switches the cursor to the text index before it uses index_, and does not switch back. A caller
// that works on another index has to select it again afterwards. The record ID is part of the key,
// so the same word in two records gives two keys.
void TDataCursor::BuildWordKey(int16_t FieldNo, const std::string& Word, int32_t RecordId,
                               uint8_t* Key) {
  SetActiveIndex(kTextIndexSlot);
  index_->BuildTextKey(FieldNo, Word, RecordId, Key);
}

// The text goes through the engine's filter before it is split. Removing, updating and verifying
// do the same, since only the same filter and split lead back to the same keys. Stop words get no
// key.
void TDataCursor::AddWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo,
                           int32_t RecordId, std::string_view Text) {
  TLocaleStringList words;
  SplitTextWords(FieldName, false, words,
                 DataEngine()->DoTextIndexFilter(tableName_, FieldName, std::string(Text)));
  for (int32_t i = 0; i < words.Count(); ++i) {
    const std::string word = words.Strings(i);
    if (IsStopWord(word)) continue;
    BuildWordKey(FieldNo, word, RecordId, editKey_.data());
    AddKey(editKey_.data(), RecordNo);
  }
}

void TDataCursor::RemoveWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordId,
                              std::string_view Text) {
  TLocaleStringList words;
  SplitTextWords(FieldName, false, words,
                 DataEngine()->DoTextIndexFilter(tableName_, FieldName, std::string(Text)));
  for (int32_t i = 0; i < words.Count(); ++i) {
    // Stop words too: a key made before the word became one goes as well.
    BuildWordKey(FieldNo, words.Strings(i), RecordId, editKey_.data());
    // A stop word usually has no key, so its presence is checked before removal.
    if (KeyExists(editKey_.data())) RemoveKey(editKey_.data());
  }
}

// Compares the two word lists and touches only the difference. With one record ID, "red blue"
// changed to "blue green" drops blue from both lists, removes the key of red, adds the key of
// green and returns true. The result stays false when no key was removed or added, for example
// when the texts differ only in stop words.
bool TDataCursor::UpdateWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo,
                              int32_t OldRecordId, int32_t NewRecordId, std::string_view OldText,
                              std::string_view NewText) {
  TLocaleStringList oldWords;
  TLocaleStringList newWords;
  SplitTextWords(FieldName, false, newWords,
                 DataEngine()->DoTextIndexFilter(tableName_, FieldName, std::string(NewText)));
  SplitTextWords(FieldName, false, oldWords,
                 DataEngine()->DoTextIndexFilter(tableName_, FieldName, std::string(OldText)));
  // The ID is part of each key, so when it changes no old key can be kept: the old words are all
  // removed under the old ID and the new ones added under the new ID.
  if (OldRecordId == NewRecordId) {
    // A word both texts hold keeps its key.
    for (int32_t i = oldWords.Count() - 1; i >= 0; --i) {
      int32_t at = 0;
      if (newWords.Find(oldWords.Strings(i), at)) {
        newWords.Delete(at);
        // The loop runs from the end, so deleting entry i does not shift the entries still to be
        // visited.
        oldWords.Delete(i);
      }
    }
  }
  bool changed = false;
  for (int32_t i = 0; i < oldWords.Count(); ++i) {
    const std::string word = oldWords.Strings(i);
    if (IsStopWord(word)) continue;
    BuildWordKey(FieldNo, word, OldRecordId, editKey_.data());
    RemoveKey(editKey_.data());
    changed = true;
  }
  for (int32_t i = 0; i < newWords.Count(); ++i) {
    const std::string word = newWords.Strings(i);
    if (IsStopWord(word)) continue;
    BuildWordKey(FieldNo, word, NewRecordId, editKey_.data());
    AddKey(editKey_.data(), RecordNo);
    changed = true;
  }
  return changed;
}

// Checks in one direction only: each word of the text that is not a stop word must have its key
// leading to RecordNo. Keys for words that the text lacks are not noticed. The first failure ends
// the check, and a text without words passes.
bool TDataCursor::VerifyWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo,
                              int32_t RecordId, std::string_view Text) {
  TLocaleStringList words;
  SplitTextWords(FieldName, false, words,
                 DataEngine()->DoTextIndexFilter(tableName_, FieldName, std::string(Text)));
  for (int32_t i = 0; i < words.Count(); ++i) {
    const std::string word = words.Strings(i);
    if (IsStopWord(word)) continue;
    BuildWordKey(FieldNo, word, RecordId, editKey_.data());
    if (!VerifyKeyPath(editKey_.data(), RecordNo)) return false;
  }
  return true;
}

// ---- Words of a record
// --------------------------------------------------------------------------------

int16_t TDataCursor::WordKeyField(const FieldDescriptor& Field) const {
  if (!numberedFields_) return Field.FieldNumber();
  // Restructuring: the key names the field by its place in the new structure.
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Compares addresses, not contents, so Field must be the descriptor held in fields_ itself; a
    // copy would fall through to its own number. The entry at index 2 gives 3.
    if (&fields_[i].Def == &Field) return static_cast<int16_t>(i + 1);
  }
  return Field.FieldNumber();
}

// Calls Visit with each indexed string or memo field and the number its keys carry; a visitor
// returns false to stop the walk. The result tells only whether there is a text index with fields,
// so it is true even after an early stop.
template <typename TVisit>
bool TDataCursor::ForEachTextField(TVisit&& Visit) {
  const IndexDescriptor& text = table_->GetIndexDef(kTextIndexSlot);
  if (text.KeySize() == 0 || text.FieldCount() == 0) return false;
  // The descriptor may change under a visit (a restructure does not run here); copy the list.
  std::vector<int16_t> numbers;
  for (int32_t i = 0; i < text.FieldCount(); ++i) numbers.push_back(text.FieldNumber(i));
  for (const int16_t number : numbers) {
    const TCursorField* field = FindField(number);
    // Indexed numbers that the cursor has no field for are passed over, as are fields of other
    // types below.
    if (field == nullptr) continue;
    const FieldDescriptor& def = field->Def;
    if (def.FieldType() != kFieldTypeString && !IsMemo(def)) continue;
    RequireSlot(def);
    if (!Visit(def, WordKeyField(def))) break;
  }
  return true;
}

std::string TDataCursor::StringFieldText(const FieldDescriptor& Field,
                                         const uint8_t* Record) const {
  // The byte at the field's offset is its null flag, and the value starts one byte later. The
  // length is bounded by DataSize because a value that fills the field has no terminating zero:
  // with a size of 4, "ab" and a zero give 2 characters, "abcd" gives 4.
  if (Record[Field.Offset()] == 0) return {};
  const auto* chars = reinterpret_cast<const char*>(Record + Field.Offset() + 1);
  return std::string(chars, strnlen(chars, Field.DataSize()));
}

std::string TDataCursor::BlobContents(const FieldDescriptor& Field, const uint8_t* Record) {
  // A copy of the record whose field names the stored chain, opened for this read alone.
  std::vector<uint8_t> reader(Record, Record + recordSize_);
  // The sign of the reference tells where the text is: -3 means open BLOB number 3, whose contents
  // are in memory, 0 means no BLOB, and a positive value a stored one. A negative reference
  // without an open BLOB gives an empty text.
  const int32_t value = BlobReference(Field, reader.data());
  if (value < 0) {
    // The smallest int32_t has no positive counterpart, so negating it would overflow; it is
    // treated as not found.
    const TOpenBlob* open =
        value != std::numeric_limits<int32_t>::min() ? FindOpenBlob(-value) : nullptr;
    return open != nullptr ? std::string(BlobText(open->Blob->Data())) : std::string();
  }
  if (value == 0) return {};
  const int32_t size = OpenFieldBlobInPlace(Field, reader.data(), kBlobOpenRead, true);
  std::string text(static_cast<size_t>(size), '\0');
  // The BLOB opened above must be freed whether the read succeeds or throws; the error is then
  // passed on.
  try {
    ReadFieldBlob(Field, reader.data(), 0, size, text.data());
  } catch (...) {
    FreeFieldBlob(Field, reader.data());
    throw;
  }
  FreeFieldBlob(Field, reader.data());
  return text;
}

// The record must already have its physical number and its ID, since both go into the index. Open
// BLOBs are matched by field number alone, so openBlobs_ has to be that of the record being added.
void TDataCursor::AddRecordWords(const uint8_t* Record) {
  const int32_t recordNo = GetRecordPhysicalNo(Record);
  const int32_t recordId = GetRecordID(Record);
  ForEachTextField([&](const FieldDescriptor& Field, int16_t KeyField) {
    if (Field.FieldType() == kFieldTypeString) {
      const std::string text = StringFieldText(Field, Record);
      if (!text.empty()) AddWords(KeyField, Field.Name(), recordNo, recordId, text);
      return true;
    }
    for (size_t i = 0; i < openBlobs_.size(); ++i) {
      const TBlobBuffer& blob = *openBlobs_[i].Blob;
      if (blob.Field().FieldNumber() != Field.FieldNumber() || !blob.Modified()) continue;
      AddWords(KeyField, Field.Name(), recordNo, recordId, BlobText(blob.Data()));
    }
    return true;
  });
}

bool TDataCursor::UpdateRecordWords(const uint8_t* NewRecord, const uint8_t* OldRecord) {
  const int32_t recordNo = GetRecordPhysicalNo(OldRecord);
  const int32_t oldId = GetRecordID(OldRecord);
  const int32_t newId = GetRecordID(NewRecord);
  bool changed = false;
  ForEachTextField([&](const FieldDescriptor& Field, int16_t KeyField) {
    if (Field.FieldType() == kFieldTypeString) {
      // Null before and after means no words on either side. If only one side is null its text is
      // empty, and the other side's words are all added or all removed.
      if (NewRecord[Field.Offset()] == 0 && OldRecord[Field.Offset()] == 0) return true;
      // UpdateWords stands left of the || on purpose: the other way round, the first change would
      // short-circuit the call and leave the later fields without an update.
      changed = UpdateWords(KeyField, Field.Name(), recordNo, oldId, newId,
                            StringFieldText(Field, OldRecord), StringFieldText(Field, NewRecord)) ||
                changed;
      return true;
    }
    for (size_t i = 0; i < openBlobs_.size(); ++i) {
      const TBlobBuffer& blob = *openBlobs_[i].Blob;
      if (blob.Field().FieldNumber() != Field.FieldNumber() || !blob.Modified()) continue;
      changed = UpdateWords(KeyField, Field.Name(), recordNo, oldId, newId, BlobText(blob.Saved()),
                            BlobText(blob.Data())) ||
                changed;
    }
    return true;
  });
  return changed;
}

void TDataCursor::RemoveRecordWords(const uint8_t* Record) {
  const int32_t recordId = GetRecordID(Record);
  ForEachTextField([&](const FieldDescriptor& Field, int16_t KeyField) {
    if (Field.FieldType() == kFieldTypeString) {
      const std::string text = StringFieldText(Field, Record);
      if (!text.empty()) RemoveWords(KeyField, Field.Name(), recordId, text);
      return true;
    }
    for (size_t i = 0; i < openBlobs_.size(); ++i) {
      const TBlobBuffer& blob = *openBlobs_[i].Blob;
      if (blob.Field().FieldNumber() != Field.FieldNumber() || !blob.Modified()) continue;
      // The saved text is used, not the current one, because the keys in the index were made from
      // the text as it was before the edit.
      RemoveWords(KeyField, Field.Name(), recordId, BlobText(blob.Saved()));
    }
    return true;
  });
}

// Reads memos through BlobContents, so they need not be open or modified. It only adds keys and
// clears none that the record already has.
void TDataCursor::RebuildRecordWords(const uint8_t* Record) {
  const int32_t recordNo = GetRecordPhysicalNo(Record);
  const int32_t recordId = GetRecordID(Record);
  ForEachTextField([&](const FieldDescriptor& Field, int16_t KeyField) {
    const std::string text = Field.FieldType() == kFieldTypeString ? StringFieldText(Field, Record)
                                                                   : BlobContents(Field, Record);
    if (!text.empty()) AddWords(KeyField, Field.Name(), recordNo, recordId, text);
    return true;
  });
}

bool TDataCursor::VerifyRecordWords(const uint8_t* Record) {
  const int32_t recordNo = GetRecordPhysicalNo(Record);
  const int32_t recordId = GetRecordID(Record);
  bool sound = true;
  ForEachTextField([&](const FieldDescriptor& Field, int16_t KeyField) {
    const std::string text = Field.FieldType() == kFieldTypeString ? StringFieldText(Field, Record)
                                                                   : BlobContents(Field, Record);
    sound = VerifyWords(KeyField, Field.Name(), recordNo, recordId, text);
    // Returning the result ends the walk at the first field that fails, so a later field cannot
    // overwrite the false. Without a text index nothing is visited and the record passes.
    return sound;
  });
  return sound;
}

}  // namespace tablestore
