// Commands of the helper program that two-process tests start (tablestore_test_helper).
//
// A layer's tests/<topic>_helper.cpp registers its commands with STORE_HELPER_COMMAND; the
// helper runs the command named by its first argument with the remaining arguments, and its exit
// code is the command's result. A command that holds something (a lock, an open file) while the
// test checks it calls HelperReady() and then HelperWaitForParent(), which returns when the test
// writes a line or closes the pipe.
#pragma once

#include <string>
#include <vector>

namespace tablestore::testing_support {

using HelperCommand = int (*)(const std::vector<std::string>& Args);

struct HelperCommandRegistration {
  HelperCommandRegistration(const char* Name, HelperCommand Command);
};

// Tells the test that the command reached its waiting point ("ready" on standard output).
void HelperReady();
// Blocks until the test writes a line to standard input or closes it.
void HelperWaitForParent();

// Exit codes shared by the commands.
constexpr int kHelperGranted = 0;
constexpr int kHelperRefused = 1;
constexpr int kHelperUsageError = 2;

}  // namespace tablestore::testing_support

#define STORE_HELPER_COMMAND(name, function)                            \
  static const ::tablestore::testing_support::HelperCommandRegistration \
      store_helper_registration_##function(name, function)
