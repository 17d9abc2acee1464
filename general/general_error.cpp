#include "general/general_error.h"

#include "general/general_state.h"
#include "general/messages.h"

namespace general {

EGeneralError::EGeneralError(std::string message, int32_t code)
    : Exception(std::move(message)), code_(code) {
  ErrorFlag = true;
  QuietFlag = false;
  SetHourglass(true);
}

}  // namespace general
