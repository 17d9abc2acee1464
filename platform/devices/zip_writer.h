// Writing a zip archive of files through libzip: each file deflated at level 4, stored under
// its own name with its modification time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/devices/device_errors.h"

struct zip;

// Collects the files, then writes the archive in Close. Names are the system's file names
// (Windows-1252, "\" or "/"); entries are named in UTF-8. Owns the open archive; destroying
// it before Close writes nothing. Not thread-safe.
class TZipWriter {
 public:
  // Nothing is written until Close; an archive already of that name is replaced then.
  explicit TZipWriter(const std::string& ArchiveName);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Adds a file under its base name; the same file added again is stored once, and another
  // file of a name already stored gets " (2)", " (3)"... before its extension. Raises EZipError
  // when the file is missing or no regular file.
  void AddFile(const std::string& FileName);
  // The entry names, in the order added.
  const std::vector<std::string>& Entries() const { return entries_; }

  // Reads the files and writes the archive. With no entries nothing is written. Raises
  // EZipError naming the archive and libzip's reason (a file vanished or unreadable, no room);
  // then no new archive is left, and the writer starts again empty (as after any failure of
  // libzip in AddFile).
  void Close();

 private:
  [[noreturn]] void Fail(const std::string& Reason);
  std::string UniqueName(const std::string& Name) const;

  std::string archiveName_;
  zip* archive_ = nullptr;
  std::vector<std::string> entries_;
  std::vector<std::string> sources_;  // the real paths added, to add each file once
};
