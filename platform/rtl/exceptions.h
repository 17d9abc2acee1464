// The runtime's exception hierarchy and the application exception-handler hook.
//
// Every failure in the system is a C++ exception derived from Exception, whose Message() is the
// text shown to the user. EAbort is the silent exception: handlers pass it over without showing
// anything. Lower layers that must hand an exception to "the application" (instead of letting it
// propagate) call HandleApplicationException(); the GUI installs a handler that shows the message,
// the default writes it to standard error.
#pragma once

#include <exception>
#include <functional>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : message_(std::move(Message)) {}
  ~Exception() override = default;

  const std::string& Message() const { return message_; }
  void SetMessage(std::string Message) { message_ = std::move(Message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Declares class E deriving from Base with the message constructor.
#define RTL_DECLARE_EXCEPTION(E, Base) \
  class E : public Base {              \
   public:                             \
    using Base::Base;                  \
  };

// Silent abort: cancels an operation without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

RTL_DECLARE_EXCEPTION(EConvertError, Exception)
RTL_DECLARE_EXCEPTION(EListError, Exception)
RTL_DECLARE_EXCEPTION(EStringListError, Exception)
RTL_DECLARE_EXCEPTION(EVariantError, Exception)
RTL_DECLARE_EXCEPTION(EInvalidCast, Exception)
RTL_DECLARE_EXCEPTION(EInvalidOperation, Exception)
RTL_DECLARE_EXCEPTION(EOutOfMemory, Exception)
RTL_DECLARE_EXCEPTION(EThread, Exception)
RTL_DECLARE_EXCEPTION(EComponentError, Exception)

// Integer arithmetic faults.
RTL_DECLARE_EXCEPTION(EIntError, Exception)
RTL_DECLARE_EXCEPTION(ERangeError, EIntError)
RTL_DECLARE_EXCEPTION(EIntOverflow, EIntError)
RTL_DECLARE_EXCEPTION(EDivByZero, EIntError)

// Floating-point faults.
RTL_DECLARE_EXCEPTION(EMathError, Exception)
RTL_DECLARE_EXCEPTION(EOverflow, EMathError)
RTL_DECLARE_EXCEPTION(EUnderflow, EMathError)
RTL_DECLARE_EXCEPTION(EZeroDivide, EMathError)
RTL_DECLARE_EXCEPTION(EInvalidOp, EMathError)

// Streams and files.
RTL_DECLARE_EXCEPTION(EStreamError, Exception)
RTL_DECLARE_EXCEPTION(EReadError, EStreamError)
RTL_DECLARE_EXCEPTION(EWriteError, EStreamError)
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError)
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError)
RTL_DECLARE_EXCEPTION(EInOutError, Exception)
RTL_DECLARE_EXCEPTION(EIniFileException, Exception)

// The application's exception handler. Receives every exception that a lower layer hands to the
// application instead of propagating it. The handler must not throw.
using ApplicationExceptionHandler = std::function<void(const std::exception&)>;

// Installs a handler and returns the previous one; an empty handler restores the default, which
// writes the message to standard error and ignores EAbort.
ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler Handler);

// Hands the exception to the installed handler. EAbort is passed over silently.
void HandleApplicationException(const std::exception& E);

// Hands the exception currently being handled (inside a catch block) to the handler.
void HandleCurrentApplicationException();
