// From an ordinary text, as a sysop writes it on any machine, to the lines
// of a database text: plain ASCII, no tabs, no line wider than the readers'
// screens, and no line that kelvane would take for a continuation line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// One line of the converted text, with the line of the source it came from
// (a source line folded at a blank gives several).
struct ImportedLine {
    std::string text;
    long source_line = 0;
};

struct ImportedText {
    std::vector<ImportedLine> lines;    // trailing blanks dropped, empty lines kept
    std::vector<std::string> replaced;  // each character made "?": "U+2603 on line 4, 9"
    std::vector<std::string> refusals;  // each line that cannot go in as it stands
};

// Converts `bytes`: the text ends at the first Ctrl-Z; CR LF, LF and CR each
// end a line; UTF-8 when the whole text is valid UTF-8, else Latin-1 (with
// the dashes and quotes of the Windows code page at 0x80 to 0x9F); a
// character outside ASCII becomes what a reader expects (degree sign "deg",
// micro sign "u", dashes "-", quotes ' and ", accented letters their plain
// letter), anything else "?" and is listed; tabs expanded to every 8th
// column; other control characters "?" (listed); lines wider than `width`
// (0: no limit) folded at the last blank that fits, else cut. A line that
// holds CONTINUED in any case, also inside a word, is refused with its
// source line number and the word, since kelvane would take it for a
// continuation line and follow it.
ImportedText import_text(std::string_view bytes, std::size_t width);

// What a name of a text breaks, or empty when it is one: 1 to 8 letters and
// digits (the only characters a continuation line can name), given in either
// case. `name` may end in ".TXT", which is taken off.
std::string text_name_fault(std::string_view name);

// The name as the database holds it: upper case, without a ".TXT" ending.
std::string text_name(std::string_view name);

// The name of part `number` (1: NAME.TXT, then NAME.2, NAME.3, ...).
std::string part_name(const std::string& name, std::size_t number);

// The line that ends every part but the last, naming the next one.
std::string continuation_line_for(const std::string& next_part);

// Splits the lines into parts of at most `part_size` bytes (CR LF line ends
// and the continuation line counted), at the end of a paragraph where one
// lies in the second half of the part, else at a line end. A line too long
// for a part of its own stands alone in one. Empty lines at a cut are
// dropped; every part but the last ends with an empty line and the
// continuation line naming the next part. Each part's bytes, CR LF lines.
std::vector<std::string> split_into_parts(const std::vector<ImportedLine>& lines,
                                          const std::string& name, std::size_t part_size);

// The smallest part size that leaves room for text beside the continuation
// line.
inline constexpr std::size_t min_part_size = 256;

// The most parts a text may have: the extension of a part name has three
// digits at most.
inline constexpr std::size_t max_parts = 999;

}  // namespace kelvane
