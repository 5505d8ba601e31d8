// DOS names: normalise_path over arbitrary names and wildcard_match over
// arbitrary patterns. A normalised name is made of 8.3 components and
// normalises to itself once more; a name the directory search may show is a
// name that can be opened; matching follows the DOS rules as a model states
// them: base name and extension apart, blank-padded to 8 and 3, "?" any one
// character, "*" the rest of its part.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace {

using kelvane::DosName;
using kelvane::NameUse;

bool is_refused(unsigned char c) {
    return c < 0x20 ||
           std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One component after the 8.3 rules: no blank check (blanks are allowed in a
// component), upper case, at most one point, base 1 to 8, extension up to 3.
bool is_eight_three(const std::string& component, bool wildcards) {
    if (component.empty())
        return false;
    std::size_t point = component.find('.');
    std::size_t base = point == std::string::npos ? component.size() : point;
    if (base < 1 || base > 8)
        return false;
    if (point != std::string::npos) {
        std::size_t extension = component.size() - point - 1;
        if (extension < 1 || extension > 3)
            return false;
        if (component.find('.', point + 1) != std::string::npos)
            return false;
    }
    for (char c : component) {
        if (c >= 'a' && c <= 'z')
            return false;
        if (c == '\\' || c == '/' || is_refused(static_cast<unsigned char>(c)))
            return false;
        if (!wildcards && (c == '*' || c == '?'))
            return false;
    }
    return true;
}

// The name back in DOS form, drive and separators included.
std::string dos_form(const DosName& name, bool names_directory) {
    std::string form{name.drive, ':'};
    if (name.from_root)
        form += '\\';
    std::string body;
    for (const std::string& directory : name.directories) {
        if (!body.empty())
            body += '\\';
        body += directory;
    }
    if (names_directory) {
        body += body.empty() ? (name.from_root ? "" : ".") : "\\";
    } else {
        if (!body.empty())
            body += '\\';
        body += name.file;
    }
    return form + body;
}

bool same(const DosName& a, const DosName& b) {
    return a.drive == b.drive && a.from_root == b.from_root && a.base == b.base &&
           a.directories == b.directories && a.file == b.file && a.above_root == b.above_root;
}

void check_name(std::string_view given, NameUse use) {
    DosName name;
    try {
        name = kelvane::normalise_path(given, use);
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 64 || failure.number == 68, "only 64 or 68");
        return;
    }
    bool wildcards = use != NameUse::open;
    FUZZ_CHECK(name.drive >= 'A' && name.drive <= 'Z', "drive letter");
    for (const std::string& directory : name.directories) {
        FUZZ_CHECK(directory != "." && directory != "..", "dots resolved");
        FUZZ_CHECK(is_eight_three(directory, wildcards), "directory is 8.3");
    }
    bool names_directory = name.file.empty() || (use == NameUse::search && name.file == "*.*");
    if (!name.file.empty())
        FUZZ_CHECK(is_eight_three(name.file, wildcards), "file is 8.3");
    if (name.above_root)
        return;

    // Only a name without leading ".." can be written again from its parts.
    bool from_drive_root = name.from_root || name.drive != 'C';
    if (!from_drive_root && name.base != kelvane::host_current_directory())
        return;
    // "*.*" comes back from a trailing separator, which the length limit does
    // not count "*.*" for.
    std::string form = dos_form(name, names_directory);
    DosName again;
    try {
        again = kelvane::normalise_path(form, use);
    } catch (const kelvane::Failure&) {
        FUZZ_CHECK(false, "a normalised name normalises again");
    }
    FUZZ_CHECK(same(name, again), "a normalised name normalises to itself");
}

std::string padded_part(std::string_view text, std::size_t width) {
    std::string part(text.substr(0, width));
    part.resize(width, ' ');
    return part;
}

bool model_part(std::string_view pattern, std::string_view name, std::size_t width) {
    std::string p = padded_part(pattern, width);
    std::string n = padded_part(name, width);
    std::size_t star = p.find('*');
    if (star != std::string::npos)
        p.replace(star, std::string::npos, width - star, '?');
    for (std::size_t i = 0; i < width; ++i) {
        if (p[i] != '?' && p[i] != n[i])
            return false;
    }
    return true;
}

std::pair<std::string_view, std::string_view> split(std::string_view text) {
    std::size_t point = text.find('.');
    if (point == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, point), text.substr(point + 1)};
}

bool model_match(std::string_view pattern, std::string_view name) {
    auto [pattern_base, pattern_extension] = split(pattern);
    auto [name_base, name_extension] = split(name);
    return model_part(pattern_base, name_base, 8) &&
           model_part(pattern_extension, name_extension, 3);
}

void check_match(std::string_view pattern, std::string_view name) {
    bool matched = kelvane::wildcard_match(pattern, name);
    FUZZ_CHECK(matched == model_match(pattern, name), "wildcard match as the model");
    if (!kelvane::is_dos_name(name) || name != kelvane::upper_case(name))
        return;
    FUZZ_CHECK(kelvane::wildcard_match(name, name), "a name matches itself");
    FUZZ_CHECK(kelvane::wildcard_match("*.*", name), "*.* matches every name");
    FUZZ_CHECK(kelvane::wildcard_match("????????.???", name), "all ? match every name");
    if (matched) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == '.' || pattern[i] == '*')
                continue;
            std::string looser(pattern);
            looser[i] = '?';
            FUZZ_CHECK(kelvane::wildcard_match(looser, name), "a ? for a character still matches");
        }
    }
    try {
        DosName opened = kelvane::normalise_path(name, NameUse::open);
        FUZZ_CHECK(opened.file == name && opened.directories.empty(),
                   "a name the search shows opens under that name");
    } catch (const kelvane::Failure&) {
        FUZZ_CHECK(false, "a name the search shows can be opened");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // D: is a drive; the others but C: are not.
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        std::string variable = std::string("KELVANE_DRIVE_") + drive;
        ::unsetenv(variable.c_str());
    }
    ::setenv("KELVANE_DRIVE_D", fuzz::scratch_directory().c_str(), 1);
    return 0;
}

// The first byte chooses the use and where the name ends and the pattern
// begins; the pattern is matched against the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view rest = fuzz::as_text(data + 1, size - 1);
    NameUse use = data[0] % 3 == 0   ? NameUse::open
                  : data[0] % 3 == 1 ? NameUse::search
                                     : NameUse::remove;
    std::size_t cut = rest.empty() ? 0 : (data[0] / 3) % (rest.size() + 1);
    std::string_view name = rest.substr(0, cut);
    std::string_view pattern = rest.substr(cut);
    check_name(name, use);
    check_name(pattern, use);
    check_match(pattern, name);
    return 0;
}
