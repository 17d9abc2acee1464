/*
 * Holds the sections and lines of an ini file in memory and writes them back through a temporary
 * file renamed over the target. The typed reads and writes convert to and from text and end in
 * ReadString and WriteString. A write, deletion or erasure changes memory at once and is also
 * remembered; UpdateFile, holding a lock on the file name, reloads the file and replays the
 * remembered changes, so entries that other copies stored meanwhile survive. Clear, SetStrings and
 * a Rename without reload set wholeContents_ instead, which makes the next update write memory as
 * it stands.
 */
#include "platform/rtl/ini_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/file_lock.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/string_list.h"

struct TMemIniFile::TIniSection {
  std::string name;
  TStringList lines;  // "key=value", or a line without "=" kept as read
};

// A modification that UpdateFile can repeat over freshly loaded contents. It holds names and not
// pointers into sections_, because the reload replaces the section objects.
struct TMemIniFile::TIniChange {
  enum TKind { Write, Delete, Erase };
  TKind kind;
  std::string section;
  std::string key;  // empty for Erase
  std::string value;
};

namespace {

bool HasLineBreak(const std::string& S) {
  return S.find_first_of("\r\n") != std::string::npos;
}

// ReplaceContents trims the text between the brackets, so a name with outer blanks would come back
// from the file as a different one.
void CheckSection(const std::string& Section) {
  if (Section.empty() || HasLineBreak(Section) || Trim(Section) != Section) {
    throw EIniFileException("Invalid section name '" + Section + "'");
  }
}

// A key must survive being written as "key=value" and parsed again: ReplaceContents cuts at the
// first "=", trims the key, skips lines that start with ";" and takes a line in brackets for a
// section header.
void CheckKey(const std::string& Ident) {
  if (Ident.empty() || HasLineBreak(Ident) || Ident.find('=') != std::string::npos ||
      Trim(Ident) != Ident || Ident[0] == ';' || Ident[0] == '[') {
    throw EIniFileException("Invalid key name '" + Ident + "'");
  }
}

// A line break would split the entry into two lines when the file is read again. Blanks around the
// value are allowed, since parsing keeps them.
void CheckValue(const std::string& Ident, const std::string& Value) {
  if (HasLineBreak(Value)) throw EIniFileException("The value of " + Ident + " holds a line break");
}

// Closes and removes the temporary file of an unfinished update.
class PendingFile {
 public:
  PendingFile(std::string Path, int Fd) : path_(std::move(Path)), fd_(Fd) {}
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  bool Close() {
    int fd = fd_;
    // Forgotten before the call, so the destructor does not close the descriptor a second time
    // even when close reports an error.
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Called once the rename has succeeded: nothing stands under the temporary name any more, and
  // the destructor has nothing to remove.
  void Keep() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

// A single write may take fewer bytes than asked. If 4 of 10 bytes go out, the next round writes 6
// from offset 4. An interrupted call is repeated; a result of zero counts as failure, which keeps
// the loop from running forever.
bool WriteAll(int Fd, const std::string& Bytes) {
  size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes the directory entry, so that the rename itself survives a crash. "a.ini" gives ".",
// "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
void SyncDirectoryOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename is done; a directory that cannot be flushed only weakens durability.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TMemIniFile::TMemIniFile(const std::string& FileName) : fileName_(FileName) {
  LoadValues();
}

TMemIniFile::~TMemIniFile() = default;

// With Reload, memory comes from the new file and no change is pending. Without it, the contents
// in memory are meant for the new name as a whole, so the next update writes all of them and
// merges nothing.
void TMemIniFile::Rename(const std::string& FileName, bool Reload) {
  fileName_ = FileName;
  if (Reload) {
    LoadValues();
    changes_.clear();
    wholeContents_ = false;
  } else {
    changes_.clear();
    wholeContents_ = true;
  }
}

void TMemIniFile::Clear() {
  sections_.clear();
  changes_.clear();
  wholeContents_ = true;
}

// An empty name or a file that does not exist gives no sections and no error. The remembered
// changes are left alone here, because UpdateFile loads first and replays them afterwards.
void TMemIniFile::LoadValues() {
  TStringList list;
  struct stat st;
  std::string path = NativeFileName(fileName_);
  if (!fileName_.empty() && ::stat(path.c_str(), &st) == 0) list.LoadFromFile(fileName_);
  ReplaceContents(list);
}

void TMemIniFile::GetStrings(TStrings& List) const {
  TStringsUpdateBracket bracket(List);
  List.Clear();
  for (const auto& section : sections_) {
    List.Add("[" + section->name + "]");
    List.AddStrings(section->lines);
    List.Add("");
  }
}

// The new contents are parsed first: if that throws, the old sections, the remembered changes and
// the flag all stay as they were.
void TMemIniFile::SetStrings(const TStrings& List) {
  ReplaceContents(List);
  changes_.clear();
  wholeContents_ = true;
}

// Parses List into sections_, or leaves the old sections in place when something throws. Blank
// lines, ";" comments and lines ahead of the first section header are dropped, so GetStrings and
// UpdateFile do not give them back.
void TMemIniFile::ReplaceContents(const TStrings& List) {
  std::vector<std::unique_ptr<TIniSection>> previous;
  // The old sections are set aside first, because FindSection and AddSection work on sections_
  // itself.
  previous.swap(sections_);
  try {
    TIniSection* current = nullptr;
    for (int32_t i = 0; i < List.Count(); ++i) {
      // Trimmed on the left only, so that blanks at the end of a value are kept: "  Key = a b " is
      // stored as "Key= a b ". Headers and lines without "=" use the fully trimmed copy.
      std::string line = TrimLeft(List.Strings(i));
      if (line.empty() || line[0] == ';') continue;
      std::string whole = TrimRight(line);
      if (whole[0] == '[' && whole.back() == ']' && whole.size() >= 2) {
        // A section named twice is one section: nothing it holds is hidden behind the first.
        std::string name = Trim(whole.substr(1, whole.size() - 2));
        current = FindSection(name);
        if (current == nullptr) current = &AddSection(name);
        continue;
      }
      if (current == nullptr) continue;
      size_t equals = line.find('=');
      if (equals == std::string::npos) {
        current->lines.Add(whole);
      } else {
        current->lines.Add(Trim(line.substr(0, equals)) + "=" + line.substr(equals + 1));
      }
    }
  } catch (...) {
    sections_.swap(previous);
    throw;
  }
}

// Section names are matched by AnsiCompareText; RemoveSection and Remember use the same
// comparison, so that all of them agree on which section is meant.
const TMemIniFile::TIniSection* TMemIniFile::FindSection(const std::string& Name) const {
  for (const auto& section : sections_) {
    if (AnsiCompareText(section->name, Name) == 0) return section.get();
  }
  return nullptr;
}

TMemIniFile::TIniSection* TMemIniFile::FindSection(const std::string& Name) {
  return const_cast<TIniSection*>(static_cast<const TMemIniFile*>(this)->FindSection(Name));
}

// The section lives on the heap, so the returned reference stays valid when sections_ grows; it
// ends when the section is removed or the contents are replaced.
TMemIniFile::TIniSection& TMemIniFile::AddSection(const std::string& Name) {
  sections_.push_back(std::make_unique<TIniSection>());
  sections_.back()->name = Name;
  return *sections_.back();
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
  const TIniSection* section = FindSection(Section);
  if (section == nullptr) return Default;
  int32_t index = section->lines.IndexOfName(Ident);
  if (index < 0) return Default;
  std::string line = section->lines.Strings(index);
  // Cuts at the first "=", so the line "url=a=b" gives "a=b".
  return line.substr(line.find('=') + 1);
}

// All checks come before the first modification, so a refused write leaves both memory and the
// remembered changes untouched.
void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                              const std::string& Value) {
  CheckSection(Section);
  CheckKey(Ident);
  CheckValue(Ident, Value);
  PutString(Section, Ident, Value);
  Remember({TIniChange::Write, Section, Ident, Value});
}

void TMemIniFile::PutString(const std::string& Section, const std::string& Ident,
                            const std::string& Value) {
  TIniSection* section = FindSection(Section);
  if (section == nullptr) section = &AddSection(Section);
  int32_t index = section->lines.IndexOfName(Ident);
  if (index < 0) {
    section->lines.Add(Ident + "=" + Value);
  } else {
    section->lines.SetStrings(index, Ident + "=" + Value);
  }
}

// Text that TryStrToInt refuses gives Default instead of an exception. The float, date and time
// readers fall back in the same way.
int32_t TMemIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                 int32_t Default) const {
  int32_t value = 0;
  return TryStrToInt(ReadString(Section, Ident, ""), value) ? value : Default;
}

void TMemIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                               int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

// Any number other than 0 counts as true; a text that is not an integer gives Default.
bool TMemIniFile::ReadBool(const std::string& Section, const std::string& Ident,
                           bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TMemIniFile::ReadFloat(const std::string& Section, const std::string& Ident,
                              double Default) const {
  double value = 0;
  return TryStrToFloat(ReadString(Section, Ident, ""), value) ? value : Default;
}

void TMemIniFile::WriteFloat(const std::string& Section, const std::string& Ident, double Value) {
  WriteString(Section, Ident, FloatToStr(Value));
}

TDateTime TMemIniFile::ReadDate(const std::string& Section, const std::string& Ident,
                                TDateTime Default) const {
  TDateTime value = 0;
  return TryStrToDate(ReadString(Section, Ident, ""), value) ? value : Default;
}

// DateToStr is called without explicit settings, so the text follows those in force for the
// calling thread, and reading it back needs settings that accept the same form.
void TMemIniFile::WriteDate(const std::string& Section, const std::string& Ident, TDateTime Value) {
  WriteString(Section, Ident, DateToStr(Value));
}

TDateTime TMemIniFile::ReadDateTime(const std::string& Section, const std::string& Ident,
                                    TDateTime Default) const {
  TDateTime value = 0;
  return TryStrToDateTime(ReadString(Section, Ident, ""), value) ? value : Default;
}

void TMemIniFile::WriteDateTime(const std::string& Section, const std::string& Ident,
                                TDateTime Value) {
  WriteString(Section, Ident, DateTimeToStr(Value));
}

TDateTime TMemIniFile::ReadTime(const std::string& Section, const std::string& Ident,
                                TDateTime Default) const {
  TDateTime value = 0;
  return TryStrToTime(ReadString(Section, Ident, ""), value) ? value : Default;
}

void TMemIniFile::WriteTime(const std::string& Section, const std::string& Ident, TDateTime Value) {
  WriteString(Section, Ident, TimeToStr(Value));
}

void TMemIniFile::ReadSection(const std::string& Section, TStrings& Strings) const {
  TStringsUpdateBracket bracket(Strings);
  Strings.Clear();
  if (const TIniSection* section = FindSection(Section)) {
    for (int32_t i = 0; i < section->lines.Count(); ++i) {
      std::string line = section->lines.Strings(i);
      size_t equals = line.find('=');
      // Lines without "=" have no key and are left out here, while ReadSectionValues passes them
      // on.
      if (equals != std::string::npos) Strings.Add(line.substr(0, equals));
    }
  }
}

void TMemIniFile::ReadSections(TStrings& Strings) const {
  TStringsUpdateBracket bracket(Strings);
  Strings.Clear();
  for (const auto& section : sections_) Strings.Add(section->name);
}

void TMemIniFile::ReadSectionValues(const std::string& Section, TStrings& Strings) const {
  TStringsUpdateBracket bracket(Strings);
  Strings.Clear();
  if (const TIniSection* section = FindSection(Section)) Strings.AddStrings(section->lines);
}

// Remembered even when memory has no such section, since another copy may have added it to the
// file since the last load. DeleteKey does likewise.
void TMemIniFile::EraseSection(const std::string& Section) {
  RemoveSection(Section);
  Remember({TIniChange::Erase, Section, {}, {}});
}

void TMemIniFile::RemoveSection(const std::string& Section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (AnsiCompareText((*it)->name, Section) == 0) {
      // The erase invalidates the iterator, so the loop ends here. One match is enough: sections
      // with equal names are merged while parsing.
      sections_.erase(it);
      return;
    }
  }
}

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  RemoveKey(Section, Ident);
  Remember({TIniChange::Delete, Section, Ident, {}});
}

void TMemIniFile::RemoveKey(const std::string& Section, const std::string& Ident) {
  TIniSection* section = FindSection(Section);
  if (section == nullptr) return;
  int32_t index = section->lines.IndexOfName(Ident);
  if (index >= 0) section->lines.Delete(index);
}

bool TMemIniFile::SectionExists(const std::string& Section) const {
  return FindSection(Section) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  const TIniSection* section = FindSection(Section);
  return section != nullptr && section->lines.IndexOfName(Ident) >= 0;
}

void TMemIniFile::Remember(TIniChange Change) {
  // Only the last change of a key counts, and erasing a section outdoes every earlier change in
  // it; what stays is replayed in order, so a key written after its section was erased stays.
  std::erase_if(changes_, [&](const TIniChange& Earlier) {
    if (AnsiCompareText(Earlier.section, Change.section) != 0) return false;
    // Writes of A=1, B=2 and A=3 to one section leave B=2, A=3. Erasing the section then drops
    // both and leaves only the erasure, which a later write to the section does not remove.
    return Change.kind == TIniChange::Erase ||
           (Earlier.kind != TIniChange::Erase && AnsiCompareText(Earlier.key, Change.key) == 0);
  });
  changes_.push_back(std::move(Change));
}

// Uses the helpers that do not record: WriteString, DeleteKey and EraseSection would call Remember
// and alter changes_ while this loop walks it.
void TMemIniFile::MakeChanges() {
  for (const TIniChange& change : changes_) {
    switch (change.kind) {
      case TIniChange::Write:
        PutString(change.section, change.key, change.value);
        break;
      case TIniChange::Delete:
        RemoveKey(change.section, change.key);
        break;
      case TIniChange::Erase:
        RemoveSection(change.section);
        break;
    }
  }
}

// Until the rename, the target keeps its old contents. The remembered changes are cleared only
// after it, so an update that failed can be tried again.
void TMemIniFile::UpdateFile() {
  std::string target = NativeFileName(fileName_);
  // Held until the new file stands under the name: another copy's update reads the file only
  // after this one's is in place.
  std::optional<TFileNameLock> lock;
  try {
    lock.emplace(target);
  } catch (const EInOutError& e) {
    throw EFCreateError("Cannot create file " + fileName_ + ": " + e.Message());
  }
  if (!wholeContents_) {
    // Memory is set aside while the file is read again; if loading or replaying throws, it is put
    // back. On success it also holds what other copies have written.
    std::vector<std::unique_ptr<TIniSection>> mine;
    mine.swap(sections_);
    try {
      LoadValues();
      MakeChanges();
    } catch (...) {
      sections_.swap(mine);
      throw;
    }
  }
  TStringList list;
  GetStrings(list);
  std::string text = list.Text();

  static std::atomic<uint32_t> counter{0};
  // Process id and counter keep concurrent updates apart, and O_EXCL refuses a name that already
  // exists. The file lies beside the target because rename cannot cross file systems.
  std::string temp = target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError("Cannot create file " + fileName_);
  // From here on, leaving by an exception closes and removes the temporary file.
  PendingFile pending(temp, fd);
  auto fail = [&](int Error) -> void {
    throw EWriteError("Cannot write file " + fileName_ + ": " + std::strerror(Error ? Error : EIO));
  };
  // The new file keeps the old one's permissions (a settings file may be private).
  struct stat st;
  // When there is no old file, stat fails and the new one keeps mode 0666 less the umask.
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) fail(errno);
  // WriteAll can fail on a zero-byte write that sets no errno; clearing it here makes fail report
  // EIO then and not some stale error.
  errno = 0;
  // Flushed before the rename; otherwise a crash could leave the target name on a file whose data
  // never reached the disk.
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) fail(errno);
  if (!pending.Close()) fail(errno);
  // Replaces the target in one step: whoever opens the name gets either the complete old file or
  // the complete new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  pending.Keep();
  // The file holds this object's changes now; a later update makes only the newer ones over
  // what other copies write meanwhile, so the latest change of a key wins.
  changes_.clear();
  wholeContents_ = false;
  SyncDirectoryOf(target);
}
