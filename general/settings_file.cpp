#include "general/settings_file.h"

#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/scrambler.h"
#include "general/text_utils.h"
#include "platform/rtl/string_list.h"

namespace general {

TMemIniFile::TMemIniFile(const std::string& BaseName)
    : ::TMemIniFile(AppDir + "\\" + BaseName + ".ini") {}

std::string TMemIniFile::ReadText(const std::string& SectionName, const std::string& Key,
                                  const std::string& DefaultValue) const {
  if (!IsBlank(DefaultValue)) return ReadString(SectionName, Key, DefaultValue);
  std::string value = ReadString(SectionName, Key, "~");
  return value == "~" ? std::string() : value;
}

std::string TMemIniFile::ReadScrambled(const std::string& SectionName, const std::string& Key,
                                       const std::string& DefaultValue) const {
  return UnscrambleText(ReadText(SectionName, Key, DefaultValue));
}

bool TMemIniFile::WriteScrambled(const std::string& SectionName, const std::string& Key,
                                 const std::string& Value) {
  // Refused here rather than raised by the scrambler: its error would put the whole program in
  // the error state, which closes it.
  if (!CanScrambleText(Value)) {
    LogAndShowError(kCannotScrambleMessage);
    return false;
  }
  WriteString(SectionName, Key, ScrambleText(Value));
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
