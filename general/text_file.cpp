/*
 * Implements a text file as a small state machine over mode_, which decides what the other members
 * mean. When reading, text_ holds the whole file and pos_ the next character; when appending,
 * text_ holds only the unfinished line. New text for a replaced file goes straight to a
 * TPendingFile and takes effect at Commit. The functions at the end wrap opening and closing, and
 * turn lower-level exceptions into EGeneralError.
 */
#include "general/text_file.h"

#include <cstdio>

#include "general/general_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/streams.h"

namespace general {

namespace {

// The cast matters where char is signed: bytes from 128 up would be negative and count as blanks.
bool IsBlankChar(char C) {
  return static_cast<unsigned char>(C) <= 32;
}

}  // namespace

void TTextFile::RequireMode(Mode Wanted) const {
  if (mode_ == Wanted) return;
  throw EInOutError(Wanted == Mode::kRead ? "File not open for input" : "File not open for output");
}

// Close comes first, so a file open for writing is committed, not dropped. The members are set
// only after the read succeeded, so a failure leaves the object closed.
void TTextFile::OpenRead(const std::string& Name) {
  Close();
  TFileStream in(Name, fmOpenRead | fmShareDenyNone);
  std::string content(static_cast<std::size_t>(in.Size()), '\0');
  in.ReadBuffer(content.data(), static_cast<int64_t>(content.size()));
  text_ = std::move(content);
  pos_ = 0;
  name_ = Name;
  mode_ = Mode::kRead;
}

void TTextFile::RequireOutput() const {
  // Neither output mode is active here, so this call is certain to throw, with the output message.
  if (mode_ != Mode::kWrite && mode_ != Mode::kAppend) RequireMode(Mode::kWrite);
}

void TTextFile::OpenWrite(const std::string& Name, bool Backup) {
  if (mode_ == Mode::kAppend) Close();
  // Drops an earlier unfinished file without committing it, before the new one is created; a
  // caller who wants it kept must Close first, as AssignWrite does.
  pending_.reset();
  pending_ = std::make_unique<TPendingFile>(Name);
  name_ = Name;
  backup_ = Backup;
  text_.clear();
  pos_ = 0;
  mode_ = Mode::kWrite;
}

bool TTextFile::Eof() const {
  // A file that is not open for reading counts as ended, so a read loop stops instead of throwing.
  return mode_ != Mode::kRead || pos_ >= text_.size();
}

bool TTextFile::SeekEof() {
  RequireMode(Mode::kRead);
  while (pos_ < text_.size() && IsBlankChar(text_[pos_])) ++pos_;
  return pos_ >= text_.size();
}

// Accepts CR LF, CR or LF as one break, so "a\n\nb" gives "a", "" and "b". At the end it returns
// an empty string without an error; only Eof tells that from an empty line.
std::string TTextFile::ReadLine() {
  RequireMode(Mode::kRead);
  std::size_t end = text_.find_first_of("\r\n", pos_);
  if (end == std::string::npos) end = text_.size();
  std::string line = text_.substr(pos_, end - pos_);
  pos_ = end;
  if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  return line;
}

// Stops before the blank that ends the token, so a following ReadLine still sees the line break.
// The token is consumed even if the caller then rejects it as a number.
std::string TTextFile::ReadToken() {
  if (SeekEof()) throw EInOutError("Read beyond end of file");
  std::size_t start = pos_;
  while (pos_ < text_.size() && !IsBlankChar(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

int32_t TTextFile::ReadInteger() {
  std::string token = ReadToken();
  int32_t value = 0;
  if (!TryStrToInt(token, value)) throw EInOutError("Invalid numeric input: " + token);
  return value;
}

double TTextFile::ReadReal() {
  // Numbers in the application's text files always use "." whatever the user's formats.
  static const TFormatSettings kFileNumbers;
  std::string token = ReadToken();
  double value = 0;
  if (!TryStrToFloat(token, value, kFileNumbers)) {
    throw EInOutError("Invalid numeric input: " + token);
  }
  return value;
}

void TTextFile::OpenAppend(const std::string& Name) {
  Close();
  appending_ = std::make_unique<TAppendingFile>(Name);
  name_ = Name;
  text_.clear();
  pos_ = 0;
  mode_ = Mode::kAppend;
}

void TTextFile::Write(const std::string& Text) {
  RequireOutput();
  if (mode_ == Mode::kAppend) {
    text_ += Text;
  } else {
    pending_->Write(Text);
  }
}

// Lines end with CR LF, as the runtime's string lists write them.
void TTextFile::WriteLine(const std::string& Text) {
  Write(Text + "\r\n");
  if (mode_ != Mode::kAppend) return;
  // A line that cannot be added is dropped, so that the next line does not carry it along.
  std::string line = std::move(text_);
  // A moved-from string has no guaranteed content, so it is emptied explicitly before Append can
  // throw.
  text_.clear();
  appending_->Append(line);
}

// The state is reset and the output object moved to a local before anything can throw, so a failed
// Append or Commit still leaves the object closed and releases the file.
void TTextFile::Close() {
  Mode mode = mode_;
  mode_ = Mode::kClosed;
  std::string unfinished = std::move(text_);
  text_.clear();
  pos_ = 0;
  if (mode == Mode::kAppend) {
    std::unique_ptr<TAppendingFile> appending = std::move(appending_);
    appending->Append(unfinished);
    appending->Close();
    return;
  }
  if (mode != Mode::kWrite) return;
  std::unique_ptr<TPendingFile> pending = std::move(pending_);
  pending->Commit(backup_);
}

bool OpenTextForRead(TTextFile& File, const std::string& Name) {
  CloseIfOpen(File);
  bool has_text = false;
  if (FileExists(Name)) {
    try {
      File.OpenRead(Name);
    } catch (const Exception& e) {
      throw EGeneralError(e.Message() + "\rProblems opening file. File name: " + Name, 1);
    }
    // At the start, Eof means zero length; a file of blanks alone counts as text and is kept.
    has_text = !File.Eof();
    if (!has_text) {
      File.Close();
      std::remove(NativeFileName(Name).c_str());
    }
  }
  if (!has_text) throw EGeneralError("The file does not exist. File name: " + Name, 1);
  return true;
}

bool AssignWrite(TTextFile& File, const std::string& Name, bool Backup) {
  try {
    // Commits the earlier text, which OpenWrite would otherwise discard.
    if (File.IsOpenForWrite()) File.Close();
    File.OpenWrite(Name, Backup);
  } catch (const Exception& e) {
    throw EGeneralError(e.Message() + "\rError in AssignWrite: " + Name, 1);
  }
  return true;
}

void CloseIfOpen(TTextFile& File) {
  // Output modes are left alone, since closing them would commit or append text.
  if (File.IsOpenForRead()) File.Close();
}

}  // namespace general
