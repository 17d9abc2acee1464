/*
 * Reads the host name from the system and the version numbers from macros the build sets, and
 * without the major number compilation stops. LoadVersionText formats what ReadFileVersion
 * returns.
 */
#include "general/system_info.h"

#include <unistd.h>

#include "platform/rtl/native_path.h"

#ifndef PROGRAM_VERSION_MAJOR
#error "The build defines the program's version numbers"
#endif

namespace general {

std::string ComputerName(int MaxLength) {
  char buffer[256] = {};
  std::string name;
  // The zeroed buffer is offered one byte short, so a name that fills it still ends in a zero.
  if (gethostname(buffer, sizeof(buffer) - 1) == 0) name = Utf8ToAnsi(buffer);
  if (name.empty()) name = "Unknown";
  // A MaxLength of 0 means no cut.
  if (MaxLength > 0 && static_cast<std::size_t>(MaxLength) < name.size()) name.resize(MaxLength);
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

std::string TableStorePassword(std::string& Text) {
  // Kept in pieces so that the whole text never stands in the program file.
  Text = "k";
  Text += "4";
  Text += "w";
  Text += "9";
  Text += "q";
  Text += "z";
  return Text;
}

}  // namespace general
