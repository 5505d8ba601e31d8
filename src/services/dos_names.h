// DOS names: normalise_path and wildcard matching.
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
    char drive = 'C';                     // A to Z
    bool from_root = false;               // began with "\" or "/"
    std::vector<std::string> components;  // after the 8.3 rules; "." and ".."
                                          // resolved; "*.*" added for search
    int parent_steps = 0;  // for a name relative to the current directory:
                           // how many ".." climbed above it
    bool above_root = false;  // ".." climbed above the drive's root
};

// Normalises a name: a-z to A-Z; optional drive "X:"; 64 for a byte below
// 0x20, the double quote or one of +,:;<=>[]| (the drive's colon excepted);
// each component an 8.3 name (a point put in before a 9th base character,
// extension cut to 3, 64 for a second point or a leading point other than "."
// and ".."); 64 when the DOS form is longer than 129 characters; wildcards as
// `use` says. 68 for a drive that does not exist.
DosName normalise_path(std::string_view name, NameUse use);

// DOS wildcard match of one pattern component against one upper-case 8.3
// name: base name and extension matched separately, both padded with blanks
// to 8 and 3; "?" matches any one character, a blank included; "*" matches
// the rest of its part.
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when an upper-case host name is a valid DOS name that the directory
// search may see.
bool is_dos_name(std::string_view upper_name);

}  // namespace kelvane
