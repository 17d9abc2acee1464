// What the application asks of the system about itself: the computer's name, the program's
// version, and the password the data modules open the table store with.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace general {

// The host name; "Unknown" when the system cannot tell; cut to MaxLength when that is above 0
// and shorter than the name.
std::string ComputerName(int MaxLength);

// The program's version: major, minor, release, build (the project's version numbers).
std::array<uint16_t, 4> ReadFileVersion();

// "major.minor.release.build"; empty when the major number is 0.
std::string LoadVersionText();

// The table-store password, assembled at run time from one-character pieces; the result is
// also returned.
std::string TableStorePassword(std::string& Text);

}  // namespace general
