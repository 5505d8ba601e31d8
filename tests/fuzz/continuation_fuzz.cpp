// Continuation lines: recognising them and scanning out the next part name,
// against a model that splits the line into words at blanks and keeps only
// the name characters of each.
#include <string>

#include "delivery/continuation.h"
#include "fuzz/fuzz_support.h"
#include "services/failure.h"
#include "services/text.h"

namespace {

char name_character(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '.')
        return c;
    return 0;
}

// The first word, once everything but digits, letters and the point is
// dropped, that holds a point; the end of the line counts as a blank.
std::string model_name(std::string_view line) {
    std::size_t at = 0;
    while (at <= line.size()) {
        std::size_t end = std::min(line.find(' ', at), line.size());
        std::string word;
        for (char c : line.substr(at, end - at)) {
            if (char kept = name_character(c))
                word += kept;
        }
        if (word.find('.') != std::string::npos)
            return word;
        at = end + 1;
    }
    return {};
}

bool model_is_continuation(std::string_view line) {
    std::string upper;
    for (char c : line)
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return upper.find("CONTINUED") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view given = fuzz::as_text(data, size);
    FUZZ_CHECK(kelvane::is_continuation_line(given) == model_is_continuation(given),
               "recognised by CONTINUED in any case");

    std::string line(given);
    std::string name;
    try {
        name = kelvane::scan_continuation_line(line);
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 5 && given.size() == kelvane::max_text,
                   "only a line of the greatest length fails");
        return 0;
    }
    FUZZ_CHECK(line == std::string(given) + " ", "one blank added");
    FUZZ_CHECK(name == model_name(given), "next part name as the model");
    FUZZ_CHECK(name.empty() || name.find('.') != std::string::npos, "a name holds a point");
    return 0;
}
