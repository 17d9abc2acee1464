// The utility-charge check: after a utility bill is posted, the charges it should have come to
// are recomputed from a rate file kept for the payee and shown, so that the user can compare
// them with the bill. One charge uses the ordinary tariff over the whole consumption, the other
// a time-of-use tariff (on-peak rates over the on-peak units, off-peak rates over the rest).
//
// The rate file "<payee>.TXT" in the application directory is untrusted text: three blocks of
// lines of three numbers (a fixed-charge header, then tiers "lower upper rate" ended by 0 0 0 or
// the end of the file; the third block has no header). Anything after a line's third number is
// skipped. A malformed or out-of-range number ends the reading with EInOutError.
//
// Runs on the user-interface thread; the shared work texts are written as the common library
// expects.
#pragma once

#include <cstdint>
#include <string>

#include "general/text_file.h"
#include "platform/data/dataset.h"

namespace app {

// What the check needs of a posted utility bill.
struct TUtilityBill {
  // The total consumption (the row's Gross).
  double Gross = 0;
  std::string Payee;
  // The on-peak consumption as typed (the row's Comment2).
  std::string OnPeak;
};

// The bill of the current row of the table the bill was just posted into; a field that cannot
// be read leaves its value empty.
TUtilityBill ReadUtilityBill(TDataSet& Posted);

// The rate file of a payee: the application directory, "\", the payee and ".TXT" (found
// whatever its letter case). Empty when the payee names no file of that directory: a blank
// payee, or one holding "/", "\" or "..".
std::string UtilityRateFileName(const std::string& Payee);

// What one tier adds for Units units: up to Upper (0: no upper bound) above Lower, at Rate. A
// tier lying wholly above the units adds nothing.
double TierCharge(int32_t Lower, int32_t Upper, double Rate, double Units);

// Reads the rate file open in File and computes the charges for Units units of which OnPeakUnits
// are on-peak. Result receives "first" or "first second" (two decimals each) as far as the
// reading got; a malformed number raises EInOutError with Result holding what was computed.
void ReadUtilityCharges(general::TTextFile& File, double Units, int32_t OnPeakUnits,
                        std::string& Result);

// The check for the bill just posted: WorkText takes the payee, WorkText3 the on-peak text.
// Nothing happens without an on-peak value, with a consumption below 1 or without a rate file
// (an empty rate file is deleted, as an empty text file always is, and counts as none). Else
// "Charges should be: " and the charges are logged and shown, also when the reading fails, whose
// error then goes on to the caller.
void CheckUtilityCharges(const TUtilityBill& Bill);

}  // namespace app
