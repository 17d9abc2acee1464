// Hexadecimal text: binary values of BLOB parameters and inserted BLOBs travel inside SQL texts
// as two upper-case hexadecimal digits per byte.
#pragma once

#include <cstdint>
#include <string>

namespace sqlquery {

// Each byte becomes two upper-case hexadecimal digits.
std::string StringToHex(const std::string& Text);

// The bytes written as digit pairs in `hex`. Raises EConvertError "<c> is not a hex digit" for a
// character that is not a hexadecimal digit; a text of odd length lacks the last pair's second
// digit, which is refused the same way (with nothing before " is not a hex digit").
std::string HexToString(const std::string& Hex);

// The value of the hexadecimal digits of `hex` (either case); more than eight digits wrap around
// in 32 bits. The empty text is 0.
int32_t HexToInt(const std::string& Hex);

// 0 to 15 for '0'-'9', 'A'-'F' and 'a'-'f'; EConvertError for any other character.
int HexDigitValue(char C);

}  // namespace sqlquery
