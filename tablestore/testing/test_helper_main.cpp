// The helper program of the two-process tests: runs one registered command and exits with its
// result.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {

namespace {

// The map is built on first call, so a registration object constructed during static
// initialization finds it ready, whatever order the source files initialize in.
std::map<std::string, HelperCommand>& Commands() {
  static std::map<std::string, HelperCommand> commands;
  return commands;
}

}  // namespace

HelperCommandRegistration::HelperCommandRegistration(const char* Name, HelperCommand Command) {
  // A later registration under the same name replaces the earlier one.
  Commands()[Name] = Command;
}

void HelperReady() {
  std::fputs("ready\n", stdout);
  // Piped output is normally held in a buffer, so without the flush a waiting parent might not see
  // the line.
  std::fflush(stdout);
}

void HelperWaitForParent() {
  int c;
  do {
    // End of input also ends the wait, so a closed pipe cannot leave the helper hanging.
    c = std::fgetc(stdin);
  } while (c != EOF && c != '\n');
}

}  // namespace tablestore::testing_support

int main(int argc, char** argv) {
  using namespace tablestore::testing_support;
  if (argc < 2) {
    std::fputs("usage: tablestore_test_helper <command> [arguments]\n", stderr);
    return kHelperUsageError;
  }
  const auto found = Commands().find(argv[1]);
  if (found == Commands().end()) {
    std::fprintf(stderr, "unknown helper command: %s\n", argv[1]);
    return kHelperUsageError;
  }
  // With arguments "cmd a b" the command receives {"a", "b"}.
  return found->second(std::vector<std::string>(argv + 2, argv + argc));
}
