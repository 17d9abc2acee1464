// TlumCustomStreamFormat, and the table's saving, loading, files, form data and persistent
// file, which run through it.
#include "memtable/lum_stream_format.h"

#include <filesystem>
#include <system_error>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/rtl/native_path.h"

namespace memtable {

namespace {

// The name with its extension (from the last "." after the last path delimiter) replaced.
std::string ChangeFileExt(const std::string& FileName, const std::string& Extension) {
  // A dot inside a directory name is not an extension: in "a.b/c" the last delimiter is at 3 and
  // the last dot at 1, so the extension is appended after "c". In "a/b.dat" the dot at 3 follows
  // the delimiter at 1, and ".dat" is replaced.
  const size_t delimiter = FileName.find_last_of("\\/:");
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (delimiter != std::string::npos && dot < delimiter)) {
    return FileName + Extension;
  }
  return FileName.substr(0, dot) + Extension;
}

// The error code overload keeps a failing query from raising, so a path that cannot be examined
// counts as absent, as does a directory.
bool FileExists(const std::string& FileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(NativeFileName(FileName), error);
}

// A file that does not exist is no error for std::filesystem::remove, so callers need not test for
// it first; only a real failure to delete raises.
void RemoveFile(const std::string& FileName) {
  std::error_code error;
  std::filesystem::remove(NativeFileName(FileName), error);
  if (error) throw EInOutError("Cannot delete file " + FileName + ": " + error.message());
}

void RenameFile(const std::string& From, const std::string& To) {
  std::error_code error;
  std::filesystem::rename(NativeFileName(From), NativeFileName(To), error);
  if (error) throw EInOutError("Cannot rename file " + From + " to " + To + ": " + error.message());
}

}  // namespace

// --- TlumCustomStreamFormat ---

TlumCustomStreamFormat::TlumCustomStreamFormat(TComponent* AOwner) : TComponent(AOwner) {}

TlumCustomStreamFormat::~TlumCustomStreamFormat() {
  Destroying();
}

// Event handlers and the chosen field lists stay as they are. A Source that is null or no stream
// format fails the cast and is left to the base class.
void TlumCustomStreamFormat::Assign(TPersistent* Source) {
  if (auto* format = dynamic_cast<TlumCustomStreamFormat*>(Source)) {
    options_ = format->options_;
    return;
  }
  TComponent::Assign(Source);
}

// A null DataSet fails the cast as well and raises. The prepare steps call this before they lock
// or change the table, so a wrong data set leaves nothing to undo.
TlumCustomMemTable* TlumCustomStreamFormat::TableOf(TDataSet* DataSet) {
  auto* table = dynamic_cast<TlumCustomMemTable*>(DataSet);
  if (table == nullptr) throw EInvalidCast("A stream format saves and loads in-memory tables only");
  return table;
}

// A blob has to pass sfoBlobs and then the option of its own kind, and an invisible field needs
// sfoNonVisible on top. The byte is shifted by Bit before the mask: a value of 1 gives 1 for
// saving (bit 0) and 0 for loading (bit 1), while 3 gives 1 for both.
bool TlumCustomStreamFormat::FieldWanted(TField* Field, int Bit) const {
  auto has = [&](TlumStreamOption Option) { return (options_[Option] >> Bit & 1) != 0; };
  if (Field->IsBlob() && !has(sfoBlobs)) return false;
  bool wanted;
  switch (Field->FieldKind()) {
    case fkCalculated:
      wanted = has(sfoCalculated);
      break;
    case fkLookup:
      wanted = has(sfoLookup);
      break;
    case fkData:
    case fkInternalCalc:
      wanted = has(sfoData);
      break;
    default:
      wanted = false;
      break;
  }
  if (wanted && !Field->Visible() && !has(sfoNonVisible)) wanted = false;
  return wanted;
}

void TlumCustomStreamFormat::ChooseSaveFields(TDataSet* DataSet) {
  // With three fields of which the second does not take part, the list becomes 0, -1, 2, so it can
  // be indexed by field position.
  saveFields_.assign(static_cast<size_t>(DataSet->FieldCount()), -1);
  for (int32_t i = 0; i < DataSet->FieldCount(); ++i) {
    if (FieldWanted(DataSet->Fields()[i], 0)) saveFields_[static_cast<size_t>(i)] = i;
  }
}

