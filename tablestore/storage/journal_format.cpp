#include "tablestore/storage/journal_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

constexpr char kMagic[8] = {'S', 'T', 'O', 'R', 'E', 'J', 'N', 'L'};
constexpr uint32_t kFormatVersion = 1;
constexpr int64_t kHeaderCrcOffset = 28;

// The checksum of the salt's 4 bytes, which every record's checksum starts from: made once for
// a thread's salt, as a thread writes or reads the records of one generation after another.
uLong SaltCrc(uint32_t Salt) {
  thread_local struct {
    bool Known = false;
    uint32_t Salt = 0;
    uLong Crc = 0;
  } last;
  if (!last.Known || last.Salt != Salt) {
    uint8_t salt[4];
    WriteLE<uint32_t>(salt, Salt);
    last = {true, Salt, crc32(0L, salt, 4)};
  }
  return last.Crc;
}

uint32_t Crc(uint32_t Salt, const char* Bytes, size_t Count) {
  return static_cast<uint32_t>(
      crc32(SaltCrc(Salt), reinterpret_cast<const Bytef*>(Bytes), static_cast<uInt>(Count)));
}

template <typename T>
void Put(std::string& Out, T Value) {
  char bytes[sizeof(T)];
  WriteLE<T>(bytes, Value);
  Out.append(bytes, sizeof(T));
}

void PutText(std::string& Out, const std::string& Text) {
  Put<uint16_t>(Out, static_cast<uint16_t>(std::min<size_t>(Text.size(), 0xFFFF)));
  Out.append(Text, 0, std::min<size_t>(Text.size(), 0xFFFF));
}

