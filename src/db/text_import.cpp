// The conversion of a sysop's text. See text_import.h.
#include "db/text_import.h"

#include <cstdio>
#include <map>
#include <optional>

#include "delivery/continuation.h"
#include "services/channels.h"
#include "services/text.h"

namespace kelvane {

namespace {

constexpr std::size_t tab_stop = 8;

// Decodes the whole text as UTF-8; nothing when it is not valid UTF-8
// (overlong forms and surrogates included).
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view bytes) {
    std::vector<char32_t> points;
    points.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The high bits of the lead byte give the length of the sequence. A stray continuation
        // byte (10xxxxxx) or a byte from 0xF8 on gives 0, which makes the whole text not UTF-8.
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        // The length is tested against the end before the continuation bytes are read, so a
        // sequence cut off by the end of the text is refused, not read past.
        if (length == 0 || i + length > bytes.size())
            return std::nullopt;
        // The shift leaves just the payload bits of the lead byte: 0x1f for two bytes, 0x0f for
        // three, 0x07 for four. E2 82 AC starts as 2, becomes 0x82 after the second byte and
        // 0x20AC after the third.
        char32_t point = length == 1 ? c : c & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next >> 6) != 2)
                return std::nullopt;
            point = (point << 6) | (next & 0x3f);
        }
        // Indexed by length, the smallest code point that needs that many bytes. C0 80 decodes to
        // 0, below the 0x80 of two bytes, and is refused as overlong.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// Latin-1, with what the Windows code page puts at 0x80 to 0x9F (where
// Latin-1 has control characters no text holds).
std::vector<char32_t> latin1_code_points(std::string_view bytes) {
    static constexpr char32_t windows[32] = {
        0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
        0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
    std::vector<char32_t> points;
    points.reserve(bytes.size());
    for (unsigned char c : bytes) {
        char32_t point = c;
        // Zero marks the five bytes without a character in the table (0x81, 0x8D, 0x8F, 0x90,
        // 0x9D). They keep their own value, have no plain form later, and so come out as "?" and
        // are reported.
        if (c >= 0x80 && c < 0xa0 && windows[c - 0x80] != 0)
            point = windows[c - 0x80];
        points.push_back(point);
    }
    return points;
}

// The plain letter of an accented Latin-1 letter, from U+00C0 on.
constexpr const char* latin1_letters[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "/", "o", "u", "u", "u", "u", "y", "th", "y"};

// What a reader expects for a character outside ASCII; nothing when there is
// no plain form.
std::optional<std::string> plain_form(char32_t point) {
    // The range has exactly the 64 values of the table, so the index can't run past it: 0xE9 gives
    // entry 41, "e".
    if (point >= 0xc0 && point <= 0xff)
        return latin1_letters[point - 0xc0];
    switch (point) {
        case 0xa0:
        case 0x2002:
        case 0x2003:
        case 0x2009:
        case 0x202f:
            return " ";
        case 0xb0:
        case 0x2103:
            return "deg";
        case 0xb5:
        case 0x3bc:
            return "u";
        case 0x3a9:
        case 0x2126:
            return "ohm";
        case 0xb1:
            return "+/-";
        case 0xb2:
            return "2";
        case 0xb3:
            return "3";
        case 0xb9:
            return "1";
        case 0xbc:
            return "1/4";
        case 0xbd:
            return "1/2";
        case 0xbe:
            return "3/4";
        case 0xa9:
            return "(c)";
        case 0xae:
            return "(R)";
        case 0x2122:
            return "(TM)";
        case 0xa7:
            return "S.";
        case 0xb7:
        case 0x2022:
            return "*";
        case 0xab:
            return "<<";
        case 0xbb:
            return ">>";
        case 0xa3:
            return "GBP";
        case 0x20ac:
            return "EUR";
        case 0xa2:
            return "c";
        case 0xa5:
            return "JPY";
        case 0xad:
        case 0xfeff:
            // An empty string is not the same as nothing: the character is dropped without a "?"
            // and without being listed in `replaced`.
            return "";  // soft hyphen, byte order mark
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2015:
        case 0x2212:
            return "-";
        case 0x2018:
        case 0x2019:
        case 0x201a:
        case 0x201b:
        case 0x2032:
        case 0x2039:
        case 0x203a:
        case 0xb4:
        case 0x60:
            return "'";
        case 0x201c:
        case 0x201d:
        case 0x201e:
        case 0x201f:
        case 0x2033:
            return "\"";
        case 0x2026:
            return "...";
        case 0x2030:
            return "o/oo";
        case 0x2248:
            return "~";
        case 0x2264:
            return "<=";
        case 0x2265:
            return ">=";
        case 0x2260:
            return "!=";
        case 0x2192:
            return "->";
        case 0x2190:
            return "<-";
        case 0x0152:
            return "OE";
        case 0x0153:
            return "oe";
        case 0x0160:
            return "S";
        case 0x0161:
            return "s";
        case 0x017d:
            return "Z";
        case 0x017e:
            return "z";
        case 0x0178:
            return "Y";
        case 0x0192:
            return "f";
        case 0x02c6:
            return "^";
        case 0x02dc:
            return "~";
        case 0x2020:
            return "+";
        case 0x2021:
            return "++";
        default:
            return std::nullopt;
    }
}

std::string code_point_text(char32_t point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(point));
    return buffer;
}

