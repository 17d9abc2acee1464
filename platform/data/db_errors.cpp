/*
 * Builds the framework's error texts and throws them as EDatabaseError. DatabaseErrorFmt fills its
 * pattern through FormatDbMessage and passes the text to DatabaseError, which does the throwing
 * and puts the name of a named component in front.
 */
#include "platform/data/db_errors.h"

#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/format.h"

std::string FormatDbMessage(const char* Pattern, std::initializer_list<std::string> Args) {
  std::vector<FormatArg> values;
  values.reserve(Args.size());
  for (const std::string& arg : Args) values.emplace_back(std::string_view(arg));
  return Format(Pattern, std::span<const FormatArg>(values));
}

void DatabaseError(const std::string& Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty()) {
    throw EDatabaseError(Component->Name() + ": " + Message);
  }
  throw EDatabaseError(Message);
}

void DatabaseErrorFmt(const char* Pattern, std::initializer_list<std::string> Args,
                      const TComponent* Component) {
  DatabaseError(FormatDbMessage(Pattern, Args), Component);
}
