// The input dialogs the application builds in code: a one-line box that remembers where it
// was, a multi-line box, integer boxes with range checks and a date box that accepts partial
// dates. The dialogs are shown through the user-interface layer; the reading of what the user
// typed is done by the pure Parse functions here, so it is the same for every interface.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"
#include "platform/ui/ui.h"

namespace general {

class IMenuItem;

// True when OK was pressed and the entry is not blank; text takes the entry (untrimmed) on OK
// only. The dialog's position is remembered after each OK and reused by the next call.
bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Text);
// Multi-line; on OK the entry is trimmed and, unless blank, control characters become spaces
// and then every space is removed. True when OK was pressed and the result is not blank.
bool InputMemo(const std::string& Caption, const std::string& Prompt, std::string& Text);
// A standard one-line input box; true when OK was pressed and the entry is not blank.
bool InputNonBlank(const std::string& Caption, const std::string& Prompt, std::string& Text);
// As InputNonBlank, for an answer that goes into a text field MaxLength characters wide: the box
// takes no more than that and shows how much is used, as the field editors do, so that what is
// typed is kept whole or refused as it is typed, never cut off unseen when it is stored.
bool InputNonBlank(const std::string& Caption, const std::string& Prompt, std::string& Text,
                   int32_t MaxLength);
// True when a number was entered; a bad number asks again with "Bad number. Try again.".
bool InputInteger(const std::string& Caption, const std::string& Prompt, int32_t& Number);
// True when a number within minimum..maximum was accepted; an entry outside asks again with
// the range prompt; Cancel returns false with the number unchanged.
bool InputIntegerInRange(const std::string& Caption, const std::string& Prompt, int32_t& Number,
                         int32_t Minimum, int32_t Maximum);
// True when OK was pressed and the entry is a date; the date takes it (a partial date completes
// from the date shown, a blank entry is today). An entry that is no date (a 30th of February, a
// letter) shows "Invalid date! " with the entry as typed and gives false, the date unchanged.
bool InputDate(const std::string& Caption, const std::string& Prompt, TDateTime& Value);

// Inverts the item's check mark, stores the new state in WorkFlag and returns it.
bool ToggleMenuItem(IMenuItem& Item);

// The folder selection dialog: path is cleared, then receives the chosen folder in full; true
// when one was chosen.
bool BrowseForFolder(std::string& Path, const std::string& Caption, const std::string& StartFolder);

// The position InputLine remembers; both -1 while none is remembered.
TDialogPosition InputLinePosition();
void ResetInputLinePosition();

// The entry of an integer box: trimmed, then blanks (or, when there are none, commas) removed
// one at a time; false when the rest is not an integer written in decimal digits (TryStrToTypedInt:
// "$12" is no 18, "$FFFFFFFF" no -1).
bool ParseIntegerEntry(const std::string& Entry, int32_t& Value);

// The prompt of a range re-ask: "Must be >= 1 and <= 28 " for the bounds 1 and 28.
std::string RangePrompt(int32_t Minimum, int32_t Maximum);

// The entry of the date box, completing from current: "m/d" or "m/d/y" ("d/m..." when
// DayFirst), its fields parted by "/" or, in an entry without "/", by Separator (the date
// separator the box shows the date with). A missing or zero month or day and a missing year
// take the current one, a year of one or two digits gets 2000 added (0 and 00 are 2000), a
// blank entry gives today. An entry that is no date raises EConvertError: a field that is not
// digits, a year of three or of more than four digits, no separator or more than two, a
// combination no calendar has.
TDateTime ParseDateEntry(const std::string& Entry, TDateTime Current, bool DayFirst,
                         char Separator = '/');

}  // namespace general