// Folds one line at `width` columns: at the last blank that leaves a piece
// no wider, else at the width itself.
std::vector<std::string> folded(std::string line, std::size_t width) {
    // A width of 0 turns folding off. There is at least one piece in any case, so an empty line
    // stays an empty line.
    std::vector<std::string> pieces;
    while (width > 0 && line.size() > width) {
        // The search includes position `width` itself, since a blank there leaves a piece of
        // exactly that width: "aaaa bbbb" at 4 is cut at 4 into "aaaa" and "bbbb".
        std::size_t cut = line.rfind(' ', width);
        std::size_t first_text = line.find_first_not_of(' ');
        std::size_t rest;
        // A blank inside the indentation is no place to cut, as only blanks would stand before it.
        // The line is then cut hard at the width, and no character is skipped, because none there
        // is known to be a blank.
        if (cut == std::string::npos || cut == 0 || cut < first_text) {
            cut = width;
            rest = width;
        } else {
            rest = cut + 1;
        }
        pieces.push_back(trim_right(std::string_view(line).substr(0, cut)));
        // Blanks after the cut are dropped, so the later pieces start at the left margin, whatever
        // the indentation of the first. `rest` is at least 1, so the line gets shorter each time
        // and the loop ends.
        std::size_t next = line.find_first_not_of(' ', rest);
        line = next == std::string::npos ? std::string() : line.substr(next);
    }
    pieces.push_back(std::move(line));
    return pieces;
}

