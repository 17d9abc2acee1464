// TInfoQueryLogic: the information query viewer "Info Query" without its widgets. It shows the
// result of the user's information query, says whether that result is live (edits reach the
// tables) or canned, and keeps the Font option of the information store's settings.
//
// Uses (does not own) the query, which belongs to the information module and outlives the
// window. User-interface thread only. Failures propagate to the caller.
#pragma once

#include <functional>

#include "app/shell/form_controls.h"

namespace app {

class IStoreQuery;

// What the viewer needs of the program around it; an empty link is skipped.
struct TInfoQueryHost {
  // Closes the information module's work query.
  std::function<void()> CloseWorkQuery;
  // The main window forgets the viewer (it is closing).
  std::function<void()> ForgetWindow;
  std::function<void()> ShowMainWindow;
};

class TInfoQueryLogic {
 public:
  TInfoQueryLogic(IStoreQuery& Query, TInfoQueryHost Host);
  TInfoQueryLogic(const TInfoQueryLogic&) = delete;
  TInfoQueryLogic& operator=(const TInfoQueryLogic&) = delete;

  TControl Label1{"Label1"};
  // The menu holding Font.
  TMenuItem Misc1{"Misc1", "Misc", ""};
  TMenuItem Font1{"Font1", "Font", ""};

  void FormCreate();
  void Font1Click();
  void FormClose();
  void GoMain();

 private:
  IStoreQuery& query_;
  TInfoQueryHost host_;
};

}  // namespace app
