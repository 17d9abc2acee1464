#include "general/settings_file.h"

#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/scrambler.h"
#include "general/text_utils.h"
#include "platform/rtl/string_list.h"

namespace general {

TMemIniFile::TMemIniFile(const std::string& base_name)
    : ::TMemIniFile(AppDir + "\\" + base_name + ".ini") {}

std::string TMemIniFile::ReadText(const std::string& section, const std::string& key,
                                  const std::string& default_value) const {
  if (!IsBlank(default_value)) return ReadString(section, key, default_value);
  std::string value = ReadString(section, key, "~");
  return value == "~" ? std::string() : value;
}

std::string TMemIniFile::ReadScrambled(const std::string& section, const std::string& key,
                                       const std::string& default_value) const {
  return UnscrambleText(ReadText(section, key, default_value));
}

bool TMemIniFile::WriteScrambled(const std::string& section, const std::string& key,
                                 const std::string& value) {
  // Refused here rather than raised by the scrambler: its error would put the whole program in
  // the error state, which closes it.
  if (!CanScrambleText(value)) {
    LogAndShowError(kCannotScrambleMessage);
    return false;
  }
  WriteString(section, key, ScrambleText(value));
  return true;
}

void TMemIniFile::UpdateFileAndBackup() {
  UpdateFile();
  // The backup is the same text UpdateFile wrote, as a file of its own with the settings file's
  // permissions: a later in-place edit of one never changes the other.
  TStringList lines;
  GetStrings(lines);
  ReplaceFileContent(ChangeFileExt(FileName(), ".bak"), lines.Text(), /*backup=*/false, FileName());
}

}  // namespace general
