/*
 * Puts the shared flags into the error state while the exception object is being built, before any
 * handler runs.
 */
#include "general/general_error.h"

#include "general/general_state.h"
#include "general/messages.h"

namespace general {

EGeneralError::EGeneralError(std::string Message, int32_t Code)
    : Exception(std::move(Message)), code_(Code) {
  ErrorFlag = true;
  QuietFlag = false;
  SetHourglass(true);
}

}  // namespace general
