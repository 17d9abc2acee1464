// The serial devices a modem can stand on: USB serial adapters (/dev/ttyUSB*), USB modems
// (/dev/ttyACM*) and the built-in ports (/dev/ttyS*) that have a UART behind them. A device's
// name is its path.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Lists the devices in a stable order (by name). A built-in port whose settings cannot be read
// (no permission) is left out, as it could not be opened for a call either.
std::vector<std::string> ListSerialDevices();

// Gives the list of line devices; tests inject their own (an empty list means there is none).
using TDeviceLister = std::function<std::vector<std::string>()>;
