// The request log. See request_log.h.
#include "adapter/request_log.h"

#include <cstdio>

#include "services/clock.h"
#include "services/numbers.h"

namespace kelvane {

namespace {

// A blank is left as it is. A caller must therefore hold none, because parse_request_log_line ends
// the caller at the first blank.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            out += escaped_byte(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// These three texts are matched letter by letter against the reply. If kelvane's wording changes,
// they must change too, or such a request is logged as "served".
constexpr std::string_view not_available = " is not available";
constexpr std::string_view index_nothing = "found nothing matching your search criteria of ";
constexpr std::string_view listing_nothing = "No files found that matched ";

std::string right_trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Undoes `escaped` on text up to `stop` (an unescaped double quote) or the
// end; `at` is left after what was read. False for a broken escape.
bool unescaped(std::string_view text, std::size_t& at, bool to_quote, std::string& out) {
    // With `to_quote` the loop succeeds at the closing quote and leaves `at` on it, and running
    // out of text is a failure. Without it, reaching the end is the success and a bare quote is an
    // ordinary character.
    while (at < text.size()) {
        char c = text[at];
        if (to_quote && c == '"')
            return true;
        if (c != '\\') {
            out += c;
            ++at;
            continue;
        }
        if (at + 1 >= text.size())
            return false;
        char next = text[at + 1];
        if (next == '\\' || next == '"') {
            out += next;
            // Both digits must be there: "\x1B" gives 1 * 16 + 11 = 27 and moves on by four
            // characters, while "\x1" at the end of the text is a broken escape.
            at += 2;
        } else if (next == 'x' && at + 3 < text.size() && hex_digit_value(text[at + 2]) >= 0 &&
                   hex_digit_value(text[at + 3]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[at + 2]) * 16 +
                                     hex_digit_value(text[at + 3]));
            at += 4;
        } else {
            return false;
        }
    }
    return !to_quote;
}

// Up to 18 digits fit a 64-bit size_t without overflow, so the loop needs no check of its own. `n`
// may hold a partial value when the result is false.
bool whole_number(std::string_view text, std::size_t& n) {
    if (text.empty() || text.size() > 18)
        return false;
    n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// The next word up to a blank; empty when none is left.
std::string_view next_word(std::string_view text, std::size_t& at) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    return word;
}

}  // namespace

std::string escaped_byte(unsigned char c) {
    // Four characters and the ending zero fit the buffer with room to spare.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    return buffer;
}

// Reads the fields in the order request_log_line writes them; a change to one of the two needs the
// same change in the other.
std::optional<RequestLogEntry> parse_request_log_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    RequestLogEntry entry;
    int year, month, day, hour, minute, second;
    // Takes a character left over after the seconds. sscanf then counts 7 instead of 6, and the
    // line is refused.
    char tail;
    std::string moment(line.substr(0, 19));
    // The date and time fill exactly 19 characters, so the blank stands at index 19 and the caller
    // begins at 20.
    if (line.size() < 20 || line[19] != ' ' ||
        std::sscanf(moment.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                    &minute, &second, &tail) != 6)
        return std::nullopt;
    entry.when = HostTime{year, month, day, hour, minute, second, 0};
    std::size_t at = 20;
    std::string_view caller = next_word(line, at);
    std::string_view path = next_word(line, at);
    if (caller.empty() || path.empty() || at >= line.size() || line[at] != '"')
        return std::nullopt;
    std::size_t caller_at = 0;
    if (!unescaped(caller, caller_at, false, entry.caller))
        return std::nullopt;
    entry.path = path;
    ++at;
    // An escaped quote inside the request does not end it, so the first bare quote is the closing
    // one, and a blank must follow it.
    if (!unescaped(line, at, true, entry.request) || line.substr(at, 2) != "\" ")
        return std::nullopt;
    at += 2;
    if (!whole_number(next_word(line, at), entry.lines) || next_word(line, at) != "lines" ||
        !whole_number(next_word(line, at), entry.bytes) || next_word(line, at) != "bytes")
        return std::nullopt;
    // The status runs up to the duration, the last two words.
    if (at > line.size() || !line.ends_with(" s"))
        return std::nullopt;
    // Takes off the final " s", which leaves for instance "served 0.012".
    std::string_view rest = line.substr(at, line.size() - 2 - at);
    // Searched from the end because a status may hold blanks itself, as "not available: A.TXT
    // B.TXT" does.
    std::size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    std::string_view duration = rest.substr(blank + 1);
    std::size_t point = duration.find('.');
    std::size_t whole = 0, part = 0;
    // The point and exactly three digits make the 4: "0.012" gives whole 0 and part 12, thus 12
    // milliseconds. "0.12" is refused, since its digits would be read as 12 milliseconds too.
    if (point == std::string_view::npos || duration.size() - point != 4 ||
        !whole_number(duration.substr(0, point), whole) ||
        !whole_number(duration.substr(point + 1), part))
        return std::nullopt;
    entry.milliseconds = static_cast<std::int64_t>(whole * 1000 + part);
    std::size_t status_at = 0;
    if (!unescaped(rest.substr(0, blank), status_at, false, entry.status) || entry.status.empty())
        return std::nullopt;
    return entry;
}

