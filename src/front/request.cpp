// The request line. See request.h.
#include "front/request.h"

#include "services/channels.h"
#include "services/directory.h"
#include "services/name_lock.h"
#include "services/process.h"
#include "services/text.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

enum class Marker { idle, armed, collecting };

// The scans share one position: each begins where the one before stopped.
struct Scanner {
    std::string_view line;
    std::size_t position = 0;  // from 0; line.size() when past the end

    template <typename Step>
    std::string scan(Step step) {
        std::string field;
        Marker marker = Marker::idle;
        while (position < line.size()) {
            if (step(line[position], marker, field))
                return field;  // stop on it
            ++position;
        }
        return field;
    }
};

bool scan_base_name(char c, Marker& marker, std::string& field) {
    if (c == '@')
        marker = Marker::armed;
    if (marker == Marker::collecting)
        field += c;
    if (marker == Marker::armed)
        marker = Marker::collecting;
    return c == ' ';
}

bool scan_caller(char c, Marker& marker, std::string& field) {
    if (marker == Marker::armed)
        marker = Marker::collecting;
    if (c == '<' || c == '[')
        marker = Marker::armed;
    if (c == '>' || c == ']')
        return true;
    if (marker == Marker::collecting)
        field += c;
    return false;
}

bool scan_command_word(char c, Marker& marker, std::string& field) {
    if (c == '*')
        marker = Marker::armed;
    if (marker == Marker::collecting)
        field += c;
    if (marker == Marker::collecting && c == ' ')
        return true;
    if (marker == Marker::armed)
        marker = Marker::collecting;
    return false;
}

bool scan_request_word(char c, Marker& marker, std::string& field) {
    if (static_cast<unsigned char>(c) > ' ')
        marker = Marker::armed;
    if (marker == Marker::armed)
        field += c;
    if (marker == Marker::collecting && c == ' ')
        return true;
    if (marker == Marker::armed)
        marker = Marker::collecting;
    return false;
}

}  // namespace

ParsedRequest parse_request_line(std::string_view tail) {
    ParsedRequest parsed;
    parsed.request_line = upper_case(tail);
    Scanner scanner{parsed.request_line};
    parsed.reply_base_name = trim_right(scanner.scan(scan_base_name));
    parsed.caller = scanner.scan(scan_caller);
    parsed.command_word = upper_case(trim_right(scanner.scan(scan_command_word)));
    for (int k = 1; k <= 7; ++k)
        parsed.request_words[k] = scanner.scan(scan_request_word);
    parsed.has_star = parsed.request_line.find('*') != std::string::npos;
    parsed.has_at = parsed.request_line.find('@') != std::string::npos;
    return parsed;
}

ReplyFileNames reply_file_names(std::string_view reply_base_name) {
    std::string base = reply_base_name.empty() ? std::string("LO") : std::string(reply_base_name);
    return {join_text(base, ".OUT"), join_text(base, ".MOR")};
}

void start_request() {
    save_cursor();
    ParsedRequest parsed = parse_request_line(command_tail());
    request.request_line = parsed.request_line;
    request.reply_base_name = parsed.reply_base_name;
    request.caller = parsed.caller;
    request.command_word = parsed.command_word;
    request.request_words = parsed.request_words;
    ReplyFileNames names = reply_file_names(request.reply_base_name);
    request.reply_file_name = names.reply_file_name;
    request.more_file_name = names.more_file_name;

    // A run with the same reply base name may still be going: it ends
    // before this one touches the reply file or the more file.
    lock_file_name(request.reply_file_name);
    if (!find_first_file(request.reply_file_name).empty())
        delete_files(request.reply_file_name);
    // A link under the reply file's name that the search does not see (one
    // that points nowhere) goes too: the reply is made where it is named.
    remove_link(request.reply_file_name);
    if (!parsed.has_star || !parsed.has_at)
        end_run(0);
    tidy_more_file();
}

void tidy_more_file() {
    remove_stale_replacements(request.more_file_name);
    if (find_first_file(request.more_file_name).empty())
        return;
    open_file(request.more_file_name, 1, OpenMode::input);
    // An empty more file, or one that starts with a Ctrl-Z, names nobody's
    // pending part: it is stale, whoever the caller.
    bool stale = at_end(1);
    std::string owner = stale ? std::string() : read_line(1);
    close_all_files();
    if ((stale || owner != request.caller) && !find_first_file(request.more_file_name).empty()) {
        delete_files(request.more_file_name);
    }
}

}  // namespace kelvane
