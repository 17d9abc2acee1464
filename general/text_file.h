// The application's text files: read whole into memory for reading, written to a new file that
// replaces the old one only when it is closed, or appended to a whole line at a time.
//
// OpenTextForRead, AssignWrite and CloseIfOpen are the library's entry points; callers keep a
// TTextFile variable and read lines or blank-separated numbers from it, or write lines to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "general/file_utils.h"

namespace general {

// One text file, open for reading, open for writing, open for appending or closed. Owned by its
// caller; not thread-safe. A file open for writing is a new file beside the old one; Close moves
// it into place (after turning the old one into its backup when asked).
// Destroying a file still open for writing discards what was written: an operation that failed
// half-way never replaces the file that was there.
// A file open for appending keeps what Write gives it until WriteLine ends the line, then adds
// it to the end of the file whole or not at all; the lines of other appenders, in this process
// or another, never mix with it (TAppendingFile). Close adds an unfinished line as it stands;
// destroying the file without Close drops it.
class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile() = default;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  bool IsOpenForRead() const { return mode_ == Mode::kRead; }
  bool IsOpenForWrite() const { return mode_ == Mode::kWrite; }
  bool IsOpenForAppend() const { return mode_ == Mode::kAppend; }
  const std::string& FileName() const { return name_; }

  // Reads the whole file; raises EInOutError with the system's reason.
  void OpenRead(const std::string& Name);
  // Creates the new file beside the old one; raises EInOutError with the system's reason.
  void OpenWrite(const std::string& Name, bool Backup);
  // Opens the file for appending (closing this one first), creating it when missing; raises
  // EInOutError with the system's reason.
  void OpenAppend(const std::string& Name);

  // No more characters.
  bool Eof() const;
  // Nothing but blanks and line breaks left.
  bool SeekEof();
  // The rest of the current line, and moves past its line break.
  std::string ReadLine();
  // Skips blanks and line breaks and reads one number; a malformed number or the end of the
  // file raises EInOutError.
  int32_t ReadInteger();
  double ReadReal();

  void Write(const std::string& Text);
  void WriteLine(const std::string& Text);

  // Reading: forgets the text. Writing: replaces the file with the new text (raises
  // EInOutError when that fails; the old file then stays). Appending: adds the unfinished line,
  // if any, and flushes the file to disk (raises EInOutError when that fails). Closed: nothing.
  void Close();

 private:
  enum class Mode { kClosed, kRead, kWrite, kAppend };
  void RequireMode(Mode Wanted) const;
  void RequireOutput() const;
  std::string ReadToken();

  Mode mode_ = Mode::kClosed;
  std::string name_;
  std::string text_;
  std::size_t pos_ = 0;
  bool backup_ = false;
  std::unique_ptr<TPendingFile> pending_;
  std::unique_ptr<TAppendingFile> appending_;
};

// Opens a text file for reading (closing it first when it is open for reading). True when it
// holds text; an empty file is closed and deleted. Raises EGeneralError (code 1) with
// "Problems opening file. File name: " when it cannot be read and with
// "The file does not exist. File name: " when it is missing or was empty.
bool OpenTextForRead(TTextFile& File, const std::string& Name);

// Starts writing a text file (closing it first when it is open for writing); with backup the
// old file becomes the ".bak" copy when the new one is closed. Raises EGeneralError (code 1)
// with "Error in AssignWrite: " when the file cannot be created. Result true.
bool AssignWrite(TTextFile& File, const std::string& Name, bool Backup);

// Closes the file when it is open for reading.
void CloseIfOpen(TTextFile& File);

}  // namespace general
