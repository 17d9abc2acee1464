// TMemIniFile: a settings file of "[section]" headers and "key=value" lines, held whole in
// memory.
//
// The file is read when the object is made (or renamed with reload); reads and writes work on
// the copy in memory. The object also remembers which keys and sections it wrote, deleted or
// erased since, so that UpdateFile writes those changes over the file as it stands then: several
// running copies of the program share one settings file, and each keeps the others' changes.
// Section and key names compare ignoring case under the user's locale. Values are kept byte for byte (Windows-1252 or any
// other bytes but line breaks), also their leading and trailing blanks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/datetime.h"

class TStrings;
class TStringList;

// Not thread-safe: one owner uses it at a time.
//
// Failures: reading a file that exists but cannot be read raises the streams' EFOpenError or
// EReadError. A name or value that the file cannot hold (a line break anywhere, a key with "="
// or an empty key, an empty section) raises EIniFileException and changes nothing. UpdateFile
// raises EFCreateError (also when the file cannot be opened to be locked), EFOpenError,
// EReadError or EWriteError and leaves the previous file as it was. A typed read of a
// value that does not convert gives the caller's default.
class TMemIniFile : public TObject {
 public:
  // Reads FileName (Windows-1252, "\" or "/") when it exists; otherwise starts empty.
  explicit TMemIniFile(const std::string& FileName);
  ~TMemIniFile() override;

  const std::string& FileName() const { return fileName_; }
  // Takes another file name; with Reload the contents are replaced by that file's (empty when
  // it does not exist) and nothing counts as changed, else the contents become the new file's
  // whole.
  void Rename(const std::string& FileName, bool Reload);
  // Empties the contents; they become the file's whole at the next UpdateFile.
  void Clear();

  // The whole contents as lines of the file, and the reverse. Lines before the first section
  // and lines starting with ";" are comments and are not kept; blank lines are dropped. The
  // contents SetStrings gives become the file's whole at the next UpdateFile.
  void GetStrings(TStrings& List) const;
  void SetStrings(const TStrings& List);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  // Decimal, "$hex" or "0xhex" integers.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // Stored as "1" and "0"; any integer other than 0 reads as true.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  // Numbers, dates and times in the texts of the calling thread's format settings.
  double ReadFloat(const std::string& Section, const std::string& Ident, double Default) const;
  void WriteFloat(const std::string& Section, const std::string& Ident, double Value);
  TDateTime ReadDate(const std::string& Section, const std::string& Ident, TDateTime Default) const;
  void WriteDate(const std::string& Section, const std::string& Ident, TDateTime Value);
  TDateTime ReadDateTime(const std::string& Section, const std::string& Ident,
                         TDateTime Default) const;
  void WriteDateTime(const std::string& Section, const std::string& Ident, TDateTime Value);
  TDateTime ReadTime(const std::string& Section, const std::string& Ident, TDateTime Default) const;
  void WriteTime(const std::string& Section, const std::string& Ident, TDateTime Value);

  // The keys of a section, the section names, and a section's lines ("key=value"); each
  // replaces the contents of Strings (empty for a missing section).
  void ReadSection(const std::string& Section, TStrings& Strings) const;
  void ReadSections(TStrings& Strings) const;
  void ReadSectionValues(const std::string& Section, TStrings& Strings) const;
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);
  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;

  // Writes the file. Under an exclusive lock of the file (other copies' updates wait), the file
  // is read again and the writes, deletions and erased sections of this object since it read
  // the file are made over it, in their order; the result becomes the contents in memory too
  // and is written to a new file beside the old one, flushed to disk, then renamed over it, so
  // that a failure at any step leaves the old file whole. The changes stay remembered: a later
  // UpdateFile makes them again over what other copies wrote meanwhile. After Clear, SetStrings
  // or Rename without reload, the contents in memory are written as they stand.
  void UpdateFile();

 private:
  struct TIniSection;
  struct TIniChange;
  const TIniSection* FindSection(const std::string& Name) const;
  TIniSection* FindSection(const std::string& Name);
  TIniSection& AddSection(const std::string& Name);
  void LoadValues();
  void ReplaceContents(const TStrings& List);
  void PutString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void RemoveKey(const std::string& Section, const std::string& Ident);
  void RemoveSection(const std::string& Section);
  void Remember(TIniChange Change);
  void MakeChanges();

  std::string fileName_;
  std::vector<std::unique_ptr<TIniSection>> sections_;
  // This object's changes since the file was read, oldest first, one for each key or section.
  std::vector<TIniChange> changes_;
  // The contents replace the file whole (Clear, SetStrings, Rename without reload).
  bool wholeContents_ = false;
};
