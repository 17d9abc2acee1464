// The reference rows that come with the program: the countries with their dialing codes and the
// states, which a new database directory's Country and StateCodes tables are filled with.
#pragma once

#include <span>

namespace app {

struct TSuppliedCountry {
  const char* CountryCode;
  const char* CountryName;
  const char* DialingCode;
};

struct TSuppliedState {
  const char* Abbreviation;
  const char* State;
};

// In code order.
std::span<const TSuppliedCountry> SuppliedCountries();
std::span<const TSuppliedState> SuppliedStates();

}  // namespace app
