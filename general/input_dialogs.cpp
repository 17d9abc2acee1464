/*
 * Asks the user for text, numbers, dates and folders through the interface layer, then checks the
 * answer and hands it to the caller. The integer boxes are stacked: the range check calls the
 * plain integer box, which calls the one-line box, so they share its remembered position and its
 * length limit. A false result covers both Cancel and an unusable answer. The code shares the
 * remembered position, WorkFlag and the current date format with its surroundings.
 */
#include "general/input_dialogs.h"

#include <algorithm>

#include "general/general_state.h"
#include "general/menu_item.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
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

bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Text) {
  std::string entry = Text;
  TDialogPosition position = g_input_line_position;
  // One negative coordinate discards both, so a half-set place is never handed on.
  if (position.Top < 0 || position.Left < 0) position = TDialogPosition();
  if (!Ui().InputLine(Caption, Prompt, entry, kInputLineMaxLength, position)) return false;
  Text = entry;
  g_input_line_position = position;
  return !IsBlank(Text);
}

bool InputMemo(const std::string& Caption, const std::string& Prompt, std::string& Text) {
  std::string entry = Text;
  if (!Ui().InputMemo(Caption, Prompt, entry)) return false;
  entry = Trim(entry);
  if (!IsBlank(entry)) {
    // With "ab", a line break and "cd", the break turns into spaces and the result is "abcd". The
    // unsigned cast keeps letters above 127 from counting as negative, and so as control
    // characters, where char is signed.
    std::replace_if(
        entry.begin(), entry.end(), [](char C) { return static_cast<unsigned char>(C) < 32; }, ' ');
    entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
  }
  Text = entry;
  return !IsBlank(Text);
}

bool InputNonBlank(const std::string& Caption, const std::string& Prompt, std::string& Text) {
  return Ui().InputQuery(Caption, Prompt, Text) && !IsBlank(Text);
}

bool InputNonBlank(const std::string& Caption, const std::string& Prompt, std::string& Text,
                   int32_t MaxLength) {
  // The one-line box with a length limit, centred each time: no place is remembered.
  TDialogPosition centred;
  return Ui().InputLine(Caption, Prompt, Text, MaxLength, centred) && !IsBlank(Text);
}

bool InputInteger(const std::string& Caption, const std::string& Prompt, int32_t& Number) {
  std::string entry = IntToStr(Number);
  // A blank entry ends the dialog like Cancel, without the bad-number prompt.
  if (!InputLine(Caption, Prompt, entry)) return false;
  int32_t value = 0;
  if (!ParseIntegerEntry(entry, value)) {
    return InputInteger(Caption, "Bad number. Try again.", Number);
  }
  Number = value;
  return true;
}

bool InputIntegerInRange(const std::string& Caption, const std::string& Prompt, int32_t& Number,
                         int32_t Minimum, int32_t Maximum) {
  // Number is written only at the end. With 5 and bounds 1 to 28, entering 40 asks again from 5; a
  // 12 then passes and is stored.
  int32_t candidate = Number;
  if (!InputInteger(Caption, Prompt, candidate)) return false;
  if (candidate < Minimum || candidate > Maximum) {
    // Asked again from the starting number; cancelling the re-ask ends the dialog without a
    // number, so a starting number outside the bounds cannot keep it asking for ever.
    BeepUnlessQuiet();
    candidate = Number;
    if (!InputIntegerInRange(Caption, RangePrompt(Minimum, Maximum), candidate, Minimum, Maximum)) {
      return false;
    }
  }
  Number = candidate;
  return true;
}

bool InputDate(const std::string& Caption, const std::string& Prompt, TDateTime& Value) {
  // Zero stands for no date: the box then opens with today, which also completes a partial entry.
  TDateTime current = Value == 0 ? Date() : Value;
  std::string entry = DateToStr(current);
  // Decides how "3/4" reads: 3 April when day comes first, otherwise March 4.
  const bool day_first = SameText(CurrentFormatSettings()->ShortDateFormat, "dd/MM/yyyy");
  // The box keeps every character as typed; what is not a date is refused here, with the
  // entry as it was typed, and never becomes another date.
  if (!Ui().InputQuery(Caption, Prompt, entry)) return false;
  try {
    // A throwing parse skips the assignment, which keeps Value unchanged.
    Value = ParseDateEntry(entry, current, day_first, CurrentFormatSettings()->DateSeparator);
  } catch (const EConvertError&) {
    LogAndShowError("Invalid date! " + entry);
    return false;
  }
  return true;
}

bool ToggleMenuItem(IMenuItem& Item) {
  Item.SetChecked(!Item.Checked());
  WorkFlag = Item.Checked();
  return WorkFlag;
}

bool BrowseForFolder(std::string& Path, const std::string& Caption,
                     const std::string& StartFolder) {
  // Cleared before the dialog opens, so StartFolder must not be the same string as Path.
  Path.clear();
  std::string chosen;
  if (!Ui().BrowseForFolder(Caption, StartFolder, chosen) || chosen.empty()) return false;
  Path = chosen;
  return true;
}

}  // namespace general
