/*
 * A table checks how phone numbers are normalised in place: runs of separators become one dash,
 * letters become keypad digits, and the result tells whether the number is acceptable.
 */
#include "general/phone_number.h"

#include <gtest/gtest.h>

#include <string>

namespace general {
namespace {

TEST(PhoneNumber, Normalising) {
  struct Case {
    std::string in, out;
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"   ", "", true},
      {"555.12 34.", "555-12-34", true},
      {"555-CODE", "555-2633", true},
      {"555-code", "555-2633", true},
      {"#21#", "#21#", true},
      {"*67,555  1212", "*67,555-1212", true},
      {"1-800-ABC-DEFG-HIJ-KLMN-OPQR-STU-VWXYZ", "1-800-222-3334-445-5566-6777-788-89999", true},
      {"1 (800) CODE", "1-(800)-CODE", false},
      {"9w1", "991", true},
      {"12+34", "12+34", false},
  };
  for (const Case& c : cases) {
    // Worked on as a copy, because the call rewrites its argument, even for a number it refuses.
    std::string number = c.in;
    EXPECT_EQ(NormalizePhoneText(number), c.ok) << c.in;
    EXPECT_EQ(number, c.out) << c.in;
  }
}

}  // namespace
}  // namespace general
