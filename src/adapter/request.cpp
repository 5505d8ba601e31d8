// From a request to the command tail of kelvane. See request.h.
#include "adapter/request.h"

#include <cstdint>

#include "services/text.h"

namespace kelvane {

namespace {

// The most words kept after the command word; parse_request stops collecting at this count and
// ignores what follows.
constexpr std::size_t max_words = 7;

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and count as
// a blank.
bool is_space(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

// The words are views into `text`, so they hold only as long as the bytes behind it do.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        std::size_t start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        // Blanks at the end of the text leave start equal to at, so no empty word is ever
        // returned; callers may look at the first character of a word without a check.
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Text of nothing but blanks gives an empty view: start runs to the end and the second loop does
// not run.
std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start]))
        ++start;
    std::size_t end = text.size();
    while (end > start && is_space(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// The @ field of a routing line: "R:261224/0300Z @:N9BBS.#XX.EU #:123".
std::string routing_origin(std::string_view line) {
    // For the line above this gives "N9BBS.#XX.EU": the two characters "@:" are skipped and the
    // field ends at the next blank. A line without "@:" gives an empty string.
    std::size_t at = line.find("@:");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(at + 2);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    return std::string(rest.substr(0, end));
}

// A BBS address as a reply header may carry it: letters, digits, "." "#" "-".
std::string clean_address(std::string_view address) {
    // An address is taken whole or not at all: one bad character, or more than 40 of them, gives
    // an empty string rather than a shortened address. A good one comes back in upper case, which
    // message_base relies on when it compares.
    if (address.empty() || address.size() > 40)
        return {};
    for (char c : address) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '#' && c != '-')
            return {};
    }
    return upper_case(address);
}

bool is_mod_alone(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    return words.size() == 1 && upper_case(words[0]) == "MOD";
}

}  // namespace

// The file is first cut into lines, then read in order by one index: header, title, routing lines,
// text. The lines are views of `bytes`, and what goes into the result is copied.
std::optional<MessageRequest> parse_request_file(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        // An LF as the last byte leaves nothing to read, so no empty line is added after it; a
        // last line without LF still counts.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    if (lines.empty())
        return std::nullopt;

    // The header: S and a type letter, the addressee, maybe "@ BBS", "<",
    // the sender, maybe a BID.
    std::vector<std::string_view> header = split_words(lines[0]);
    // Four words are the least a header can have: "SP MOD < N0CALL". The first word has one or two
    // characters, so its [0] exists.
    if (header.size() < 4 || header[0].size() > 2 || (header[0][0] != 'S' && header[0][0] != 's'))
        return std::nullopt;
    MessageRequest message;
    // In "SP MOD @ N9BBS < N0CALL" the "<" is word 4 and the sender word 5; without the "@" part
    // they are words 2 and 3.
    std::size_t from_at = header[2] == "@" ? 4 : 2;
    if (from_at + 1 >= header.size() || header[from_at] != "<")
        return std::nullopt;
    std::string_view from = header[from_at + 1];
    std::size_t at_sign = from.find('@');
    const bool forwarded = at_sign != std::string_view::npos;
    if (forwarded) {
        message.home = clean_address(from.substr(at_sign + 1));
        // The sender's own BBS is the origin until a routing line below gives a usable one.
        message.origin = message.home;
        from = from.substr(0, at_sign);
    }
    message.from = upper_case(from);

    if (lines.size() > 1)
        message.title = std::string(trimmed(lines[1]));
    std::size_t at = 2;
    std::string last_route;
    // Each routing line overwrites the one before, so the last one decides. The first line of
    // another kind ends the block, and an R: line after it is text.
    while (forwarded && at < lines.size() && lines[at].size() >= 2 && lines[at][0] == 'R' &&
           lines[at][1] == ':') {
        last_route = routing_origin(lines[at]);
        ++at;
    }
    // An origin that could not be a BBS address leaves the sender's own.
    if (!clean_address(last_route).empty())
        message.origin = clean_address(last_route);
    for (; at < lines.size() && !starts_with_end_mark(lines[at]); ++at)
        message.text.emplace_back(lines[at]);
    return message;
}

