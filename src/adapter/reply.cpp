// From the reply file to what the user is sent. See reply.h.
#include "adapter/reply.h"

#include "adapter/request.h"

namespace kelvane {

// Splits the bytes of a reply into lines without their line ends, then renders such lines as a
// message to import, as PG output or for a terminal. Each renderer puts back the line ends its
// reader needs, and the first two also change text that would clash with their format. No state is
// kept between calls.
std::vector<std::string> reply_lines(std::string_view bytes) {
    std::size_t stop = bytes.find('\x1a');
    if (stop != std::string_view::npos)
        bytes = bytes.substr(0, stop);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.emplace_back(bytes.substr(at));
            break;
        }
        lines.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
        // CR LF is one line end, so "a\r\n\r\nb" gives "a", "" and "b"; a line end closing the
        // bytes adds no empty line.
        if (bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n')
            ++at;
    }
    return lines;
}

std::string reply_title(std::string_view request) {
    std::string title = "MOD: " + std::string(request);
    if (title.size() > max_title)
        title.resize(max_title);
    // Done after the cut, which may itself leave a blank last; an empty request gives "MOD:".
    while (!title.empty() && title.back() == ' ')
        title.pop_back();
    return title;
}

std::string import_message(std::string_view to, std::string_view at, std::string_view title,
                           const std::vector<std::string>& lines) {
    std::string message = "SP " + std::string(to);
    if (!at.empty())
        message += " @ " + std::string(at);
    // The title must hold no line break: the rest of it would become body text.
    message += " < MOD\n" + std::string(title) + "\n";
    for (const std::string& line : lines) {
        // The blank in front keeps a reply line from ending the message before the final /EX.
        if (starts_with_end_mark(line))
            message += ' ';
        message += line + "\n";
    }
    message += "/EX\n";
    return message;
}

std::string pg_output(const std::vector<std::string>& lines) {
    std::string output;
    for (const std::string& line : lines) {
        for (char c : line) {
            // Written twice: "50% $5" goes out as "50%% $$5".
            if (c == '$' || c == '%')
                output += c;
            output += c;
        }
        output += '\n';
    }
    return output;
}

std::string terminal_output(const std::vector<std::string>& lines, std::string_view line_end) {
    std::string output;
    for (const std::string& line : lines) {
        output += line;
        output += line_end;
    }
    return output;
}

std::vector<std::string> apology_lines() {
    return {"*** Sorry, MOD could not serve your request just now; please try again later."};
}

std::vector<std::string> nothing_served_lines() {
    return {"*** Your request named nothing that MOD can serve; send MOD ? for help."};
}

}  // namespace kelvane
