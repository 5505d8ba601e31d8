// Line mode. See line_mode.h.
#include "adapter/line_mode.h"

#include "services/text.h"

namespace kelvane {

// Collects typed bytes into request lines and recognises the line that closes a session. The
// unfinished line stays in typed.pending between calls, so one line may arrive in several reads;
// at the end of input last_typed_line hands over what is left.
std::vector<std::string> take_typed_lines(TypedLines& typed, std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        // after_cr outlives the call, so a CR LF split over two reads still ends one line.
        if (c == '\n' && typed.after_cr) {
            typed.after_cr = false;
            continue;
        }
        typed.after_cr = c == '\r';
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(typed.pending));
            typed.pending.clear();
            continue;
        }
        if (typed.pending.size() < max_typed_line)
            typed.pending += c;
    }
    return lines;
}

std::string last_typed_line(TypedLines& typed) {
    std::string line = std::move(typed.pending);
    // A moved-from string has no guaranteed content, so the whole state is set anew.
    typed = TypedLines{};
    return line;
}

bool ends_session(std::string_view line) {
    std::string word = upper_case(trim_white(line));
    return word == "B" || word == "BYE" || word == "Q" || word == "QUIT";
}

std::string line_end_named(std::string_view name) {
    if (name == "cr")
        return "\r";
    if (name == "lf")
        return "\n";
    if (name == "crlf")
        return "\r\n";
    return {};
}

std::string greeting_line() {
    return "MOD, the modifications database: send a request such as HELP; BYE ends.";
}

}  // namespace kelvane