// The word of the line that holds CONTINUED, as written.
std::string word_holding_continued(const std::string& line) {
    // The upper-case copy serves only to find the position; the word is cut from the line itself
    // to keep its spelling. "See Discontinued-A now" gives "Discontinued-A". The caller has
    // already found the line to be a continuation line.
    std::string upper = upper_case(line);
    std::size_t at = upper.find("CONTINUED");
    std::size_t begin = line.rfind(' ', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::size_t end = line.find(' ', at);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string with_crlf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// The 2 is the CR LF that with_crlf adds. The two must agree, or split_into_parts misjudges the
// size of its parts.
std::size_t cost_of(const std::string& line) {
    return line.size() + 2;
}

}  // namespace

// Turns the bytes into ASCII lines in one pass over the code points. Problems don't stop it: a
// refused line is still added to `lines`, so the caller has to look at `refusals` before using
// them.
ImportedText import_text(std::string_view bytes, std::size_t width) {
    // The text ends at the first Ctrl-Z. The cut comes before decoding, so that bytes behind it
    // can't decide which encoding is chosen.
    std::size_t end = bytes.find(ctrl_z);
    if (end != std::string_view::npos)
        bytes = bytes.substr(0, end);
    // The choice holds for the whole text: a single byte that is not valid UTF-8 has all of it
    // read as Latin-1. The UTF-8 pair C3 A9 would then come out as "A(c)" and not "e".
    std::optional<std::vector<char32_t>> utf8 = utf8_code_points(bytes);
    std::vector<char32_t> points = utf8 ? std::move(*utf8) : latin1_code_points(bytes);

    ImportedText text;
    std::map<char32_t, std::vector<long>> unknown;  // the lines of each character made "?"
    long line_number = 1;
    std::string line;
    auto end_line = [&] {
        // The checks run on the folded pieces, as these are the lines that get stored. All pieces
        // of a line carry its number in the source, so messages point to where the sysop can find
        // it.
        for (std::string& piece : folded(trim_right(line), width)) {
            if (is_continuation_line(piece)) {
                text.refusals.push_back(
                    "line " + std::to_string(line_number) + " holds \"" +
                    word_holding_continued(piece) +
                    "\": kelvane takes every line with CONTINUED in it, in any case and also "
                    "inside a word, for a continuation line, and the chain would break there; "
                    "reword it");
            }
            if (piece.size() > max_text) {
                text.refusals.push_back("line " + std::to_string(line_number) +
                                        " is longer than 32,767 bytes, more than kelvane reads "
                                        "in a line; fold it (--width)");
            }
            text.lines.push_back({std::move(piece), line_number});
        }
        line.clear();
        ++line_number;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        char32_t point = points[i];
        if (point == '\r' || point == '\n') {
            // CR LF is one line end; a CR or LF alone is one too. Without this step each CR LF
            // would add an empty line and put the line numbers out.
            if (point == '\r' && i + 1 < points.size() && points[i + 1] == '\n')
                ++i;
            end_line();
        } else if (point == '\t') {
            // Columns are counted in the converted text, where "AE" takes two. At length 3 the tab
            // adds 5 blanks, at length 8 a full 8.
            line.append(tab_stop - line.size() % tab_stop, ' ');
        } else if (point >= 0x20 && point < 0x7f) {
            line += static_cast<char>(point);
        } else if (std::optional<std::string> plain =
                       point >= 0x80 ? plain_form(point) : std::nullopt) {
            line += *plain;
        } else {
            // Control characters arrive here as well: those below 0x20 other than tab and line
            // ends, and 0x7F, are never offered to plain_form.
            line += '?';
            std::vector<long>& at = unknown[point];
            // Line numbers only grow, so comparing with the last one is enough to list a line
            // once, however often the character is in it.
            if (at.empty() || at.back() != line_number)
                at.push_back(line_number);
        }
    }
    // A last line without a line end still counts, while a text that does end in one gets no extra
    // empty line.
    if (!line.empty())
        end_line();
    for (const auto& [point, at] : unknown) {
        std::string where = code_point_text(point) + (at.size() == 1 ? " on line " : " on lines ");
        for (std::size_t k = 0; k < at.size(); ++k)
            where += (k ? ", " : "") + std::to_string(at[k]);
        text.replaced.push_back(std::move(where));
    }
    return text;
}

std::string text_name(std::string_view name) {
    std::string upper = upper_case(name);
    // Only .TXT is taken off, and only when something stands before it. "notes.txt" becomes
    // "NOTES"; "a.doc" stays "A.DOC", and text_name_fault then refuses its point.
    if (upper.size() > 4 && upper.ends_with(".TXT"))
        upper.resize(upper.size() - 4);
    return upper;
}

// Gives the reason a name is refused, or an empty string when it will do. It judges the result of
// text_name, so lower case and a .txt ending are accepted: "readme12.txt" counts as 8 characters.
std::string text_name_fault(std::string_view name) {
    std::string upper = text_name(name);
    if (upper.empty())
        return "a name of 1 to 8 letters and digits is wanted";
    if (upper.size() > 8)
        return "longer than 8 characters: a DOS name has at most 8 before the point";
    for (char c : upper) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return std::string("the character '") + c +
                   "' in it: a continuation line can name only letters and digits";
        }
    }
    return {};
}