// Must either succeed, leaving the controls disabled and the store acquired until FinishSave, or
// undo its own changes: SaveWithFormat does not call FinishSave when this step raises.
void TlumCustomStreamFormat::PrepareSave(TDataSet* DataSet) {
  TlumCustomMemTable* table = TableOf(DataSet);
  table->DisableControls();
  table->Store().Acquire();
  try {
    table->Progress(0, mtpcSave);
    savedFiltered_ = table->Filtered();
    savedRange_ = table->rangeActive_;
    savedLink_ = table->linkEnabled_;
    // The qualified call runs the base class's SetFiltered and bypasses any override in the table.
    // FinishSave switches the filter back the same way.
    if ((options_[sfoIgnoreFilter] & 1) != 0 && savedFiltered_) table->TDataSet::SetFiltered(false);
    if ((options_[sfoIgnoreMasterDetail] & 1) != 0) table->linkEnabled_ = false;
    if ((options_[sfoIgnoreRange] & 1) != 0) table->rangeActive_ = false;
    // With a compression handler the steps write to a temporary memory stream, which FinishSave
    // passes to the handler together with the real target.
    if (OnCompress) {
      tempWork_ = std::make_unique<TMemoryStream>();
      work_ = tempWork_.get();
    } else {
      work_ = stream_;
    }
    // Placement 0 empties the stream, 1 appends at its end, and 2 leaves content and position
    // alone. With 3 the first test wins, so it appends.
    if ((options_[sfoPlacement] & 1) != 0) {
      work_->Seek(0, soEnd);
    } else if ((options_[sfoPlacement] & 2) == 0) {
      work_->SetSize(0);
      work_->SetPosition(0);
    }
    ChooseSaveFields(DataSet);
    table->UpdateRecordCheckFlag();
  } catch (...) {
    table->TDataSet::SetFiltered(savedFiltered_);
    table->linkEnabled_ = savedLink_;
    table->rangeActive_ = savedRange_;
    tempWork_.reset();
    work_ = nullptr;
    table->Store().Release();
    table->EnableControls();
    throw;
  }
}

void TlumCustomStreamFormat::WriteAll(TDataSet* DataSet, uint32_t Flags) {
  if (BeforeSave) BeforeSave(this, Flags);
  WriteStructure(DataSet);
  WriteRecords(DataSet);
  if (AfterSave) AfterSave(this, Flags);
}

