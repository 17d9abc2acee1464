// File routines of the common library: backups, directory parts of names, and the safe
// replacement of the application's own files (settings, activity log, saved queries).
//
// Names are the system's: Windows-1252 text with "\" or "/" between the parts; each routine
// converts them at the system-call edge. A file that is replaced is first written in full
// beside the old one, flushed to disk, and only then moved into place, so a failed save never
// loses the file that was there. A file that only grows is appended to a whole piece at a time.
#pragma once

#include <string>

namespace general {

// The name with its extension (the part from the last "." of the last path part) replaced by
// ext, which includes its dot.
std::string ChangeFileExt(const std::string& Name, const std::string& Ext);

// The name made absolute against the working directory, in the system's form.
std::string ExpandFileName(const std::string& Name);

// The directory part of a file name without a trailing delimiter.
std::string ExtractDir(const std::string& Name);

// Removes one trailing "\" (or "/").
void StripTrailingBackslash(std::string& Text);

bool FileExists(const std::string& Name);
bool DirectoryExists(const std::string& Name);

// Moves the file to its ".bak" name, deleting an older backup first. True when the file does
// not exist or the move worked; a failure is logged and shown (LogAndShowError) and gives false.
bool BackupFile(const std::string& Name);

// A name beside target (a path of the operating system) for a new file that will replace it,
// different at every call and from the names other processes choose.
std::string PendingNameBeside(const std::string& Target);

// A new file for name, written beside it under a name of its own and moved into place by
// Commit. Owns the descriptor of the new file; destroying it without Commit removes the new file
// and leaves the old one as it was. The new file takes the permissions of PermissionsOf when
// that names an existing file, else those of the file it replaces (a private file stays
// private). Every failure raises EInOutError with the system's reason.
class TPendingFile {
 public:
  explicit TPendingFile(const std::string& Name, const std::string& PermissionsOf = {});
  ~TPendingFile();
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  void Write(const std::string& Text);
  // Flushes the new file to disk, keeps the old file as its ".bak" copy when asked, and renames
  // the new file over the old one, so the name never stands without a whole file behind it.
  // When the replacement fails, the old file stays where it was.
  void Commit(bool Backup);

 private:
  void Discard();

  std::string name_;
  std::string pending_;
  int fd_ = -1;
};

// A file open for appending, created when missing. Each Append adds its text at the end of the
// file in one piece, whole or not at all: under the lock every changer of the file takes
// (file_lock.h), so that the pieces of other appenders (other processes included) never fall
// inside it, and a piece the system could write only in part is cut off again. A file moved
// away since it was opened is let go for the one that stands under the name. Owns its descriptor; not thread-safe. Every
// failure raises EInOutError with the system's reason.
class TAppendingFile {
 public:
  explicit TAppendingFile(const std::string& Name);
  ~TAppendingFile();
  TAppendingFile(const TAppendingFile&) = delete;
  TAppendingFile& operator=(const TAppendingFile&) = delete;

  void Append(const std::string& Text);
  // Flushes the file to disk and closes it; the descriptor is given back even when that fails.
  void Close();

 private:
  std::string name_;
  int fd_ = -1;
};

// Replaces the file's content through a TPendingFile.
void ReplaceFileContent(const std::string& Name, const std::string& Content, bool Backup,
                        const std::string& PermissionsOf = {});

// The local calendar day (a date without time) of the file's last modification; false when the
// file does not exist.
bool FileDay(const std::string& Name, double& Day);

}  // namespace general
