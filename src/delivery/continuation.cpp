// Continuation lines. See continuation.h.
#include "delivery/continuation.h"

#include "services/text.h"

namespace kelvane {

namespace {

// Only these can make up a DOS file name here, so a part name drawn from a
// line never holds a drive, a directory separator or a wildcard.
bool is_name_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '.';
}

}  // namespace

bool is_continuation_line(std::string_view line) {
    return find_text(upper_case(line), "CONTINUED") > 0;
}

std::string scan_continuation_line(std::string& line) {
    line = join_text(line, " ");
    std::string name;
    for (char c : upper_case(line)) {
        if (is_name_character(c)) {
            name += c;
        }
        if (c == ' ') {
            if (name.find('.') != std::string::npos) {
                return name;
            }
            name.clear();
        }
    }
    return name;  // empty: the line ends with the blank just added
}

}  // namespace kelvane
