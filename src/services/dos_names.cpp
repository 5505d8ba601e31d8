// DOS names onto host directories. See dos_names.h.
#include "services/dos_names.h"

#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Compared with the whole normalised text: drive, colon, separators and components already cut to
// 8.3, but with "." and ".." still in it.
constexpr std::size_t max_dos_form = 129;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Points, blanks, separators and wildcards pass here, since normalise_path deals with them itself.
// A colon is refused, so the drive prefix must be taken off before this check.
bool is_refused(unsigned char c) {
    if (c < 0x20)
        return true;
    switch (c) {
        case '"':
        case '+':
        case ',':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '[':
        case ']':
        case '|':
            return true;
        default:
            return false;
    }
}

// One component put through the 8.3 rules; false for a bad name.
bool to_eight_three(std::string_view component, std::string& out) {
    if (component == "." || component == "..") {
        out = component;
        return true;
    }
    // The component must not be empty, as front() needs a character; the scan in normalise_path
    // skips runs of separators and so never passes an empty one.
    if (component.front() == '.')
        return false;
    std::string base;
    std::string extension;
    bool in_extension = false;
    for (char c : component) {
        // A second point is an error even when the first was put in by the 8-character rule:
        // "LONGFILENAME.TXT" becomes LONGFILE and NAM, then fails at its point.
        if (c == '.') {
            if (in_extension)
                return false;
            in_extension = true;
        } else if (in_extension) {
            // Characters past the third are dropped silently, so "A.TEXT" gives "A.TEX".
            if (extension.size() < 3)
                extension += c;
        } else if (base.size() == 8) {
            in_extension = true;  // a point goes in before the 9th character
            extension += c;
        } else {
            base += c;
        }
    }
    // A point with nothing behind it disappears: "FOO." and "FOO" give the same name.
    out = extension.empty() ? base : base + '.' + extension;
    return true;
}

// The host directory standing for a drive's root; 68 when there is none.
std::string drive_directory(char drive) {
    if (drive == 'C')
        return "/";
    std::string variable = "KELVANE_DRIVE_";
    variable += drive;
    std::optional<std::string> directory = host_environment(variable.c_str());
    if (!directory || directory->empty())
        raise_error(ErrorNumber::device_unavailable, "normalise_path");
    // Trailing slashes go, but a lone "/" stays, so the root never turns into empty text.
    while (directory->size() > 1 && directory->back() == '/')
        directory->pop_back();
    return *directory;
}

// The parent of an absolute host directory; false at "/".
bool climb(std::string& directory) {
    if (directory == "/")
        return false;
    std::size_t cut = directory.find_last_of('/');
    // With the only slash at position 0, one character is kept: "/home" climbs to "/", while
    // "/home/u" climbs to "/home".
    directory.resize(cut == 0 ? 1 : cut);
    return true;
}

// Both sides count as padded with blanks to `width`, so "?" also matches past the end of a name:
// "A?" matches "A". A "*" ends the comparison at once, and whatever follows it in the pattern is
// ignored: "A*Z" matches "AB".
bool match_part(std::string_view pattern, std::string_view name, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        char p = i < pattern.size() ? pattern[i] : ' ';
        if (p == '*')
            return true;
        char n = i < name.size() ? name[i] : ' ';
        if (p != '?' && p != n)
            return false;
    }
    return true;
}

}  // namespace

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

