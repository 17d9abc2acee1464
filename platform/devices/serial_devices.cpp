#include "platform/devices/serial_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

bool NameStartsWith(const char* Name, const char* Prefix) {
  return std::strncmp(Name, Prefix, std::strlen(Prefix)) == 0;
}

// The first word of a small text file of the kernel's; empty when it cannot be read.
std::string FirstWord(const std::string& Path) {
  std::ifstream file(Path);
  std::string word;
  file >> word;
  return word;
}

// The ttys that carry the system console ("console/active" lists them, separated by blanks).
std::set<std::string> ConsoleTtys(const std::string& TtyClass) {
  std::ifstream file(TtyClass + "/console/active");
  return {std::istream_iterator<std::string>(file), std::istream_iterator<std::string>()};
}

// Without the kernel's tty information the driver is asked directly.
bool DriverReportsUart(const std::string& Path) {
  int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool uart = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return uart;
}

// A built-in port is real when the kernel reports a UART type other than unknown (0).
bool HasUart(const std::string& Name, const std::string& Path, const std::string& TtyClass) {
  const std::string type = FirstWord(TtyClass + "/" + Name + "/type");
  if (type.empty()) return DriverReportsUart(Path);
  return type != std::to_string(PORT_UNKNOWN);
}

}  // namespace

std::vector<std::string> ListSerialDevices(const TSerialDeviceRoots& Roots) {
  std::vector<std::string> devices;
  DIR* dir = opendir(Roots.Devices.c_str());
  if (dir == nullptr) return devices;
  const std::set<std::string> consoles = ConsoleTtys(Roots.TtyClass);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string path = Roots.Devices + "/" + name;
    const bool usb =
        NameStartsWith(name.c_str(), "ttyUSB") || NameStartsWith(name.c_str(), "ttyACM");
    const bool builtIn = NameStartsWith(name.c_str(), "ttyS");
    if (!usb && !builtIn) continue;
    if (consoles.count(name) > 0 || ::access(path.c_str(), R_OK | W_OK) != 0) continue;
    if (builtIn && !HasUart(name, path, Roots.TtyClass)) continue;
    devices.push_back(path);
  }
  closedir(dir);
  std::sort(devices.begin(), devices.end());
  return devices;
}
