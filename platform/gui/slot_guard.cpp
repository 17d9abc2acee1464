/*
 * Turns exceptions thrown in Qt handlers into an error box. GuardSlot catches, the runtime picks
 * up the current exception, and the handler installed here builds the text and shows it.
 */
#include "platform/gui/slot_guard.h"

#include <cstdio>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/ui/ui.h"

namespace gui {

void GuardSlot(const std::function<void()>& Body) {
  try {
    Body();
  } catch (...) {
    // Gets no argument, so it has to run inside the catch block, while the exception is still
    // current.
    HandleCurrentApplicationException();
  }
}

void InstallGuiExceptionHandler() {
  SetApplicationExceptionHandler([](const std::exception& Error) {
    if (dynamic_cast<const EAbort*>(&Error) != nullptr) return;
    const auto* own = dynamic_cast<const Exception*>(&Error);
    std::string text = own != nullptr ? own->Message() : std::string(Error.what());
    // "Disk full" becomes "Disk full."; an empty text stays empty.
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') {
      text += '.';
    }
    try {
      if (UiInstalled()) {
        Ui().MessageDlg(text, mtError, MsgDlgButton(mbOK));
        return;
      }
    } catch (...) {
      // The box itself failed: fall through to standard error, the handler must not throw.
    }
    std::fprintf(stderr, "%s\n", text.c_str());
  });
}

}  // namespace gui
