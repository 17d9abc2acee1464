#include "app/finance/utility_charges.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/numbers.h"

namespace app {

namespace {

const char kChargesMessage[] = "Charges should be: ";

// The text of a named field of the current row, empty when it is missing or null.
std::string FieldText(TDataSet& Row, const char* Name) {
  TField* field = Row.FindField(Name);
  if (field == nullptr || field->IsNull()) return {};
  return field->AsString();
}

// One line of three numbers; whatever follows the third on its line is skipped.
struct TRateLine {
  int32_t First = 0;
  int32_t Second = 0;
  double Rate = 0;
};

TRateLine ReadRateLine(general::TTextFile& File) {
  TRateLine line;
  line.First = File.ReadInteger();
  line.Second = File.ReadInteger();
  line.Rate = File.ReadReal();
  if (!std::isfinite(line.Rate)) throw EInOutError("Invalid numeric input: rate out of range");
  File.ReadLine();
  return line;
}

std::string TwoDecimals(double Value) {
  return FloatToStrF(Value, ffFixed, 15, 2);
}

}  // namespace

TUtilityBill ReadUtilityBill(TDataSet& Posted) {
  TUtilityBill bill;
  try {
    if (TField* gross = Posted.FindField("Gross"); gross != nullptr && !gross->IsNull()) {
      bill.Gross = gross->AsFloat();
    }
    bill.Payee = FieldText(Posted, "PaidToFm");
    bill.OnPeak = FieldText(Posted, "Comment2");
  } catch (const Exception&) {
    // A row that cannot be read gives no bill to check; the posting itself went through.
  }
  return bill;
}

std::string UtilityRateFileName(const std::string& Payee) {
  if (Payee.find_first_not_of(' ') == std::string::npos) return {};
  if (Payee.find('/') != std::string::npos || Payee.find('\\') != std::string::npos ||
      Payee.find("..") != std::string::npos) {
    return {};
  }
  return general::AppDir + "\\" + Payee + ".TXT";
}

double TierCharge(int32_t Lower, int32_t Upper, double Rate, double Units) {
  double n = Units;
  if (Upper > 0) n = std::max(0.0, std::min(static_cast<double>(Upper), Units) - Lower);
  return n * Rate;
}

void ReadUtilityCharges(general::TTextFile& File, double Units, int32_t OnPeakUnits,
                        std::string& Result) {
  Result.clear();
  const double all_units = Units;
  double total = 0;
  for (int pass = 1;; ++pass) {
    if (pass <= 2) total = ReadRateLine(File).Rate;
    while (!File.SeekEof()) {
      TRateLine tier = ReadRateLine(File);
      if (tier.First == 0 && tier.Second == 0 && tier.Rate == 0) break;
      total += TierCharge(tier.First, tier.Second, tier.Rate, Units);
    }
    if (pass == 1) {
      Result = TwoDecimals(total);
      Units = OnPeakUnits;
    } else if (pass == 2) {
      Units = all_units - OnPeakUnits;
    } else {
      Result += " " + TwoDecimals(total);
      return;
    }
    if (File.SeekEof()) return;
  }
}

void CheckUtilityCharges(const TUtilityBill& Bill) {
  general::WorkText = Bill.Payee;
  general::WorkText3 = Bill.OnPeak;
  int32_t on_peak = StrToIntDef(general::WorkText3, 0);
  double units = std::trunc(Bill.Gross);
  std::string name = UtilityRateFileName(Bill.Payee);
  if (on_peak == 0 || !(units > 0) || name.empty() || !general::FileExists(name)) return;

  // An empty rate file is removed and counts as missing, without the error state that opening
  // an empty text file would leave behind.
  std::error_code error;
  std::string native = NativeFileName(name);
  if (std::filesystem::file_size(native, error) == 0 && !error) {
    std::filesystem::remove(native, error);
    return;
  }
  general::TTextFile file;
  general::OpenTextForRead(file, name);
  std::string result;
  try {
    ReadUtilityCharges(file, units, on_peak, result);
  } catch (const Exception&) {
    general::ShowInfo(kChargesMessage + result);
    file.Close();
    throw;
  }
  general::ShowInfo(kChargesMessage + result);
  file.Close();
}

}  // namespace app
