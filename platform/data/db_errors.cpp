#include "platform/data/db_errors.h"

#include "platform/rtl/classes.h"

std::string FormatDbMessage(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next != args.end()) out += *next++;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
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
