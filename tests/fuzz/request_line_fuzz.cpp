// The request line: the ten scans over arbitrary command tails, against a
// model written from what the scans give field by field.
#include <array>
#include <string>
#include <vector>

#include "front/request.h"
#include "fuzz/fuzz_support.h"
#include "services/failure.h"
#include "services/process.h"
#include "services/text.h"

namespace {

struct Model {
    std::string base, caller, command;
    std::array<std::string, 11> words;
};

bool is_closing(char c) {
    return c == '>' || c == ']';
}

std::string without(std::string text, std::string_view dropped) {
    std::string kept;
    for (char c : text) {
        if (dropped.find(c) == std::string_view::npos)
            kept += c;
    }
    return kept;
}

// The fields as the rules read in words: the base name is what follows the
// first "@" of the first blank-delimited group, "@" dropped; the caller runs
// from the first opening bracket to the first closing one, opening brackets
// dropped; the command word follows the first "*" after that, up to a blank,
// "*" dropped; each request word skips bytes up to a blank and is ended by a
// blank, control bytes dropped.
Model model(const std::string& line) {
    Model m;
    std::size_t at = line.find(' ');
    std::string group = line.substr(0, at);
    std::size_t sign = group.find('@');
    if (sign != std::string::npos)
        m.base = without(group.substr(sign + 1), "@");
    if (at == std::string::npos)
        return m;

    std::size_t bracket = line.find_first_of("<[>]", at);
    if (bracket == std::string::npos)
        return m;
    if (is_closing(line[bracket])) {
        at = bracket;
    } else {
        std::size_t close = line.find_first_of(">]", bracket);
        m.caller = without(line.substr(bracket + 1, close - bracket - 1), "<[");
        if (close == std::string::npos)
            return m;
        at = close;
    }

    std::size_t star = line.find('*', at);
    if (star == std::string::npos)
        return m;
    std::size_t blank = line.find(' ', star);
    m.command = without(line.substr(star + 1, blank - star - 1), "*");
    if (blank == std::string::npos)
        return m;
    at = blank;

    for (int k = 1; k <= 7 && at < line.size(); ++k) {
        while (at < line.size() && static_cast<unsigned char>(line[at]) <= ' ')
            ++at;
        std::size_t end = line.find(' ', at);
        for (std::size_t i = at; i < std::min(end, line.size()); ++i) {
            if (static_cast<unsigned char>(line[i]) > ' ')
                m.words[k] += line[i];
        }
        at = end == std::string::npos ? line.size() : end;
    }
    return m;
}

void check(std::string_view tail) {
    kelvane::ParsedRequest parsed = kelvane::parse_request_line(tail);
    FUZZ_CHECK(parsed.request_line == kelvane::upper_case(tail),
               "request line is the tail upper-cased");
    Model m = model(parsed.request_line);
    FUZZ_CHECK(parsed.reply_base_name == m.base, "reply base name");
    FUZZ_CHECK(parsed.caller == m.caller, "caller");
    FUZZ_CHECK(parsed.command_word == m.command, "command word");
    for (int k = 0; k <= 10; ++k)
        FUZZ_CHECK(parsed.request_words[k] == m.words[k], "request word");
    FUZZ_CHECK(parsed.has_star == (parsed.request_line.find('*') != std::string::npos), "has *");
    FUZZ_CHECK(parsed.has_at == (parsed.request_line.find('@') != std::string::npos), "has @");

    kelvane::ReplyFileNames names = kelvane::reply_file_names(parsed.reply_base_name);
    std::string base = parsed.reply_base_name.empty() ? "LO" : parsed.reply_base_name;
    FUZZ_CHECK(names.reply_file_name == base + ".OUT", "reply file name");
    FUZZ_CHECK(names.more_file_name == base + ".MOR", "more file name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::as_text(data, size);
    check(bytes);

    // The same bytes as the host hands them over: arguments split at byte 0
    // (no argument can hold one), joined back by command_tail.
    std::vector<std::string> arguments{"kelvane"};
    std::size_t start = 0;
    for (;;) {
        std::size_t end = bytes.find('\0', start);
        arguments.emplace_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    kelvane::set_command_line(static_cast<int>(argv.size()), argv.data());
    std::string tail;
    try {
        tail = kelvane::command_tail();
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 5, "only an overlong tail fails");
        return 0;
    }
    FUZZ_CHECK(tail.empty() || tail.front() != ' ', "no leading blank");
    FUZZ_CHECK(tail.find('\r') == std::string::npos, "cut at CR");
    FUZZ_CHECK(tail == kelvane::upper_case(tail), "upper case");
    check(tail);
    return 0;
}