// The order of the tests decides: a failure on the screen comes before anything in the reply, then
// the replies known by their whole shape, then the texts looked for line by line.
std::string reply_outcome(const std::vector<std::string>& lines, const std::string& screen) {
    if (screen.starts_with("Execution Error"))
        return "failed: " + screen;
    // The number of lines is part of the test, so a longer reply that happens to contain these
    // lines is not taken for the what reply.
    if (lines.size() == 2 && lines[0] == "*** What?" && lines[1] == "MOD ? for help")
        return "what?";
    if (lines.size() == 1 && lines[0] == "No more found")
        return "nothing found: no part pending";
    // Names gather here while the loop goes on, as one reply can lack several files. A match that
    // returns from within the loop wins over names gathered so far.
    std::string missing;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line == "Sorry, Bad search format, try again")
            return "what?: a search pattern kelvane refuses";
        if (line ==
            "The complete directory may not be produced for packet reply as it is too "
            "large")
            return "what?: the whole directory";
        if (line.starts_with(index_nothing))
            return "nothing found: " + line.substr(index_nothing.size());
        // The blanks at the end of the line would otherwise stand in the log between the words and
        // the duration.
        if (line.starts_with(listing_nothing))
            return "nothing found: " + right_trimmed(line.substr(listing_nothing.size()));
        // The not-available line is followed by the help hint or an empty line.
        if (line.ends_with(not_available) && line.size() > not_available.size() &&
            k + 1 < lines.size() &&
            (lines[k + 1].empty() ||
             lines[k + 1] == "Did you request it properly ? Enter MOD ? for help"))
            missing +=
                (missing.empty() ? "" : " ") + line.substr(0, line.size() - not_available.size());
    }
    return missing.empty() ? "served" : "not available: " + missing;
}

std::string empty_outcome(const std::string& screen) {
    return screen.empty() ? "empty" : "empty: " + screen;
}

std::string request_log_line(const RequestLogEntry& entry) {
    const HostTime& t = entry.when;
    char clock[16];
    // The remainders keep each field to two digits, so the time stays eight characters wide, as
    // the reader's fixed positions need.
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.hour % 100, t.minute % 100,
                  t.second % 100);
    // A negative duration would put its sign into the fraction: -5 would be written "0.-05", which
    // parse_request_log_line refuses.
    std::int64_t ms = entry.milliseconds < 0 ? 0 : entry.milliseconds;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    // The path is written without escapes, so it has to be one word without blanks. The caller,
    // the request and the status go through `escaped`, which keeps an LF in them from splitting
    // the entry.
    return day_text(t) + " " + clock + " " + escaped(entry.caller) + " " + entry.path + " \"" +
           escaped(entry.request) + "\" " + std::to_string(entry.lines) + " lines " +
           std::to_string(entry.bytes) + " bytes " + escaped(entry.status) + " " + duration + "\n";
}

int append_request_log(const std::string& path, const RequestLogEntry& entry) {
    return host_append_whole(path, request_log_line(entry));
}

}  // namespace kelvane
