// The dataset framework's exceptions and the helpers that raise them.
//
// EDatabaseError is the platform's database exception: every misuse of a dataset, a field, a
// definition collection or a link is raised as one. EDBEngineError is the platform's engine
// exception, for a database engine that reports its own error code beside the message; the
// framework itself never raises it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/rtl/exceptions.h"

class TComponent;

RTL_DECLARE_EXCEPTION(EDatabaseError, Exception)

// The engine exception: a database exception that also carries a native error code.
class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(std::string Message, int32_t ErrorCode)
      : EDatabaseError(std::move(Message)), errorCode_(ErrorCode) {}
  int32_t ErrorCode() const { return errorCode_; }

 private:
  int32_t errorCode_;
};

// Fills the "%s" directives of a fixed message pattern in order with the given texts.
std::string FormatDbMessage(const char* Pattern, std::initializer_list<std::string> Args);

// Raises EDatabaseError with Message; when Component is given and named, the message is
// prefixed with "<name>: " as the platform does.
[[noreturn]] void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);
[[noreturn]] void DatabaseErrorFmt(const char* Pattern, std::initializer_list<std::string> Args,
                                   const TComponent* Component = nullptr);
