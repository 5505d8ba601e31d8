// Numbers: to_number over arbitrary text, and number_text of what it read.
// The text of a value reads back within the rounding to seven significant
// digits (not always to the same text again: the single-precision value
// nearest 1E+28 shows as 9.999999E+27), and whole numbers read back as the
// nearest single-precision value.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz/fuzz_support.h"
#include "services/failure.h"
#include "services/numbers.h"

namespace {

// True when the text overflows, in which case `value` keeps what it held before; a failure with
// any other number stops the run.
bool raises(std::string_view text, float& value) {
    try {
        value = kelvane::to_number(text);
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 6, "only overflow fails");
        return true;
    }
    return false;
}

// Checks the form of the text alone; whether it reads back to the value is left to the caller.
void check_single_text(float value, const std::string& text) {
    FUZZ_CHECK(text.size() >= 2, "sign and digits");
    FUZZ_CHECK(text[0] == (value < 0 ? '-' : ' '), "sign position");
    std::size_t e = text.find('E');
    if (std::fabs(value) >= 1e7f)
        FUZZ_CHECK(e != std::string::npos, "exponent form from 1E+07");
    // `e` counts from the start of the text, sign included, so the mantissa is `e - 1` long: in "
    // 1.5E+10" `e` is 4 and three characters, "1.5", are taken.
    std::string mantissa = text.substr(1, e == std::string::npos ? std::string::npos : e - 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    // Zeros in front are not significant: ".0012" gives the digits "0012", of which two count. A
    // zero value has no other digit and skips the check.
    std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos) {
        FUZZ_CHECK(digits.size() - first <= 7, "at most seven significant digits");
    }
    // Without a point, zeros at the end belong to the number, as in "100".
    if (mantissa.find('.') != std::string::npos) {
        FUZZ_CHECK(mantissa.back() != '0' && mantissa.back() != '.', "no trailing zeros");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);

    float value = 0;
    if (!raises(text, value)) {
        FUZZ_CHECK(std::isfinite(value), "finite");
        std::size_t lead = text.find_first_not_of(std::string_view(" \t\n"));
        if (lead != std::string_view::npos) {
            float cut = 0;
            FUZZ_CHECK(
                !raises(text.substr(0, lead + 128), cut) && (cut == value || std::isnan(cut)),
                "only 128 bytes after the blanks count");
        }
        std::string shown = kelvane::number_text(value);
        check_single_text(value, shown);
        float again = 0;
        FUZZ_CHECK(!raises(shown, again), "its own text reads back");
        // Half a unit in the seventh digit is at most 5e-7 of the value, and rounding to single
        // precision adds up to 6e-8. The smallest denormal keeps the bound above zero when the
        // product underflows.
        float bound = 5.6e-7f * std::fabs(value) + std::numeric_limits<float>::denorm_min();
        FUZZ_CHECK(std::fabs(again - value) <= bound, "within seven-digit rounding");
    }

    if (size >= 8) {
        std::int64_t whole = 0;
        // Copied because the input bytes need not be aligned for a 64-bit read.
        std::memcpy(&whole, data, sizeof whole);
        // One input tries three widths: 65535 stays 65535 in the first two and becomes -1 in 16
        // bits.
        for (std::int64_t n : {whole, static_cast<std::int64_t>(static_cast<std::int32_t>(whole)),
                               static_cast<std::int64_t>(static_cast<std::int16_t>(whole))}) {
            std::string shown = kelvane::number_text(n);
            FUZZ_CHECK(shown[0] == (n < 0 ? '-' : ' '), "sign position of a whole number");
            float read = 0;
            FUZZ_CHECK(!raises(shown, read), "a whole number reads back");
            // Exact, with no bound: 16777217 must read back as 16777216.
            FUZZ_CHECK(read == static_cast<float>(n), "the nearest single-precision value");
        }
    }
    return 0;
}
