#include "general/system_info.h"

#include <unistd.h>

#include "platform/rtl/native_path.h"

#ifndef PROGRAM_VERSION_MAJOR
#error "The build defines the program's version numbers"
#endif

namespace general {

std::string ComputerName(int max_length) {
  char buffer[256] = {};
  std::string name;
  if (gethostname(buffer, sizeof(buffer) - 1) == 0) name = Utf8ToAnsi(buffer);
  if (name.empty()) name = "Unknown";
  if (max_length > 0 && static_cast<std::size_t>(max_length) < name.size()) name.resize(max_length);
  return name;
}

std::array<uint16_t, 4> ReadFileVersion() {
  return {PROGRAM_VERSION_MAJOR, PROGRAM_VERSION_MINOR, PROGRAM_VERSION_RELEASE,
          PROGRAM_VERSION_BUILD};
}

std::string LoadVersionText() {
  std::array<uint16_t, 4> v = ReadFileVersion();
  if (v[0] == 0) return std::string();
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string TableStorePassword(std::string& text) {
  // Kept in pieces so that the whole text never stands in the program file.
  text = "k";
  text += "4";
  text += "w";
  text += "9";
  text += "q";
  text += "z";
  return text;
}

}  // namespace general
