// Numbers as text and text as numbers. See numbers.h.
#include "services/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "services/failure.h"

namespace kelvane {

namespace {

// The digits of a magnitude, most significant first.
std::string decimal_digits(std::uint64_t magnitude) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    (void)ec;  // 24 bytes hold every 64-bit value
    return std::string(buffer, end);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads hexadecimal digits given as a string of hex digits (no prefix) into a
// float, rounded to nearest; 6 when it exceeds the single-precision range.
float hex_digits_value(const std::string& digits) {
    if (digits.empty())
        return 0.0f;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                     std::chars_format::hex);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        raise_error(ErrorNumber::overflow, "to_number");
    return value;
}

// "&H1F" and "&O17" / "&17": the digits after the prefix, unsigned.
float radix_number(std::string_view text) {
    std::string hex;
    if (!text.empty() && (text[0] == 'H' || text[0] == 'h')) {
        for (std::size_t i = 1; i < text.size() && hex_digit_value(text[i]) >= 0; ++i)
            hex += text[i];
        return hex_digits_value(hex);
    }
    std::size_t i = (!text.empty() && (text[0] == 'O' || text[0] == 'o')) ? 1 : 0;
    // Octal digits become three bits each; regroup the bits into hex digits so
    // that the rounding to single precision is the exact one.
    std::string bits;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
        int d = text[i] - '0';
        bits += (d & 4) ? '1' : '0';
        bits += (d & 2) ? '1' : '0';
        bits += (d & 1) ? '1' : '0';
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    for (std::size_t b = 0; b < bits.size(); b += 4) {
        int nibble = (bits[b] - '0') * 8 + (bits[b + 1] - '0') * 4 + (bits[b + 2] - '0') * 2 +
                     (bits[b + 3] - '0');
        hex += "0123456789ABCDEF"[nibble];
    }
    return hex_digits_value(hex);
}

// The longest decimal number at the front: [sign] digits [. digits]
// [E [sign] digits], with at least one mantissa digit.
float decimal_number(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa_start = i;
    // Decimal exponent of the leading significant digit, before the exponent
    // part; it tells an overflow from an underflow.
    long leading = 0;
    bool significant = false;
    long integer_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0')
            significant = true;
        if (significant)
            ++integer_digits;
    }
    bool any_digit = i > mantissa_start;
    if (significant)
        leading = integer_digits - 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        long place = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            any_digit = true;
            --place;
            if (!significant && text[i] != '0') {
                significant = true;
                leading = place;
            }
        }
    }
    if (!any_digit)
        return 0.0f;
    std::size_t end = i;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        std::size_t j = i + 1;
        bool exponent_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exponent_negative = text[j] == '-';
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            for (; j < text.size() && is_digit(text[j]); ++j) {
                // Far beyond any range a 128-byte number can reach back from.
                if (exponent < 100000)
                    exponent = exponent * 10 + (text[j] - '0');
            }
            if (exponent_negative)
                exponent = -exponent;
            end = j;
        }
    }
    if (!significant)
        return 0.0f;

    // from_chars takes no leading '+'.
    std::size_t start = (text[0] == '+') ? 1 : 0;
    float value = 0.0f;
    auto [stop, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    (void)stop;
    if (ec == std::errc::result_out_of_range) {
        if (leading + exponent >= 0)
            raise_error(ErrorNumber::overflow, "to_number");
        return 0.0f;  // too small to tell from zero
    }
    return value;
}

}  // namespace

std::string number_text(int whole) {
    return number_text(static_cast<std::int64_t>(whole));
}

std::string number_text(std::int64_t whole) {
    std::uint64_t magnitude = whole < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(whole)
                                        : static_cast<std::uint64_t>(whole);
    std::string text(1, whole < 0 ? '-' : ' ');
    text += decimal_digits(magnitude);
    return text;
}

std::string number_text(float single) {
    std::string text = std::signbit(single) && single != 0.0f ? "-" : " ";
    if (std::isnan(single))
        return text + "NAN";
    if (std::isinf(single))
        return text + "INF";
    if (single == 0.0f)
        return text + "0";

    // Seven significant digits, rounded as a decimal: d.ddddddE±x.
    char buffer[32];
    int length =
        std::snprintf(buffer, sizeof buffer, "%.6e", static_cast<double>(std::fabs(single)));
    std::string_view printed(buffer, static_cast<std::size_t>(length));
    std::string digits;
    digits += printed[0];
    digits.append(printed.substr(2, 6));
    std::size_t e_at = printed.find('e');
    int exponent = 0;
    std::size_t exponent_digits = e_at + 2;  // past 'e' and its sign
    std::from_chars(printed.data() + exponent_digits, printed.data() + printed.size(), exponent);
    if (printed[e_at + 1] == '-')
        exponent = -exponent;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int count = static_cast<int>(digits.size());

    // Places after the point of the last significant digit.
    int places = count - 1 - exponent;
    if (exponent >= 7 || places > 7) {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += exponent < 0 ? "E-" : "E+";
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            text += '0';
        text += decimal_digits(static_cast<std::uint64_t>(magnitude));
        return text;
    }
    if (exponent >= 0) {
        auto whole_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole_digits) {
            text += digits;
            text.append(whole_digits - digits.size(), '0');
        } else {
            text.append(digits, 0, whole_digits);
            text += '.';
            text.append(digits, whole_digits);
        }
        return text;
    }
    text += '.';
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
    return text;
}

float to_number(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n'))
        ++start;
    text = text.substr(start, 128);
    if (text.empty())
        return 0.0f;
    if (text[0] == '&')
        return radix_number(text.substr(1));
    return decimal_number(text);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace kelvane