// The text is split and cut to 8.3 first, then its length is checked, then the last component is
// taken as the file, and only then are "." and ".." resolved. Nothing here looks at whether the
// directories exist.
DosName normalise_path(std::string_view given, NameUse use) {
    std::string name = upper_case(given);

    DosName result;
    std::string_view rest = name;
    bool drive_given = rest.size() >= 2 && rest[1] == ':' && rest[0] >= 'A' && rest[0] <= 'Z';
    if (drive_given) {
        result.drive = rest[0];
        rest.remove_prefix(2);
    }
    // Looked up before the characters are checked, so an unavailable drive is reported ahead of a
    // bad name.
    std::string drive_root = drive_directory(result.drive);

    for (char c : rest) {
        if (is_refused(static_cast<unsigned char>(c)))
            raise_error(ErrorNumber::bad_file_name, "normalise_path");
    }
    if (use == NameUse::open && has_wildcard(rest))
        raise_error(ErrorNumber::bad_file_name, "normalise_path");

    result.from_root = !rest.empty() && is_separator(rest.front());
    bool trailing_separator = false;
    std::vector<std::string> components;
    std::string dos_form{result.drive, ':'};
    if (result.from_root)
        dos_form += '\\';
    std::size_t at = 0;
    while (at < rest.size()) {
        if (is_separator(rest[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string component;
        if (!to_eight_three(rest.substr(at, end - at), component)) {
            raise_error(ErrorNumber::bad_file_name, "normalise_path");
        }
        if (!components.empty())
            dos_form += '\\';
        dos_form += component;
        components.push_back(std::move(component));
        // Set again for each component, so the last one decides: in "A\B" it is true after A and
        // false after B.
        trailing_separator = end < rest.size();
        at = end;
    }
    if (trailing_separator)
        dos_form += '\\';
    if (dos_form.size() > max_dos_form)
        raise_error(ErrorNumber::bad_file_name, "normalise_path");

    // These forms name no file, so `file` keeps its initial value unless a search fills it below.
    bool names_directory = components.empty() || trailing_separator || components.back() == "." ||
                           components.back() == "..";
    if (!names_directory) {
        result.file = std::move(components.back());
        components.pop_back();
    }
    if (names_directory && use == NameUse::search)
        result.file = "*.*";

    // "." and ".." resolved; a ".." with nothing left to pop climbs above the
    // starting directory.
    int climbs = 0;
    for (std::string& component : components) {
        if (component == ".")
            continue;
        if (component != "..") {
            result.directories.push_back(std::move(component));
        } else if (!result.directories.empty()) {
            // A ".." cancels the directory before it by text alone: "A\..\B" never needs A to
            // exist.
            result.directories.pop_back();
        } else {
            ++climbs;
        }
    }
    // Only drive C without a leading separator starts at the current directory; other drives start
    // at their root either way.
    bool relative_to_cwd = !result.from_root && result.drive == 'C';
    result.base = relative_to_cwd ? host_current_directory() : drive_root;
    for (int i = 0; i < climbs; ++i) {
        // Climbing works only from the current directory. From a drive's root, or once "/" is
        // reached, a further ".." sets above_root and leaves `base` where it stands.
        if (!relative_to_cwd || !climb(result.base)) {
            result.above_root = true;
            break;
        }
    }
    return result;
}

// A missing point counts as an empty extension on either side: "*.*" matches "README", but "*"
// does not match "A.TXT".
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t pattern_point = pattern.find('.');
    std::size_t name_point = name.find('.');
    std::string_view pattern_extension =
        pattern_point == pattern.npos ? std::string_view() : pattern.substr(pattern_point + 1);
    std::string_view name_extension =
        name_point == name.npos ? std::string_view() : name.substr(name_point + 1);
    return match_part(pattern.substr(0, pattern_point), name.substr(0, name_point), 8) &&
           match_part(pattern_extension, name_extension, 3);
}

// Expects upper-case text, as letter case is not tested. Unlike to_eight_three it shortens
// nothing: "README." fails for its empty extension, and a leading point for its empty base.
bool is_dos_name(std::string_view upper_name) {
    std::size_t point = upper_name.find('.');
    std::size_t base = point == upper_name.npos ? upper_name.size() : point;
    if (base < 1 || base > 8)
        return false;
    if (point != upper_name.npos) {
        std::size_t extension = upper_name.size() - point - 1;
        if (extension < 1 || extension > 3)
            return false;
    }
    for (std::size_t i = 0; i < upper_name.size(); ++i) {
        // Only the first point is exempt, so a second one fails as a refused character.
        if (i != point && !is_name_character(static_cast<unsigned char>(upper_name[i])))
            return false;
    }
    return true;
}

bool is_name_character(unsigned char c) {
    return !(c == ' ' || c == '.' || c == '*' || c == '?' || c == '\\' || c == '/' ||
             is_refused(c));
}

}  // namespace kelvane
