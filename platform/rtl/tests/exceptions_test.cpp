/*
 * Exceptions handed to the application handler must reach it with their message, except EAbort,
 * which is dropped, and a throw from the handler itself must go no further. Both tests replace a
 * process-wide handler and put the previous one back.
 */
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ApplicationExceptionHandler, ReceivesMessagesButNotSilentAborts) {
  std::vector<std::string> seen;
  auto previous =
      SetApplicationExceptionHandler([&](const std::exception& E) { seen.push_back(E.what()); });
  HandleApplicationException(EConvertError("'x' is not a valid integer value"));
  HandleApplicationException(EAbort());
  try {
    throw EIntOverflow("Integer overflow");
  } catch (...) {
    HandleCurrentApplicationException();
  }
  // The handler refers to the local seen, so it is removed before a failing ASSERT can leave the
  // test.
  SetApplicationExceptionHandler(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "'x' is not a valid integer value");
  EXPECT_EQ(seen[1], "Integer overflow");
}

TEST(ApplicationExceptionHandler, ThrowingHandlerDoesNotEscape) {
  auto previous = SetApplicationExceptionHandler([](const std::exception&) { throw 1; });
  EXPECT_NO_THROW(HandleApplicationException(Exception("x")));
  SetApplicationExceptionHandler(previous);
}
