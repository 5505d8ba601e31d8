// Text operations. A text is a byte string of 0 to 32,767 bytes, taken byte
// for byte; a result longer than that raises 5. Positions count from 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::size_t max_text = 32767;

// Less than 0, 0 or greater than 0 as a is less than, equal to or greater
// than b: bytes compared as unsigned values, a shorter common prefix is less.
int compare_text(std::string_view a, std::string_view b);

// a-z changed to A-Z; every other byte unchanged.
std::string upper_case(std::string_view text);

// Without leading / trailing blanks (0x20 only; tabs stay).
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);

// Without leading and trailing blanks, tabs and CRs: for the line-based
// settings and messages of the host's own formats, not for DOS texts.
std::string_view trim_white(std::string_view text);

// Position of the first occurrence of sought in text, 0 when absent. An empty
// text gives 0 (even for an empty sought); an empty sought in a text that is
// not empty gives 1. Case counts.
int find_text(std::string_view text, std::string_view sought);

// The first / last n bytes (the whole text when n is larger). 5 for n < 0.
std::string left_text(std::string_view text, int n);
std::string right_text(std::string_view text, int n);

// n bytes from start; fewer when the text ends first; empty when start is
// past the end. 5 for start < 1 or n < 0.
std::string mid_text(std::string_view text, int start, int n);

// n blanks. 5 for n < 0.
std::string blanks(int n);

// The one-byte text of a byte value. 5 outside 0 to 255.
std::string char_text(int value);

// a followed by b. 5 when the result is longer than 32,767 bytes.
std::string join_text(std::string_view a, std::string_view b);

// The parts one after another, as joined two at a time: 5 when the result is
// longer than 32,767 bytes: for the reply lines, headings and paths that
// the program builds from parts, so that none escapes the rule.
std::string join_text(std::initializer_list<std::string_view> parts);

// The 64-bit FNV-1a hash of the bytes: the same on every host and in every
// build, for names made from texts that must not be spelled out in them.
std::uint64_t text_hash(std::string_view text);

}  // namespace kelvane
