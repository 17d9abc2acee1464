// The serial devices a modem can stand on: USB serial adapters (/dev/ttyUSB*), USB modems
// (/dev/ttyACM*) and the built-in ports (/dev/ttyS*) that have a UART behind them. A device's
// name is its path.
//
// Most machines list many /dev/ttyS* names whether or not a port is behind them; the kernel
// tells which are real by the port's UART type (/sys/class/tty/ttySn/type, 0 for none). A port
// that carries the system console (a virtual machine's serial console) is taken and no modem
// port either. A port the user may not open for reading and writing could not place a call and
// is left out too.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the listing looks: the device nodes and the kernel's tty information. Tests lay out
// folders of their own.
struct TSerialDeviceRoots {
  std::string Devices = "/dev";
  std::string TtyClass = "/sys/class/tty";
};

// Lists the devices in a stable order (by name).
std::vector<std::string> ListSerialDevices(const TSerialDeviceRoots& Roots = {});

// Gives the list of line devices; tests inject their own (an empty list means there is none).
using TDeviceLister = std::function<std::vector<std::string>()>;
