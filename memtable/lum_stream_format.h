// TlumCustomStreamFormat: the protocol through which an in-memory table saves its records to a
// stream or loads them from one (files, streams, the form's stored data, the persistent file).
//
// The table drives a save as PrepareSave, WriteAll (WriteStructure, WriteRecords) and
// FinishSave, and a load as PrepareLoad, ReadAll (ReadStructure, ReadRecords) and FinishLoad;
// the finishing step runs even when the middle one raises. A concrete format overrides the
// structure and record steps and matches the names it reads to the table's fields
// (MatchLoadField); this class writes and reads nothing itself.
//
// A format holds its streams only for the duration of one save or load; it is used by one
// thread at a time. Failures: EMemTableError "Couldnt determine field count for load." when no
// field matches; the exceptions of the steps pass on.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/lum_types.h"
#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"

class TDataSet;
class TField;

namespace memtable {

class TlumCustomStreamFormat;

// Option bytes of a format: bit 0 applies when saving, bit 1 when loading.
enum TlumStreamOption : uint8_t {
  sfoData = 0,
  sfoCalculated = 1,
  sfoLookup = 2,
  sfoNonVisible = 3,
  sfoBlobs = 4,
  sfoIgnoreFilter = 7,
  sfoIgnoreRange = 8,
  sfoIgnoreMasterDetail = 9,
  // Bit 0: append to the end of the stream (a file: to an existing file); bit 1: write from the
  // present position without emptying the stream.
  sfoPlacement = 12,
  sfoRewind = 14,
};
inline constexpr size_t kStreamOptionCount = 15;

using TlumFormatEvent = std::function<void(TlumCustomStreamFormat*, uint32_t Flags)>;
using TlumFormatStreamEvent = std::function<void(TDataSet*, TStream& From, TStream& To)>;

class TlumCustomStreamFormat : public TComponent {
 public:
  explicit TlumCustomStreamFormat(TComponent* AOwner = nullptr);
  ~TlumCustomStreamFormat() override;

  uint8_t Option(TlumStreamOption Which) const { return options_[Which]; }
  void SetOption(TlumStreamOption Which, uint8_t Value) { options_[Which] = Value; }
  // Copies the option bytes of another format.
  void Assign(TPersistent* Source) override;

  TlumFormatEvent BeforeSave, AfterSave, BeforeLoad, AfterLoad;
  // Compression of a save (DataSet, work stream, target) and decompression of a load
  // (DataSet, source, work stream).
  TlumFormatStreamEvent OnCompress, OnDecompress;

  virtual std::string FormatVersion() const { return "1.00"; }
  virtual void ChooseSaveFields(TDataSet* DataSet);
  virtual void PrepareSave(TDataSet* DataSet);
  virtual void WriteStructure(TDataSet* DataSet) { (void)DataSet; }
  virtual void WriteRecords(TDataSet* DataSet) { (void)DataSet; }
  virtual void WriteAll(TDataSet* DataSet, uint32_t Flags);
  virtual void FinishSave(TDataSet* DataSet);
  virtual void ListFieldNames(TDataSet* DataSet, std::vector<std::string>& List);
  virtual void ChooseLoadFields(TDataSet* DataSet, int32_t Situation);
  virtual void MatchLoadField(TDataSet* DataSet, const std::string& Name, int32_t Situation,
                              int32_t& FieldIndex, int32_t Index, int32_t Count);
  virtual void PrepareLoad(TDataSet* DataSet);
  virtual void ReadStructure(TDataSet* DataSet) { (void)DataSet; }
  virtual void ReadRecords(TDataSet* DataSet) { (void)DataSet; }
  virtual void ReadAll(TDataSet* DataSet, uint32_t Flags);
  virtual void FinishLoad(TDataSet* DataSet);

 protected:
  // The stream saved to or loaded from, and the one the steps work on (the same one, or a
  // temporary memory stream between it and a compression callback).
  TStream* TargetStream() const { return stream_; }
  TStream* WorkStream() const { return work_; }
  // By field position: the position itself when the field takes part, else -1.
  const std::vector<int32_t>& SaveFields() const { return saveFields_; }
  // By name read (ListFieldNames order): the matched field position, or -1.
  const std::vector<int32_t>& LoadFields() const { return loadFields_; }

 private:
  friend class TlumCustomMemTable;
  static TlumCustomMemTable* TableOf(TDataSet* DataSet);
  // Whether a field of the table takes part, by the options' bit (0 save, 1 load).
  bool FieldWanted(TField* Field, int Bit) const;

  std::array<uint8_t, kStreamOptionCount> options_ = {3, 0, 0, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 1, 1};
  TStream* stream_ = nullptr;
  TStream* work_ = nullptr;
  std::unique_ptr<TMemoryStream> tempWork_;
  TBookmark bookmark_;
  std::vector<int32_t> saveFields_;
  std::vector<int32_t> loadFields_;
  bool savedFiltered_ = false;
  bool savedRange_ = false;
  bool savedLink_ = true;
  bool savedPersistent_ = false;
  bool savedEnableIndexes_ = true;
};

}  // namespace memtable