// Numbers start at 1: NOTES.TXT, then NOTES.2, NOTES.3 and so on.
std::string part_name(const std::string& name, std::size_t number) {
    return name + (number == 1 ? std::string(".TXT") : "." + std::to_string(number));
}

// split_into_parts both measures and writes the line through this function, so the room it
// reserves follows any change of wording.
std::string continuation_line_for(const std::string& next_part) {
    return "Continued in " + next_part;
}

std::vector<std::string> split_into_parts(const std::vector<ImportedLine>& lines,
                                          const std::string& name, std::size_t part_size) {
    // Room at the end of a part for the empty line and the longest
    // continuation line.
    const std::size_t reserve = 2 + cost_of(continuation_line_for(part_name(name, max_parts)));
    std::vector<std::vector<std::string>> parts;
    std::size_t at = 0;
    auto skip_empty = [&] {
        while (at < lines.size() && lines[at].text.empty())
            ++at;
    };
    // Each part starts at a line with text. A text of nothing but empty lines therefore gives no
    // parts at all.
    skip_empty();
    while (at < lines.size()) {
        // What is left is measured first, because a last part needs no continuation line and may
        // fill the whole of part_size. Only when the rest doesn't fit is the reserve taken off.
        std::size_t rest = 0;
        for (std::size_t k = at; k < lines.size(); ++k)
            rest += cost_of(lines[k].text);
        std::size_t end = lines.size();
        if (rest > part_size) {
            // The sizes are unsigned, so a part_size below the reserve has to become 0 and not
            // wrap to a huge budget. Each line then stands alone.
            const std::size_t budget = part_size > reserve ? part_size - reserve : 0;
            std::size_t size = 0;
            end = at;
            while (end < lines.size() && size + cost_of(lines[end].text) <= budget)
                size += cost_of(lines[end++].text);
            // This also keeps the loop moving, at the price of a part that can be larger than
            // part_size.
            if (end == at)
                end = at + 1;  // a line too long for any part stands alone
            // Prefer the end of a paragraph in the second half of the part.
            std::size_t filled = 0;
            // The last paragraph end that fits wins. With a budget of 1000 and paragraphs ending
            // at 400, 700 and 950 bytes, the first is too early and 950 is taken. The value is the
            // index of the empty line, which stays out of the part.
            std::size_t paragraph_end = 0;
            for (std::size_t k = at; k < end; ++k) {
                filled += cost_of(lines[k].text);
                if (k + 1 < lines.size() && lines[k + 1].text.empty() && k + 1 <= end &&
                    filled * 2 >= budget)
                    paragraph_end = k + 1;
            }
            if (paragraph_end > at)
                end = paragraph_end;
        }
        std::vector<std::string> part;
        for (std::size_t k = at; k < end; ++k)
            part.push_back(lines[k].text);
        // Otherwise these would stand in front of the empty line added before the continuation
        // line. The part can't become empty, since its first line has text.
        while (!part.empty() && part.back().empty())
            part.pop_back();
        parts.push_back(std::move(part));
        at = end;
        // Drops the empty lines between two parts, and at the end of the text keeps them from
        // making a part of their own.
        skip_empty();
    }
    std::vector<std::string> bytes;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // Only now is it known which part is the last and gets no continuation line. k counts from
        // 0 and part numbers from 1, so the part after k is number k + 2: the first names NOTES.2.
        if (k + 1 < parts.size()) {
            parts[k].push_back("");
            parts[k].push_back(continuation_line_for(part_name(name, k + 2)));
        }
        bytes.push_back(with_crlf(parts[k]));
    }
    return bytes;
}

}  // namespace kelvane
