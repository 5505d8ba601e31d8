// DOS names: normalise_path and wildcard matching.
//
// Drives: C: is the host's root directory "/"; another letter X: is the host
// directory named by the environment variable KELVANE_DRIVE_X (an empty value
// counts as unset; KELVANE_DRIVE_C is never read). A name without a leading
// separator starts from the host's current directory for C: or no drive, and
// from the drive's directory for any other drive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// What a name is put through normalise_path for.
enum class NameUse {
    open,    // wildcards refused (64)
    search,  // wildcards allowed; "*.*" added to a name ending in a separator
    remove,  // wildcards allowed
};

struct DosName {
    char drive = 'C';                      // A to Z
    bool from_root = false;                // began with "\" or "/"
    std::string base;                      // the host directory the name starts from: the
                                           // drive's directory, or for a relative name the
                                           // current directory with the leading ".." climbed
    std::vector<std::string> directories;  // below base, after the 8.3 rules,
                                           // "." and ".." resolved; may hold
                                           // wildcards for search and remove
    std::string file;                      // the last component; empty when the name ends with a
                                           // separator, "." or ".." (it then names the directory
                                           // itself), except that search gets "*.*" there
    bool above_root = false;               // ".." climbed above the drive's root: the name
                                           // lies in a directory that does not exist
};

// Normalises a name: a-z to A-Z; optional drive "X:"; 64 for a byte below
// 0x20, the double quote or one of +,:;<=>[]| (the drive's colon excepted);
// "\" and "/" both separate, repeated separators count as one; each component
// an 8.3 name (a point put in before a 9th base character, extension cut to 3,
// 64 for a second point or a leading point other than "." and ".."); 64 when
// the DOS form is longer than 129 characters; wildcards as `use` says. 68 for
// a drive that does not exist.
//
// The DOS form counted is the drive letter and colon (C: when none is given),
// a "\" for a name from the root, the components after the 8.3 rules with "."
// and ".." as written joined by "\", and a trailing "\" when the name ends
// with a separator; "*.*" added for search is not counted, nor is the current
// directory.
DosName normalise_path(std::string_view name, NameUse use);

// DOS wildcard match of one pattern component against one upper-case 8.3
// name: base name and extension matched separately, both padded with blanks
// to 8 and 3; "?" matches any one character, a blank included; "*" matches
// the rest of its part.
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when an upper-case host name is a valid DOS name that the directory
// search may see: a base of 1 to 8 characters, optionally a point and an
// extension of 1 to 3, all of them name characters.
bool is_dos_name(std::string_view upper_name);

// True when the byte may stand in the base name or the extension of a name
// that the directory search sees: anything but a blank, a point, * ? \ / and
// the characters normalise_path refuses. Bytes 128 to 255 are name characters.
bool is_name_character(unsigned char c);

// True when the text holds "*" or "?".
bool has_wildcard(std::string_view text);

}  // namespace kelvane
