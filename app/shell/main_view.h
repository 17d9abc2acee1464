// IMainView: what the main window's logic asks of the window itself, beyond the state of its
// controls (form_controls.h): closing, enabling, showing and minimising it, the application's
// title, focus, repainting during long work, and the date picker.
//
// The Qt form implements it; tests use a recording fake. User-interface thread only.
#pragma once

#include <string>

#include "platform/rtl/datetime.h"

namespace app {

class IMainView {
 public:
  virtual ~IMainView() = default;
  // Closes the main window: its close query and close handler run (TMainForm1::close_query,
  // TMainForm1::CloseForm), and the program ends when it has closed.
  virtual void CloseWindow() = 0;
  virtual void SetWindowEnabled(bool Enabled) = 0;
  // Shows the main window and brings it to the front.
  virtual void ShowWindow() = 0;
  virtual void Minimize() = 0;
  // The application's title, shown beside the window's caption.
  virtual void SetApplicationTitle(const std::string& Title) = 0;
  // Puts the keyboard focus into the SQL box.
  virtual void FocusSqlBox() = 0;
  // Paints what changed at once, while long work keeps the event loop from running.
  virtual void Repaint() = 0;
  // The date picker: the date it shows, and the short format with typed text parsed (true) or
  // the long format (false).
  virtual void SetPickerDate(TDateTime Date) = 0;
  virtual void SetPickerShortFormat(bool Short) = 0;
  // The order of dates changed (the short date format): every date field of the program that
  // shows dates in it, this window's picker and the information window's among them, shows its
  // date again in the new order, so that its text reads back as the same date.
  virtual void DateFormatChanged() = 0;
};

}  // namespace app
