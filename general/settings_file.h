// The application's settings file: the runtime's in-memory settings file, opened by base name
// in the application directory, with the library's text reads and its one scrambled value.
#pragma once

#include <string>

#include "platform/rtl/ini_file.h"

namespace general {

// Owns its contents in memory; not thread-safe. Reading and writing follow ::TMemIniFile.
class TMemIniFile : public ::TMemIniFile {
 public:
  // Opens AppDir + "\" + BaseName + ".ini".
  explicit TMemIniFile(const std::string& BaseName);

  // A blank default yields an empty text for a missing key; otherwise the value or the default.
  std::string ReadText(const std::string& SectionName, const std::string& Key,
                       const std::string& DefaultValue) const;
  // ReadText, then UnscrambleText.
  std::string ReadScrambled(const std::string& SectionName, const std::string& Key,
                            const std::string& DefaultValue) const;
  // ScrambleText, then a plain write; true when written. A value the scrambler cannot store
  // (CanScrambleText) is refused: the key keeps its old value, kCannotScrambleMessage is logged
  // and shown, and the result is false.
  bool WriteScrambled(const std::string& SectionName, const std::string& Key,
                      const std::string& Value);

  // Writes the file, then copies it to its ".bak" name so that both hold the same content.
  // The file itself is never moved away: a failure leaves the written file in place and raises
  // the runtime's stream or input/output error.
  void UpdateFileAndBackup();
};

}  // namespace general
