// The process: command tail and the ends of a run. See process.h.
#include "services/process.h"

#include <vector>

#include "services/channels.h"
#include "services/failure.h"
#include "services/text.h"

namespace kelvane {

namespace {
std::vector<std::string> arguments;
}

void set_command_line(int argc, const char* const* argv) {
    arguments.clear();
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
}

std::string command_tail() {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += arguments[i];
    }
    if (tail.size() > max_text)
        raise_error(ErrorNumber::illegal_function_call, "command_tail");
    std::size_t start = tail.find_first_not_of(' ');
    tail.erase(0, start == std::string::npos ? tail.size() : start);
    std::size_t end = tail.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string::npos)
        tail.resize(end);
    return upper_case(tail);
}

void end_run(int status) {
    try {
        close_all_files();
    } catch (const Failure&) {
        // Nothing is left to report to: the run ends as it was going to.
    }
    throw RunEnd{status};
}

}  // namespace kelvane
