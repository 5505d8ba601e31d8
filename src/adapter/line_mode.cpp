// Line mode. See line_mode.h.
#include "adapter/line_mode.h"

#include <deque>

#include "adapter/reply.h"
#include "services/host.h"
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

bool asks_for_nothing(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[at++]);
        if (c == 27 && at < line.size()) {
            // ESC [ parameters final, ESC O final, or ESC and one byte.
            unsigned char kind = static_cast<unsigned char>(line[at++]);
            if (kind == '[') {
                while (at < line.size() && (line[at] < 0x40 || line[at] > 0x7e))
                    ++at;
                ++at;
            } else if (kind == 'O') {
                ++at;
            }
            continue;
        }
        if (c > ' ' && c != 127)
            return false;
    }
    return true;
}

int write_to_terminal(int fd, std::string_view bytes) {
    // The node passes on what it read in a moment; a minute without is a
    // node that has stopped.
    constexpr std::int64_t drain_limit_ms = 60000;
    while (!bytes.empty()) {
        std::string_view piece = bytes.substr(0, terminal_piece);
        if (int code = host_write_waiting(fd, piece, drain_limit_ms))
            return code;
        bytes.remove_prefix(piece.size());
        if (int code = host_wait_pipe_drained(fd, drain_limit_ms))
            return code;
    }
    return 0;
}

std::string stopped_line() {
    return "*** Stopped.";
}

void run_line_session(const LineSession& session, const LineServer& serve) {
    TypedLines typed;
    std::deque<std::string> waiting;  // typed and not yet answered
    bool input_ended = false;
    InputWatch watch;
    watch.fd = 0;
    watch.take = [&](std::string_view bytes) {
        if (bytes.empty()) {
            input_ended = true;
            // Input and output closed: the user has gone and nobody reads
            // the reply. Input alone at its end is a script's last line.
            watch.why = "the user left";
            return host_hung_up(1);
        }
        for (std::string& line : take_typed_lines(typed, bytes))
            waiting.push_back(std::move(line));
        if (bytes.find('\x03') == std::string_view::npos)
            return false;
        watch.why = "the user typed Ctrl-C";
        return true;
    };
    const LineShow show = [&](const std::vector<std::string>& lines) {
        return write_to_terminal(1, terminal_output(lines, session.line_end)) == 0;
    };
    // Answers one typed line; false when the session is over.
    auto answer_line = [&](const std::string& line) {
        if (ends_session(line))
            return false;
        if (asks_for_nothing(line))
            return true;
        return serve(line, watch, show);
    };
    const bool first = !session.first_request.empty();
    // The words typed after MOD at the node's prompt are a typed line like
    // any other: BYE or control keys alone ask for nothing.
    if (first && session.once) {
        answer_line(session.first_request);
        return;
    }
    if (!show({greeting_line()}))
        return;
    if (first && !answer_line(session.first_request))
        return;
    char buffer[4096];
    for (;;) {
        while (!waiting.empty()) {
            std::string line = std::move(waiting.front());
            waiting.pop_front();
            if (!answer_line(line))
                return;
        }
        std::size_t got = 0;
        if (input_ended || host_read_waiting(0, buffer, sizeof buffer, got) != 0 || got == 0)
            break;
        for (std::string& line : take_typed_lines(typed, std::string_view(buffer, got)))
            waiting.push_back(std::move(line));
    }
    std::string last = last_typed_line(typed);
    if (!last.empty())
        answer_line(last);
}

}  // namespace kelvane
