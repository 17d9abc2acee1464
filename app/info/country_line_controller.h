// TCountryLineLogic: the country window "Countries and states" without its widgets. It browses
// the phone data module's country and state tables (one at a time, ordered and searched by the
// column whose title was clicked), lets the user take a country for the current key group of the
// information store, and dials a number in the chosen country, hanging up by itself after a
// wait unless the user hung up first.
//
// The window is made once and only hidden when closed, so it keeps its order and rows between
// uses. The state of its menu items and controls lives here; the Qt form binds the grids, the
// navigator and the search to the table the logic names, and repaints on OnViewChange.
//
// Uses (does not own) the phone data module and the telephony module, which outlive it; owns
// its wait timer. User-interface thread only. Table failures propagate to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/form_controls.h"
#include "platform/devices/ui_timers.h"

namespace app {

class TDataModulePhone;
class TPhoneModule;

// What the window needs of the program around it; an empty link is skipped.
struct TCountryLineHost {
  // The main window's Dial phone, given the number.
  std::function<void(const std::string& Number)> DialPhone;
  // Runs the information window's Country command; empty while that window does not exist.
  std::function<void()> InfoCountry;
  // Hides the window.
  std::function<void()> CloseWindow;
};

class TCountryLineLogic {
 public:
  // The title colour of the sort column (bright green) and of the others (button face).
  static constexpr uint32_t kSortTitleColor = 65280;
  static constexpr uint32_t kButtonFace = 0xFF00000F;
  // The wait after a dial before the call is hung up: 300 clock ticks.
  static constexpr int32_t kDialWaitTicks = 300;

  // Which table the grids, the navigator and the search show.
  enum class TShown { None, Countries, States };

  TCountryLineLogic(TPhoneModule& Phone, TDataModulePhone& Telephony, ITimerSource& Timers,
                    TCountryLineHost Host);
  ~TCountryLineLogic();
  TCountryLineLogic(const TCountryLineLogic&) = delete;
  TCountryLineLogic& operator=(const TCountryLineLogic&) = delete;

  TControl wwDBGrid1{"wwDBGrid1"};
  TControl wwDBGrid2{"wwDBGrid2"};
  TControl wwDBNavigator1{"wwDBNavigator1"};
  TControl wwIncrementalSearch1{"wwIncrementalSearch1"};

  TMenuItem View1{"View1", "View", ""};
  TMenuItem Countries1{"Countries1", "Countries", ""};
  TMenuItem States1{"States1", "States", ""};
  TMenuItem Dial1{"Dial1", "Dial", ""};
  TMenuItem HangUp1{"HangUp1", "HangUp", ""};
  TMenuItem Save1{"Save1", "Save", ""};
  TMenuItem Savecountry1{"Savecountry1", "Save country", ""};
  TMenuItem Close1{"Close1", "Close", ""};
  TMenuItem Help1{"Help1", "Help", ""};

  // Status panel 1: the number dialed.
  const std::string& StatusText1() const { return status1_; }

  void FormActivate();
  void Countries1Click();
  void States1Click();
  // A title click on the country grid (Countries true) or the state grid.
  void TitleButtonClick(bool Countries, const std::string& Field);
  // The colour a grid title of Field is painted in.
  uint32_t TitleColor(const std::string& Field) const;
  void Dial1Click();
  void HangUp1Click();
  void Savecountry1Click();
  void Close1Click();
  // The end of the wait after a dial.
  void DialWaitEnded();

  TShown Shown() const { return shown_; }
  const std::string& SortTitle() const { return sortTitle_; }
  const std::string& SearchField() const { return searchField_; }
  IUiTimer& DialWait() { return *dialWait_; }

  // The binding: the grid, navigator and search follow Shown and SearchField.
  std::function<void()> OnViewChange;

 private:
  // Both grids, the navigator and the search hidden; no sort title.
  void HideAll();
  void ShowCountries();
  void ShowStates();
  void ViewChanged();
  void Close();

  TPhoneModule& phone_;
  TDataModulePhone& telephony_;
  ITimerSource& timers_;
  TCountryLineHost host_;
  std::unique_ptr<IUiTimer> dialWait_;
  TShown shown_ = TShown::None;
  std::string sortTitle_;
  std::string searchField_;
  std::string status1_;
};

}  // namespace app
