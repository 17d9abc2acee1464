// The entry points of Qt handlers: no exception may leave a slot, since Qt's event loop cannot
// carry one. Each handler runs inside Guarded (or GuardSlot), which hands any exception to the
// runtime's application exception handler; InstallGuiExceptionHandler makes that handler show
// the message in an error box, as the desktop does. EAbort stays silent.
#pragma once

#include <functional>
#include <utility>

namespace gui {

// Runs Body; an exception is handed to the application's exception handler.
void GuardSlot(const std::function<void()>& Body);

// A callable for QObject::connect that runs F with the signal's arguments inside GuardSlot.
template <class F>
auto Guarded(F Body) {
  return [Body = std::move(Body)](auto&&... Args) {
    GuardSlot([&] { Body(std::forward<decltype(Args)>(Args)...); });
  };
}

// Makes the application's exception handler show an error box through the installed IUi (the
// message, with a full stop added when it ends without one). Returns nothing; the handler stays
// until another is installed.
void InstallGuiExceptionHandler();

}  // namespace gui
