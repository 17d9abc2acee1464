#include "general/input_dialogs.h"

#include <algorithm>

#include "general/general_state.h"
#include "general/menu_item.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

namespace general {

namespace {

constexpr int32_t kInputLineMaxLength = 255;

TDialogPosition g_input_line_position;

}  // namespace

TDialogPosition InputLinePosition() {
  return g_input_line_position;
}

void ResetInputLinePosition() {
  g_input_line_position = TDialogPosition();
}

bool InputLine(const std::string& caption, const std::string& prompt, std::string& text) {
  std::string entry = text;
  TDialogPosition position = g_input_line_position;
  if (position.Top < 0 || position.Left < 0) position = TDialogPosition();
  if (!Ui().InputLine(caption, prompt, entry, kInputLineMaxLength, position)) return false;
  text = entry;
  g_input_line_position = position;
  return !IsBlank(text);
}

bool InputMemo(const std::string& caption, const std::string& prompt, std::string& text) {
  std::string entry = text;
  if (!Ui().InputMemo(caption, prompt, entry)) return false;
  entry = Trim(entry);
  if (!IsBlank(entry)) {
    std::replace_if(
        entry.begin(), entry.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, ' ');
    entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
  }
  text = entry;
  return !IsBlank(text);
}

bool InputNonBlank(const std::string& caption, const std::string& prompt, std::string& text) {
  return Ui().InputQuery(caption, prompt, text) && !IsBlank(text);
}

bool InputInteger(const std::string& caption, const std::string& prompt, int32_t& number) {
  std::string entry = IntToStr(number);
  if (!InputLine(caption, prompt, entry)) return false;
  int32_t value = 0;
  if (!ParseIntegerEntry(entry, value)) {
    return InputInteger(caption, "Bad number. Try again.", number);
  }
  number = value;
  return true;
}

bool InputIntegerInRange(const std::string& caption, const std::string& prompt, int32_t& number,
                         int32_t minimum, int32_t maximum) {
  int32_t candidate = number;
  if (!InputInteger(caption, prompt, candidate)) return false;
  if (candidate < minimum || candidate > maximum) {
    // Asked again from the starting number; cancelling the re-ask ends the dialog without a
    // number, so a starting number outside the bounds cannot keep it asking for ever.
    BeepUnlessQuiet();
    candidate = number;
    if (!InputIntegerInRange(caption, RangePrompt(minimum, maximum), candidate, minimum, maximum)) {
      return false;
    }
  }
  number = candidate;
  return true;
}

bool InputDate(const std::string& caption, const std::string& prompt, TDateTime& date) {
  TDateTime current = date == 0 ? Date() : date;
  std::string entry = DateToStr(current);
  if (!Ui().InputQuery(caption, prompt, entry)) return false;
  uint16_t y, m, d;
  try {
    DecodeDate(Trim(entry).empty() ? Date() : current, y, m, d);
  } catch (const std::exception&) {
    LogAndShowError("Invalid date! " + entry);
    return false;
  }
  bool day_first = SameText(CurrentFormatSettings()->ShortDateFormat, "dd/MM/yyyy");
  date = ParseDateEntry(entry, current, day_first);
  return true;
}

bool ToggleMenuItem(IMenuItem& item) {
  item.SetChecked(!item.Checked());
  WorkFlag = item.Checked();
  return WorkFlag;
}

bool BrowseForFolder(std::string& path, const std::string& caption,
                     const std::string& start_folder) {
  path.clear();
  std::string chosen;
  if (!Ui().BrowseForFolder(caption, start_folder, chosen) || chosen.empty()) return false;
  path = chosen;
  return true;
}

}  // namespace general