// Reads a record's payload; every read checks the bytes left.
class TPayloadReader {
 public:
  TPayloadReader(const char* Bytes, size_t Count) : p_(Bytes), left_(Count) {}
  template <typename T>
  bool Get(T& Value) {
    if (left_ < sizeof(T)) return false;
    Value = ReadLE<T>(p_);
    p_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool GetText(std::string& Text) {
    uint16_t length = 0;
    if (!Get(length) || left_ < length) return false;
    Text.assign(p_, length);
    p_ += length;
    left_ -= length;
    return true;
  }
  void Rest(std::string& Bytes) {
    Bytes.assign(p_, left_);
    p_ += left_;
    left_ = 0;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  const char* p_;
  size_t left_;
};

bool DecodePayload(TJournalRecordKind Kind, const char* Bytes, size_t Count, TJournalRecord& R) {
  TPayloadReader in(Bytes, Count);
  R.Kind = Kind;
  switch (Kind) {
    case TJournalRecordKind::Table:
      return in.Get(R.Table) && in.GetText(R.Name) && in.AtEnd();
    case TJournalRecordKind::File:
      return in.Get(R.File) && in.Get(R.Table) && in.GetText(R.Name) && in.AtEnd();
    case TJournalRecordKind::Size:
      return in.Get(R.File) && in.Get(R.Offset) && R.Offset >= 0 && in.AtEnd();
    case TJournalRecordKind::Undo:
      if (!in.Get(R.File) || !in.Get(R.Offset) || R.Offset < 0) return false;
      in.Rest(R.Bytes);
      return true;
    case TJournalRecordKind::Commit: {
      uint16_t count = 0;
      if (!in.Get(count)) return false;
      R.Tables.resize(count);
      for (uint16_t& table : R.Tables)
        if (!in.Get(table)) return false;
      return in.AtEnd();
    }
    case TJournalRecordKind::Renames: {
      uint16_t renames = 0;
      if (!in.Get(R.Table) || !in.Get(renames)) return false;
      R.Renames.resize(renames);
      for (auto& [from, to] : R.Renames)
        if (!in.GetText(from) || !in.GetText(to)) return false;
      for (std::vector<std::string>* names : {&R.Litter, &R.Built}) {
        uint16_t count = 0;
        if (!in.Get(count)) return false;
        names->resize(count);
        for (std::string& name : *names)
          if (!in.GetText(name)) return false;
      }
      return in.AtEnd();
    }
    case TJournalRecordKind::SwapDone:
      return in.Get(R.Table) && in.AtEnd();
  }
  return false;
}

// The record at Offset when it is whole and of the salt's generation; its size in Size.
bool RecordAt(const std::string& Bytes, int64_t Offset, uint32_t Salt, TJournalRecord& Record,
              int64_t& Size) {
  const int64_t left = static_cast<int64_t>(Bytes.size()) - Offset;
  if (left < kJournalRecordHeaderSize) return false;
  const char* p = Bytes.data() + Offset;
  const uint32_t length = ReadLE<uint32_t>(p + 4);
  if (length > kMaxJournalPayload || length > left - kJournalRecordHeaderSize) return false;
  const uint8_t kind = static_cast<uint8_t>(p[8]);
  if (kind < 1 || kind > 7) return false;
  if (ReadLE<uint32_t>(p) != Crc(Salt, p + 4, kJournalRecordHeaderSize - 4 + length)) return false;
  Size = kJournalRecordHeaderSize + length;
  return DecodePayload(static_cast<TJournalRecordKind>(kind), p + kJournalRecordHeaderSize, length,
                       Record);
}

}  // namespace

std::string JournalWorkTableName(const std::string& JournalBaseName, int32_t Number) {
  return JournalBaseName + "-w" + std::to_string(Number);
}

namespace {

// Reads the digits of Name from At into Value, At then past them; false when there are none.
bool ReadDigits(const std::string& Name, size_t& At, uint64_t& Value) {
  const size_t start = At;
  Value = 0;
  for (; At < Name.size() && Name[At] >= '0' && Name[At] <= '9'; ++At) {
    // Past any number a journal is named with: kept from wrapping round.
    Value = std::min<uint64_t>(Value * 10 + static_cast<uint64_t>(Name[At] - '0'), 1ULL << 40);
  }
  return At > start;
}

// Reads kJournalNamePrefix, digits, "-", digits from the start of Name (a journal's identity: its
// maker's process and its number there), At then past them; false for a name of no such form.
bool ReadJournalIdentity(const std::string& Name, size_t& At, uint64_t& Process, uint64_t& Number) {
  if (Name.compare(0, kJournalNamePrefix.size(), kJournalNamePrefix) != 0) return false;
  At = kJournalNamePrefix.size();
  if (!ReadDigits(Name, At, Process) || At >= Name.size() || Name[At] != '-') return false;
  ++At;
  return ReadDigits(Name, At, Number);
}

}  // namespace

std::string JournalOfWorkTable(const std::string& TableName) {
  // The journal's name, "-w", digits.
  size_t at = 0;
  uint64_t process = 0;
  uint64_t number = 0;
  if (!ReadJournalIdentity(TableName, at, process, number)) return {};
  const size_t journalEnd = at;
  if (TableName.compare(at, 2, "-w") != 0) return {};
  at += 2;
  uint64_t work = 0;
  if (!ReadDigits(TableName, at, work) || at != TableName.size()) return {};
  return TableName.substr(0, journalEnd) + kJournalExtension;
}

bool JournalOwnerOf(const std::string& FileName, uint32_t& Process, uint32_t& Number) {
  size_t at = 0;
  uint64_t process = 0;
  uint64_t number = 0;
  if (!ReadJournalIdentity(FileName, at, process, number) ||
      FileName.compare(at, std::string::npos, kJournalExtension) != 0) {
    return false;
  }
  Process = static_cast<uint32_t>(process);
  Number = static_cast<uint32_t>(number);
  return true;
}

std::string EncodeJournalHeader(uint32_t Salt) {
  std::string header(kMagic, sizeof kMagic);
  Put<uint32_t>(header, kFormatVersion);
  Put<uint32_t>(header, Salt);
  header.resize(kHeaderCrcOffset, '\0');
  Put<uint32_t>(header, Crc(0, header.data(), kHeaderCrcOffset));
  return header;
}

namespace {

// A record is encoded in place at the end of Out (an undo record's bytes are copied once): its
// checksum and length go in front once the payload is there.
size_t BeginRecord(std::string& Out, TJournalRecordKind Kind) {
  const size_t start = Out.size();
  Out.append(8, '\0');
  Out.push_back(static_cast<char>(Kind));
  return start;
}

void EndRecord(std::string& Out, uint32_t Salt, size_t Start) {
  char* record = Out.data() + Start;
  WriteLE<uint32_t>(record + 4, static_cast<uint32_t>(Out.size() - Start - 9));
  WriteLE<uint32_t>(record, Crc(Salt, record + 4, Out.size() - Start - 4));
}

}  // namespace

void AppendUndoRecord(std::string& Out, uint32_t Salt, uint16_t File, int64_t Offset,
                      const void* Bytes, size_t Count) {
  const size_t start = BeginRecord(Out, TJournalRecordKind::Undo);
  Put<uint16_t>(Out, File);
  Put<int64_t>(Out, Offset);
  Out.append(static_cast<const char*>(Bytes), Count);
  EndRecord(Out, Salt, start);
}

void AppendJournalRecord(std::string& Out, uint32_t Salt, const TJournalRecord& Record) {
  if (Record.Kind == TJournalRecordKind::Undo) {
    AppendUndoRecord(Out, Salt, Record.File, Record.Offset, Record.Bytes.data(),
                     Record.Bytes.size());
    return;
  }
  const size_t start = BeginRecord(Out, Record.Kind);
  switch (Record.Kind) {
    case TJournalRecordKind::Table:
      Put<uint16_t>(Out, Record.Table);
      PutText(Out, Record.Name);
      break;
    case TJournalRecordKind::File:
      Put<uint16_t>(Out, Record.File);
      Put<uint16_t>(Out, Record.Table);
      PutText(Out, Record.Name);
      break;
    case TJournalRecordKind::Size:
      Put<uint16_t>(Out, Record.File);
      Put<int64_t>(Out, Record.Offset);
      break;
    case TJournalRecordKind::Undo:  // Encoded by AppendUndoRecord above.
      break;
    case TJournalRecordKind::Commit:
      Put<uint16_t>(Out, static_cast<uint16_t>(Record.Tables.size()));
      for (uint16_t table : Record.Tables) Put<uint16_t>(Out, table);
      break;
    case TJournalRecordKind::Renames:
      Put<uint16_t>(Out, Record.Table);
      Put<uint16_t>(Out, static_cast<uint16_t>(Record.Renames.size()));
      for (const auto& [from, to] : Record.Renames) {
        PutText(Out, from);
        PutText(Out, to);
      }
      for (const std::vector<std::string>* names : {&Record.Litter, &Record.Built}) {
        Put<uint16_t>(Out, static_cast<uint16_t>(names->size()));
        for (const std::string& name : *names) PutText(Out, name);
      }
      break;
    case TJournalRecordKind::SwapDone:
      Put<uint16_t>(Out, Record.Table);
      break;
  }
  EndRecord(Out, Salt, start);
}

TJournalContents DecodeJournal(const std::string& Bytes) {
  TJournalContents contents;
  const int64_t size = static_cast<int64_t>(Bytes.size());
  // A journal's room is made before its first write, and the first word of its header is stored
  // last of that write: zeros there are a journal that recorded nothing.
  if (Bytes.size() >= sizeof kMagic &&
      std::all_of(Bytes.begin(), Bytes.begin() + sizeof kMagic, [](char C) { return C == 0; })) {
    return contents;
  }
  if (size < kJournalHeaderSize) {
    // A header cut short is a journal whose first write never finished, unless it is not even
    // the start of one.
    const size_t compared = std::min<size_t>(Bytes.size(), sizeof kMagic);
    if (std::memcmp(Bytes.data(), kMagic, compared) != 0) {
      contents.State = TJournalState::Foreign;
      contents.Problem = "not a journal";
    }
    return contents;
  }
  if (std::memcmp(Bytes.data(), kMagic, sizeof kMagic) != 0 ||
      ReadLE<uint32_t>(Bytes.data() + 8) != kFormatVersion) {
    contents.State = TJournalState::Foreign;
    contents.Problem = "not a journal of this format";
    return contents;
  }
  const uint32_t salt = ReadLE<uint32_t>(Bytes.data() + 12);
  TJournalRecord record;
  int64_t recordSize = 0;
  if (ReadLE<uint32_t>(Bytes.data() + kHeaderCrcOffset) != Crc(0, Bytes.data(), kHeaderCrcOffset)) {
    // A header torn in its first write has no record behind it that its salt would fit.
    if (RecordAt(Bytes, kJournalHeaderSize, salt, record, recordSize)) {
      contents.State = TJournalState::Damaged;
      contents.Problem = "damaged header";
    }
    return contents;
  }
  contents.State = TJournalState::Sound;
  contents.Salt = salt;
  int64_t offset = kJournalHeaderSize;
  while (RecordAt(Bytes, offset, salt, record, recordSize)) {
    contents.Records.push_back(std::move(record));
    record = TJournalRecord();
    offset += recordSize;
  }
  contents.End = offset;
  // A record that fails its checksum is the end of the journal when it is a write that a crash
  // cut short; a whole record of the generation behind it shows the journal damaged instead. The
  // zeros of the journal's unused room hold none: a record's kind is never zero.
  int64_t used = size;
  while (used > offset && Bytes[static_cast<size_t>(used - 1)] == 0) --used;
  for (int64_t later = offset + 1; later + kJournalRecordHeaderSize <= used; ++later) {
    if (RecordAt(Bytes, later, salt, record, recordSize)) {
      contents.State = TJournalState::Damaged;
      contents.Problem = "damaged record at offset " + std::to_string(offset);
      contents.Records.clear();
      break;
    }
  }
  return contents;
}

TJournalNames ReadJournalNames(const std::string& Bytes) {
  TJournalNames names;
  const TJournalContents contents = DecodeJournal(Bytes);
  if (contents.State == TJournalState::Empty) {
    names.Complete = true;
    return names;
  }
  // A damaged header may hide the salt that every record's checksum covers.
  if (contents.State == TJournalState::Foreign ||
      ReadLE<uint32_t>(Bytes.data() + kHeaderCrcOffset) != Crc(0, Bytes.data(), kHeaderCrcOffset)) {
    return names;
  }
  const uint32_t salt = ReadLE<uint32_t>(Bytes.data() + 12);
  const auto add = [&](const TJournalRecord& Record) {
    if (Record.Kind == TJournalRecordKind::Table && Record.Name.rfind(":swap:", 0) != 0) {
      names.Tables.push_back(Record.Name);
    }
    if (Record.Kind == TJournalRecordKind::Renames) {
      for (const auto& [from, to] : Record.Renames) {
        names.SwapFiles.push_back(from);
        names.SwapFiles.push_back(to);
      }
    }
  };
  const int64_t size = static_cast<int64_t>(Bytes.size());
  int64_t used = size;
  while (used > kJournalHeaderSize && Bytes[static_cast<size_t>(used - 1)] == 0) --used;
  TJournalRecord record;
  int64_t recordSize = 0;
  int64_t offset = kJournalHeaderSize;
  while (offset < used) {
    if (RecordAt(Bytes, offset, salt, record, recordSize)) {
      add(record);
      record = TJournalRecord();
      offset += recordSize;
      continue;
    }
    int64_t later = offset + 1;
    while (later + kJournalRecordHeaderSize <= used &&
           !RecordAt(Bytes, later, salt, record, recordSize)) {
      ++later;
    }
    // Nothing whole behind it: the end of the journal, a write a crash cut short.
    if (later + kJournalRecordHeaderSize > used) break;
    // The damaged bytes must be one record whose length leads to the next whole one and whose
    // kind names no table.
    const char* p = Bytes.data() + offset;
    const int64_t length = later - offset >= kJournalRecordHeaderSize
                               ? static_cast<int64_t>(ReadLE<uint32_t>(p + 4))
                               : -1;
    const auto kind = static_cast<TJournalRecordKind>(later - offset > 8 ? p[8] : 0);
    const bool namesNone = kind == TJournalRecordKind::Size || kind == TJournalRecordKind::Undo ||
                           kind == TJournalRecordKind::Commit ||
                           kind == TJournalRecordKind::SwapDone;
    if (length < 0 || offset + kJournalRecordHeaderSize + length != later || !namesNone) {
      return names;
    }
    record = TJournalRecord();
    offset = later;
  }
  names.Complete = true;
  return names;
}

namespace {

// A bare name of a file of the directory: the journal's writer names its files so, and the
// recovery puts each name after the directory's path. A file on disk is untrusted input: a name
// with a folder in it would have the recovery write, cut, rename or delete a file elsewhere.
bool IsBareFileName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// True when every file name of the records is bare.
bool NamesStayInside(const std::vector<TJournalRecord>& Records) {
  const auto bare = [](const std::vector<std::string>& Names) {
    return std::all_of(Names.begin(), Names.end(), IsBareFileName);
  };
  for (const TJournalRecord& r : Records) {
    if (r.Kind == TJournalRecordKind::File && !IsBareFileName(r.Name)) return false;
    if (r.Kind != TJournalRecordKind::Renames) continue;
    for (const auto& [from, to] : r.Renames) {
      if (!IsBareFileName(from) || !IsBareFileName(to)) return false;
    }
    if (!bare(r.Litter) || !bare(r.Built)) return false;
  }
  return true;
}

}  // namespace

bool GatherJournalUndo(const TJournalContents& Contents, TJournalUndo& Undo, std::string& Problem) {
  if (!NamesStayInside(Contents.Records)) {
    Problem = "a file named outside the directory";
    return false;
  }
  std::map<uint16_t, std::string> tables;
  std::map<uint16_t, std::pair<uint16_t, std::string>> files;
  // The position of each table's last Commit.
  std::map<uint16_t, size_t> committed;
  const auto& records = Contents.Records;
  for (size_t i = 0; i < records.size(); ++i) {
    const TJournalRecord& r = records[i];
    if (r.Kind == TJournalRecordKind::Table) tables[r.Table] = r.Name;
    if (r.Kind == TJournalRecordKind::File) {
      if (tables.count(r.Table) == 0) {
        Problem = "a file of an unnamed table";
        return false;
      }
      files[r.File] = {r.Table, r.Name};
    }
    if (r.Kind == TJournalRecordKind::Commit) {
      for (uint16_t table : r.Tables) committed[table] = i + 1;
    }
  }
  const auto live = [&](uint16_t Table, size_t Position) {
    const auto found = committed.find(Table);
    return found == committed.end() || Position >= found->second;
  };
  std::map<uint16_t, TJournalUndoFile> undo;
  std::vector<uint16_t> order;
  std::set<uint16_t> liveTables;
  std::map<uint16_t, const TJournalRecord*> swaps;
  std::set<uint16_t> swapsDone;
  for (size_t i = 0; i < records.size(); ++i) {
    const TJournalRecord& r = records[i];
    if (r.Kind == TJournalRecordKind::Size || r.Kind == TJournalRecordKind::Undo) {
      const auto file = files.find(r.File);
      if (file == files.end()) {
        Problem = "a change of an unnamed file";
        return false;
      }
      if (!live(file->second.first, i)) continue;
      liveTables.insert(file->second.first);
      auto [entry, added] = undo.try_emplace(r.File);
      if (added) {
        entry->second.Name = file->second.second;
        order.push_back(r.File);
      }
      if (r.Kind == TJournalRecordKind::Size) {
        if (entry->second.OldSize < 0) entry->second.OldSize = r.Offset;
      } else {
        entry->second.Images.emplace_back(r.Offset, r.Bytes);
      }
    } else if (r.Kind == TJournalRecordKind::Renames || r.Kind == TJournalRecordKind::SwapDone) {
      if (tables.count(r.Table) == 0) {
        Problem = "a swap of an unnamed table";
        return false;
      }
      if (!live(r.Table, i)) continue;
      liveTables.insert(r.Table);
      if (r.Kind == TJournalRecordKind::Renames) swaps[r.Table] = &r;
      if (r.Kind == TJournalRecordKind::SwapDone) swapsDone.insert(r.Table);
    }
  }
  for (uint16_t table : liveTables) Undo.Tables.push_back(tables[table]);
  for (const auto& [file, entry] : undo) {
    const uint16_t table = files[file].first;
    if (std::find(Undo.ChangedTables.begin(), Undo.ChangedTables.end(), table) ==
        Undo.ChangedTables.end()) {
      Undo.ChangedTables.push_back(table);
    }
  }
  // A file named twice (a scope that outlived the closing and reopening of its table) is put
  // back by its later records first, then by its earlier ones.
  for (auto file = order.rbegin(); file != order.rend(); ++file) {
    TJournalUndoFile& entry = undo[*file];
    std::reverse(entry.Images.begin(), entry.Images.end());
    Undo.Files.push_back(std::move(entry));
  }
  for (const auto& [table, swap] : swaps) {
    if (swapsDone.count(table) != 0) {
      Undo.Litter.insert(Undo.Litter.end(), swap->Litter.begin(), swap->Litter.end());
    } else {
      Undo.Renames.insert(Undo.Renames.end(), swap->Renames.rbegin(), swap->Renames.rend());
      Undo.Litter.insert(Undo.Litter.end(), swap->Built.begin(), swap->Built.end());
      if (!swap->Renames.empty()) Undo.OpenSwaps.push_back({table, swap->Built});
    }
  }
  return true;
}

}  // namespace tablestore
