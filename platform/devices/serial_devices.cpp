#include "platform/devices/serial_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

bool NameStartsWith(const char* Name, const char* Prefix) {
  return std::strncmp(Name, Prefix, std::strlen(Prefix)) == 0;
}

// A built-in port is listed only when the driver reports a UART behind it; most of the
// /dev/ttyS* names have none.
bool HasUart(const std::string& Path) {
  int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool uart = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return uart;
}

}  // namespace

std::vector<std::string> ListSerialDevices() {
  std::vector<std::string> devices;
  DIR* dir = opendir("/dev");
  if (dir == nullptr) return devices;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    std::string path = std::string("/dev/") + name;
    if (NameStartsWith(name, "ttyUSB") || NameStartsWith(name, "ttyACM")) {
      devices.push_back(path);
    } else if (NameStartsWith(name, "ttyS") && HasUart(path)) {
      devices.push_back(path);
    }
  }
  closedir(dir);
  std::sort(devices.begin(), devices.end());
  return devices;
}
