// Text operations. See text.h.
#include "services/text.h"

#include <algorithm>

#include "services/failure.h"

namespace kelvane {

// Works on bytes without regard to locale or encoding, and keeps no state between calls. Most
// results are new strings, but trim_white returns a view into the caller's bytes, which must
// outlive it. Counts and positions arrive as int and are checked before the cast to std::size_t,
// where a negative one would become huge. Only blanks and the join_text pair test max_text; the
// cutting functions cannot return more than they were given.
int compare_text(std::string_view a, std::string_view b) {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Where plain char is signed, byte 0x80 would otherwise sort before 'A'.
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    }
    return result;
}

std::string trim_left(std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    return std::string(text.substr(start));
}

std::string trim_right(std::string_view text) {
    std::size_t last = text.find_last_not_of(' ');
    if (last == std::string_view::npos)
        return {};
    return std::string(text.substr(0, last + 1));
}

int find_text(std::string_view text, std::string_view sought) {
    // Without this test an empty sought would be found at offset 0 and reported as position 1.
    if (text.empty())
        return 0;
    std::size_t at = text.find(sought);
    if (at == std::string_view::npos)
        return 0;
    return static_cast<int>(at) + 1;
}

std::string left_text(std::string_view text, int n) {
    if (n < 0)
        raise_error(ErrorNumber::illegal_function_call, "left_text");
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string right_text(std::string_view text, int n) {
    if (n < 0)
        raise_error(ErrorNumber::illegal_function_call, "right_text");
    // The clamp keeps the subtraction below from wrapping: 3 bytes with n = 5 keep 3 and start at
    // 0.
    std::size_t keep = std::min(text.size(), static_cast<std::size_t>(n));
    return std::string(text.substr(text.size() - keep));
}

std::string mid_text(std::string_view text, int start, int n) {
    if (start < 1 || n < 0)
        raise_error(ErrorNumber::illegal_function_call, "mid_text");
    std::size_t from = static_cast<std::size_t>(start) - 1;
    // substr throws std::out_of_range for a start beyond the end, so that case must return first.
    if (from >= text.size())
        return {};
    return std::string(text.substr(from, static_cast<std::size_t>(n)));
}

std::string blanks(int n) {
    if (n < 0 || static_cast<std::size_t>(n) > max_text)
        raise_error(ErrorNumber::illegal_function_call, "blanks");
    return std::string(static_cast<std::size_t>(n), ' ');
}

std::string char_text(int value) {
    if (value < 0 || value > 255)
        raise_error(ErrorNumber::illegal_function_call, "char_text");
    return std::string(1, static_cast<char>(static_cast<unsigned char>(value)));
}

std::string join_text(std::string_view a, std::string_view b) {
    // The first test keeps max_text - a.size() from wrapping below zero in the second.
    if (a.size() > max_text || b.size() > max_text - a.size())
        raise_error(ErrorNumber::illegal_function_call, "join_text");
    std::string result;
    result.reserve(a.size() + b.size());
    result.append(a);
    result.append(b);
    return result;
}

std::string join_text(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) {
        // size never passes max_text, so the difference cannot wrap: after 32,000 bytes a part of
        // 767 still fits, one of 768 raises.
        if (part.size() > max_text - size)
            raise_error(ErrorNumber::illegal_function_call, "join_text");
        size += part.size();
    }
    std::string result;
    result.reserve(size);
    for (std::string_view part : parts)
        result.append(part);
    return result;
}

std::string_view trim_white(std::string_view text) {
    const char* white = " \t\r";
    std::size_t start = text.find_first_not_of(white);
    if (start == std::string_view::npos)
        return {};
    // A byte to keep was found above, so this search cannot fail.
    std::size_t end = text.find_last_not_of(white);
    return text.substr(start, end - start + 1);
}

std::uint64_t text_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037u;
    // Signed bytes would be sign-extended in the XOR and change the hash from 0x80 up.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211u;
    }
    return hash;
}

}  // namespace kelvane
