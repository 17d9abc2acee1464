/*
 * Keeps one process-wide exception handler and passes exceptions to it, or to standard error when
 * none is installed. The mutex guards only the handler variable, so threads may install and report
 * at the same time.
 */
#include "platform/rtl/exceptions.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_handler_lock;
ApplicationExceptionHandler g_handler;

void DefaultHandler(const std::exception& E) {
  std::fprintf(stderr, "%s\n", E.what());
}

}  // namespace

ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler Handler) {
  std::lock_guard<std::mutex> guard(g_handler_lock);
  ApplicationExceptionHandler previous = std::move(g_handler);
  g_handler = std::move(Handler);
  return previous;
}

void HandleApplicationException(const std::exception& E) {
  if (dynamic_cast<const EAbort*>(&E) != nullptr) return;
  ApplicationExceptionHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_handler_lock);
    // Copied so that it runs without the lock; a handler that installs another one would otherwise
    // deadlock.
    handler = g_handler;
  }
  try {
    if (handler) {
      handler(E);
    } else {
      DefaultHandler(E);
    }
  } catch (...) {
    // A handler must not let an exception escape; the report is lost rather than the program.
  }
}

void HandleCurrentApplicationException() {
  try {
    // Needs an exception in flight; without one a bare throw ends the program.
    throw;
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  } catch (...) {
    HandleApplicationException(Exception("Unknown exception"));
  }
}