std::string request_text(const MessageRequest& message) {
    // The title needs no trimming here, since parse_request_file has done it. "MOD" alone, in
    // either case, counts as no request and the text is searched instead.
    if (!trimmed(message.title).empty() && !is_mod_alone(message.title))
        return message.title;
    for (const std::string& line : message.text) {
        if (!trimmed(line).empty())
            return std::string(trimmed(line));
    }
    return {};
}

bool is_call_sign(std::string_view text) {
    if (text.empty() || text.size() > 8)
        return false;
    // Letters and digits are compared as ASCII ranges, so the result does not depend on the
    // locale.
    for (char c : text) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

bool starts_with_end_mark(std::string_view line) {
    return line.size() >= 3 && line[0] == '/' && (line[1] == 'E' || line[1] == 'e') &&
           (line[2] == 'X' || line[2] == 'x');
}

// "n0call-7" gives "N0CALL"; "N0CALL-16", "N0CALL-" and "N0CALL-1-2" give an empty string, which
// callers must take as a refusal.
std::string caller_base(std::string_view call) {
    std::size_t dash = call.find('-');
    if (dash != std::string_view::npos) {
        std::string_view ssid = call.substr(dash + 1);
        // At most two digits reach std::stoi below, so it can neither throw nor overflow.
        bool digits = !ssid.empty() && ssid.size() <= 2 &&
                      ssid.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || std::stoi(std::string(ssid)) > 15)
            return {};
        call = call.substr(0, dash);
    }
    if (!is_call_sign(call))
        return {};
    return upper_case(call);
}

std::string forwarded_base(std::string_view call, std::string_view home) {
    // The call and the first label of the address make the key: N2CALL at "N9BBS.#XX.EU" and at
    // "N9BBS" both give "N2CALL@N9BBS". Changing the key, the hash or the order of the digits
    // would give these callers new names.
    std::string key = upper_case(call) + "@" + upper_case(home.substr(0, home.find('.')));
    std::uint64_t hash = text_hash(key);
    std::string base = "_";
    for (int i = 0; i < 7; ++i) {
        // Seven base-36 digits, the lowest first, make the name eight characters long with the
        // "_".
        base += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36];
        hash /= 36;
    }
    return base;
}

std::string message_base(const MessageRequest& message, std::string_view bbs_call) {
    std::string call = caller_base(message.from);
    std::string_view home = message.home;
    // The first label of the home address is compared as it stands, so `bbs_call` has to be in
    // upper case. With bbs_call "N9BBS", a sender at "N9BBS.#XX.EU" counts as local and keeps the
    // plain call.
    if (call.empty() || home.empty() || home.substr(0, home.find('.')) == bbs_call)
        return call;
    return forwarded_base(call, home);
}

KelvaneRequest parse_request(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    std::size_t at = 0;
    // One leading MOD is dropped: "mod read rig100.txt" gives the command READ and the word
    // RIG100.TXT, while "MOD" alone asks for the help.
    if (!words.empty() && upper_case(words[0]) == "MOD")
        ++at;
    KelvaneRequest request;
    // Nothing asked for: the help.
    request.command = at < words.size() ? upper_case(words[at++]) : std::string(1, '?');
    for (; at < words.size() && request.words.size() < max_words; ++at)
        request.words.push_back(upper_case(words[at]));
    return request;
}

std::string joined_words(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

std::string request_line(const KelvaneRequest& request) {
    std::string line = request.command;
    for (const std::string& word : request.words)
        line += " " + word;
    return line;
}

// `base` goes in unchecked, so an empty result of caller_base or message_base must be refused
// before this call; it would give "@" and "<>".
std::vector<std::string> kelvane_arguments(const std::string& base, const KelvaneRequest& request) {
    std::vector<std::string> arguments{"@" + base, "<" + base + ">", "*" + request.command};
    arguments.insert(arguments.end(), request.words.begin(), request.words.end());
    return arguments;
}

}  // namespace kelvane
