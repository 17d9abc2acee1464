/*
 * Keeps the process-wide IUi pointer that SetUi stores and Ui returns as a reference, raising
 * while it is null.
 */
#include "platform/ui/ui.h"

#include <atomic>

#include "platform/rtl/exceptions.h"

namespace {

std::atomic<IUi*> g_ui{nullptr};

}  // namespace

IUi& Ui() {
  IUi* ui = g_ui.load();
  if (ui == nullptr) throw EInvalidOperation("No user interface is installed");
  return *ui;
}

void SetUi(IUi* Implementation) {
  g_ui.store(Implementation);
}

bool UiInstalled() {
  return g_ui.load() != nullptr;
}