void TlumCustomStreamFormat::FinishSave(TDataSet* DataSet) {
  TlumCustomMemTable* table = TableOf(DataSet);
  // Shared by the normal and the failing exit, so that the lock, the disabled controls and the
  // three switches are given back exactly once whether or not compression raises. The temporary
  // stream may go only here, after OnCompress has read it through work_.
  auto restore = [&] {
    table->linkEnabled_ = savedLink_;
    table->rangeActive_ = savedRange_;
    if (table->Filtered() != savedFiltered_) table->TDataSet::SetFiltered(savedFiltered_);
    table->Progress(100, mtpcSave);
    table->Store().Release();
    table->UpdateRecordCheckFlag();
    table->EnableControls();
    tempWork_.reset();
    work_ = nullptr;
  };
  try {
    if (OnCompress) OnCompress(DataSet, *work_, *stream_);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Sets the length and order of the load field list. This default gives one name per field, in
// field order; an override may list other names, such as those found in the stream.
void TlumCustomStreamFormat::ListFieldNames(TDataSet* DataSet, std::vector<std::string>& List) {
  List.clear();
  for (TField* field : DataSet->Fields()) List.push_back(field->DisplayName());
}

// FieldIndex comes in as -1, and leaving it untouched means "no match". With this default no name
// matches, so ReadAll raises unless a format overrides this method or ChooseLoadFields.
void TlumCustomStreamFormat::MatchLoadField(TDataSet* DataSet, const std::string& Name,
                                            int32_t Situation, int32_t& FieldIndex, int32_t Index,
                                            int32_t Count) {
  (void)DataSet;
  (void)Name;
  (void)Situation;
  (void)FieldIndex;
  (void)Index;
  (void)Count;
}

// Situation is 0 when called from PrepareLoad, before the structure is read, and 1 when called
// from ReadAll after it. Each call rebuilds the list from nothing.
void TlumCustomStreamFormat::ChooseLoadFields(TDataSet* DataSet, int32_t Situation) {
  std::vector<std::string> names;
  ListFieldNames(DataSet, names);
  const auto count = static_cast<int32_t>(names.size());
  loadFields_.assign(names.size(), -1);
  for (int32_t i = 0; i < count; ++i) {
    int32_t position = -1;
    MatchLoadField(DataSet, names[static_cast<size_t>(i)], Situation, position, i, count);
    // A matched position outside the table's fields, or one whose field the load options exclude,
    // leaves the entry at -1.
    if (position >= 0 && position < DataSet->FieldCount() &&
        FieldWanted(DataSet->Fields()[position], 1)) {
      loadFields_[static_cast<size_t>(i)] = position;
    }
  }
}

void TlumCustomStreamFormat::PrepareLoad(TDataSet* DataSet) {
  TlumCustomMemTable* table = TableOf(DataSet);
  table->DisableControls();
  table->Store().Acquire();
  // Both settings are saved before the try block because its handler calls FinishLoad, which
  // restores them from these copies.
  savedPersistent_ = table->persistent_;
  savedEnableIndexes_ = table->enableIndexes_;
  table->persistent_ = false;
  table->enableIndexes_ = false;
  table->internalWrite_ = true;
  table->streamLoad_ = true;
  try {
    bookmark_ = TBookmark();
    if (table->Active() && !table->IsEmpty() && table->AutoReposition()) {
      bookmark_ = table->GetBookmark();
    }
    table->Progress(0, mtpcLoad);
    if (OnDecompress) {
      // Rewinding is governed by bit 0 of its option byte, although this is a load; bit 1 is not
      // consulted.
      if ((options_[sfoRewind] & 1) != 0) stream_->SetPosition(0);
      tempWork_ = std::make_unique<TMemoryStream>();
      OnDecompress(DataSet, *stream_, *tempWork_);
      // Writing the decompressed data left the position at its end; the read steps have to start
      // at the beginning.
      tempWork_->SetPosition(0);
      work_ = tempWork_.get();
    } else {
      work_ = stream_;
      if ((options_[sfoRewind] & 1) != 0) work_->SetPosition(0);
    }
    ChooseLoadFields(DataSet, 0);
  } catch (...) {
    // The failed preparation is finished here, so LoadWithFormat must not call FinishLoad again:
    // that would release the store a second time for one Acquire.
    FinishLoad(DataSet);
    throw;
  }
}

void TlumCustomStreamFormat::ReadAll(TDataSet* DataSet, uint32_t Flags) {
  if (BeforeLoad) BeforeLoad(this, Flags);
  ReadStructure(DataSet);
  // The fields are chosen again because ReadStructure may have changed what ListFieldNames and
  // MatchLoadField answer. The check that follows uses this second choice and raises before any
  // record is read.
  ChooseLoadFields(DataSet, 1);
  bool any = false;
  for (int32_t position : loadFields_) any = any || position >= 0;
  if (!any) throw EMemTableError(kMsgNoLoadFields);
  ReadRecords(DataSet);
  if (AfterLoad) AfterLoad(this, Flags);
}

// Runs after a successful load, after a failed one and after a failed PrepareLoad. Every exit
// releases the store and enables the controls once, to match PrepareLoad.
void TlumCustomStreamFormat::FinishLoad(TDataSet* DataSet) {
  TlumCustomMemTable* table = TableOf(DataSet);
  table->persistent_ = savedPersistent_;
  table->enableIndexes_ = savedEnableIndexes_;
  table->internalWrite_ = false;
  table->streamLoad_ = false;
  tempWork_.reset();
  work_ = nullptr;
  TlumCommon& store = table->Store();
  try {
    // The indexes were switched off during the load, so they are marked dirty and rebuilt in one
    // go, while the store is still held.
    store.MarkAttachedIndexesDirty();
    store.RebuildAttachedIndexes(table);
  } catch (...) {
    store.Release();
    table->EnableControls();
    throw;
  }
  store.Release();
  // Moved to a local and the member reset, so that the format keeps no bookmark of this table
  // after the load, even if repositioning raises.
  TBookmark bookmark = std::move(bookmark_);
  bookmark_ = TBookmark();
  try {
    if (table->Active()) {
      table->UpdateRecordCheckFlag();
      if (table->AutoReposition() && table->BookmarkValid(bookmark)) {
        table->GotoBookmark(bookmark);
      } else {
        table->First();
      }
    }
  } catch (...) {
    table->EnableControls();
    table->Progress(100, mtpcLoad);
    throw;
  }
  table->EnableControls();
  table->Progress(100, mtpcLoad);
  if (table->Active()) table->Refresh();
}

// --- The table's side ---

void TlumCustomMemTable::SaveWithFormat(TStream& Stream, TlumCustomStreamFormat* Format) {
  if (Format == nullptr) throw EMemTableError(kMsgNoFormat);
  Format->stream_ = &Stream;
  Format->PrepareSave(this);
  try {
    Format->WriteAll(this, 0);
  } catch (...) {
    Format->FinishSave(this);
    Format->stream_ = nullptr;
    throw;
  }
  Format->FinishSave(this);
  Format->stream_ = nullptr;
}

void TlumCustomMemTable::LoadWithFormat(TStream& Stream, TlumCustomStreamFormat* Format) {
  if (Format == nullptr) throw EMemTableError(kMsgNoFormat);
  Format->stream_ = &Stream;
  try {
    Format->PrepareLoad(this);
  } catch (...) {
    Format->stream_ = nullptr;
    throw;
  }
  try {
    Format->ReadAll(this, 0);
  } catch (...) {
    // A second failure while finishing is swallowed. Once the inner handler has ended, the plain
    // throw below rethrows the exception that ReadAll raised.
    try {
      Format->FinishLoad(this);
    } catch (...) {
      // The load's own failure is the one reported.
    }
    Format->stream_ = nullptr;
    throw;
  }
  Format->FinishLoad(this);
  Format->stream_ = nullptr;
}

void TlumCustomMemTable::SaveToFile(const std::string& FileName, TlumCustomStreamFormat* Format) {
  CheckActive();
  // Checked before the file is opened, since fmCreate would otherwise empty an existing file only
  // for the save to fail.
  if (Format == nullptr) throw EMemTableError(kMsgNoFormat);
  // Appending needs a file to open, so a missing one is created even when append is asked for.
  // Only bit 0 counts here: with placement 2 the file is created anew.
  const bool append = (Format->Option(sfoPlacement) & 1) != 0 && FileExists(FileName);
  TFileStream stream(FileName,
                     append ? static_cast<uint16_t>(fmOpenReadWrite | fmShareDenyWrite) : fmCreate);
  if (OnSave) OnSave(this, kStorageFile, &stream);
  SaveWithFormat(stream, Format);
}

void TlumCustomMemTable::LoadFromFile(const std::string& FileName, TlumCustomStreamFormat* Format) {
  if (Format == nullptr) throw EMemTableError(kMsgNoFormat);
  TFileStream stream(FileName, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite));
  if (OnLoad) OnLoad(this, kStorageFile, &stream);
  LoadWithFormat(stream, Format);
}

void TlumCustomMemTable::LoadFromStream(TStream& Stream, TlumCustomStreamFormat* Format) {
  if (OnLoad) OnLoad(this, kStorageStream, &Stream);
  LoadWithFormat(Stream, Format);
}

void TlumCustomMemTable::WriteFormData(TStream& Stream) {
  if (!storeDataOnForm_ || !Active() || formFormat_ == nullptr) return;
  SaveWithFormat(Stream, formFormat_);
}

void TlumCustomMemTable::ReadFormData(TStream& Stream) {
  // The data is only copied here and waits in formData_ until LoadPersistentData loads it.
  formData_ = std::make_unique<TMemoryStream>();
  Stream.SetPosition(0);
  formData_->LoadFromStream(Stream);
}

void TlumCustomMemTable::SavePersistentFile() {
  if ((ComponentState() & csDesigning) != 0 || !persistent_ || persistentFile_.empty() ||
      persistentFormat_ == nullptr) {
    return;
  }
  // The new data goes to a neighbouring file first ("orders.dat" is written as "orders.$$$"), so a
  // save that raises leaves the persistent file untouched. Only after it succeeds is the old file
  // moved or deleted and the new one renamed into place.
  const std::string temporary = ChangeFileExt(persistentFile_, ".$$$");
  SaveToFile(temporary, persistentFormat_);
  if (persistentBackup_) {
    const std::string backup = ChangeFileExt(persistentFile_, persistentBackupExt_);
    RemoveFile(backup);
    // On the first save there is no persistent file yet, and renaming a missing file would raise.
    if (FileExists(persistentFile_)) RenameFile(persistentFile_, backup);
  } else {
    RemoveFile(persistentFile_);
  }
  RenameFile(temporary, persistentFile_);
}

void TlumCustomMemTable::LoadPersistentData() {
  if (formData_ != nullptr) {
    // Taking the data out of the member makes it load at most once; it is freed on return even
    // when the form options now forbid loading it or the load raises.
    std::unique_ptr<TMemoryStream> data = std::move(formData_);
    if (storeDataOnForm_ && formFormat_ != nullptr) {
      data->SetPosition(0);
      LoadWithFormat(*data, formFormat_);
    }
  }
  if (!persistent_ || persistentFile_.empty() || persistentFormat_ == nullptr ||
      !FileExists(persistentFile_)) {
    return;
  }
  // PrepareLoad records the flag as false at this point and FinishLoad restores that value, so it
  // has to be set back to true here on both the normal and the failing path.
  persistent_ = false;
  try {
    LoadFromFile(persistentFile_, persistentFormat_);
  } catch (...) {
    persistent_ = true;
    throw;
  }
  persistent_ = true;
  First();
}

}  // namespace memtable
