// The common library's exception family.
//
// Creating an EGeneralError (not only raising it) marks the program as being in an error
// state: ErrorFlag becomes true, QuietFlag false, and the busy cursor ends with a beep. The
// main window closes the program when the flag is still set at its next activation; long
// loops stop when they see it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/exceptions.h"

namespace general {

class EGeneralError : public Exception {
 public:
  // code: 1 for failures to open or create a file, 0 otherwise.
  explicit EGeneralError(std::string Message, int32_t Code = 0);

  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// Only a base for the database errors.
class EMyDBTables : public EGeneralError {
 public:
  using EGeneralError::EGeneralError;
};

// The information data module's tables cannot be opened or closed.
class EDataBase : public EMyDBTables {
 public:
  using EMyDBTables::EMyDBTables;
};

// A query routine of the dataset utilities failed.
class EMyQuery : public EGeneralError {
 public:
  using EGeneralError::EGeneralError;
};

}  // namespace general
