// Numbers as text and text as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// The text form of a whole number: a blank for 0 and above or "-" below,
// then the digits without leading zeros (53 gives " 53", -7 gives "-7").
std::string number_text(int whole);
std::string number_text(std::int64_t whole);

// The text form of a single-precision number: the same sign position, at most
// 7 significant digits; whole values of up to 7 digits show their digits only,
// others a point and the fraction without trailing zeros, a value below 1
// begins with the point (" .5"); 10,000,000 or more, or a last significant
// digit more than 7 places after the point, in exponent form ("1.234568E+07",
// " 1E+07" for a one-digit mantissa, at least two exponent digits).
std::string number_text(float single);

// The value of the number at the start of a text: leading blanks, tabs and LFs
// skipped; "&H" reads hexadecimal, "&O" or "&" and a digit octal (no sign, no
// 16-bit wrap); otherwise the longest decimal number at the front (sign,
// digits, point and fraction, an exponent part after E or e). Text that does
// not begin with a number gives 0. At most 128 bytes after the leading blanks
// count. A value a single-precision number cannot hold raises 6.
float to_number(std::string_view text);

// The value of a hexadecimal digit (0-9, A-F, a-f); -1 for any other byte.
int hex_digit_value(char c);

}  // namespace kelvane
