// The failures of the device layers: the telephone line (modem and serial port), mail and the
// zip writer. Each message names the device, server or file concerned and the reason.
#pragma once

#include "platform/rtl/exceptions.h"

// A failure of the telephone line: opening the serial port, or the modem's reply.
RTL_DECLARE_EXCEPTION(ETelephonyError, Exception)
// A failure of the serial port itself (open, settings, read or write).
RTL_DECLARE_EXCEPTION(ESerialPortError, ETelephonyError)
// A message that could not be composed or was not accepted by the mail server.
RTL_DECLARE_EXCEPTION(EMailError, Exception)
// The mail server answered the greeting, then refused or broke off the message: the client was
// connected, unlike a server that cannot be reached or refuses the greeting (plain EMailError).
RTL_DECLARE_EXCEPTION(EMailRejected, EMailError)
// An archive that could not be written.
RTL_DECLARE_EXCEPTION(EZipError, Exception)
