/*
 * Builds a zip archive in two stages on one libzip handle. Adding a file checks it, opens the
 * handle if none is open, and registers a source that libzip reads only when the archive is
 * closed. Two lists grow together, one of entry names to keep names distinct and one of resolved
 * paths to skip repeats. A libzip failure discards the handle, empties both lists and throws.
 */
#include "platform/devices/zip_writer.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/native_path.h"

namespace {

// The compression level of every entry.
constexpr zip_uint32_t kDeflateLevel = 4;

std::string RealPath(const std::string& Path) {
  char resolved[PATH_MAX];
  return realpath(Path.c_str(), resolved) != nullptr ? std::string(resolved) : Path;
}

}  // namespace

TZipWriter::TZipWriter(const std::string& ArchiveName) : archiveName_(ArchiveName) {}

TZipWriter::~TZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// Reason is a std::string, so libzip's text is copied before zip_discard frees the handle that
// owns it.
void TZipWriter::Fail(const std::string& Reason) {
  if (archive_ != nullptr) zip_discard(archive_);
  archive_ = nullptr;
  entries_.clear();
  sources_.clear();
  throw EZipError("Cannot write the archive " + archiveName_ + ": " + Reason);
}

std::string TZipWriter::UniqueName(const std::string& Name) const {
  auto taken = [&](const std::string& Candidate) {
    return std::find(entries_.begin(), entries_.end(), Candidate) != entries_.end();
  };
  if (!taken(Name)) return Name;
  std::size_t dot = Name.find_last_of('.');
  // With no dot, or only a leading one, the number goes at the end: a second ".profile" becomes
  // ".profile (2)", while "a.tar.gz" becomes "a.tar (2).gz".
  if (dot == 0 || dot == std::string::npos) dot = Name.size();
  for (int n = 2;; ++n) {
    std::string candidate = Name.substr(0, dot) + " (" + std::to_string(n) + ")" + Name.substr(dot);
    if (!taken(candidate)) return candidate;
  }
}

void TZipWriter::AddFile(const std::string& FileName) {
  std::string path = NativeFileName(FileName);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw EZipError("Cannot add " + FileName + " to " + archiveName_ + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    throw EZipError("Cannot add " + FileName + " to " + archiveName_ + ": not a file");
  }
  std::string real = RealPath(path);
  if (std::find(sources_.begin(), sources_.end(), real) != sources_.end()) return;

  if (archive_ == nullptr) {
    int error = 0;
    archive_ = zip_open(NativeFileName(archiveName_).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, error);
      std::string text = zip_error_strerror(&reason);
      zip_error_fini(&reason);
      Fail(text);
    }
  }
  std::size_t slash = path.find_last_of('/');
  std::string name = UniqueName(slash == std::string::npos ? path : path.substr(slash + 1));
  zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, -1);
  if (source == nullptr) Fail(zip_strerror(archive_));
  zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the source only when the add succeeds; after a failure it must be freed
    // here.
    zip_source_free(source);
    Fail(zip_strerror(archive_));
  }
  auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_mtime(archive_, entry, info.st_mtime, 0) != 0) {
    Fail(zip_strerror(archive_));
  }
  // Recorded only once libzip has accepted every setting, so both lists match the archive's
  // entries.
  entries_.push_back(name);
  sources_.push_back(real);
}

void TZipWriter::Close() {
  if (archive_ == nullptr) return;
  // A failed zip_close leaves the handle open, so Fail can still read its error and discard it.
  if (zip_close(archive_) != 0) Fail(zip_strerror(archive_));
  archive_ = nullptr;
}
