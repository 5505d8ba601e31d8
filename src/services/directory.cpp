// The directory search, deleting by pattern and whole-file replacement. See
// directory.h.
//
// What is read of a host directory is kept as tables of entries sorted by
// upper-case name, so that looking a name up is a binary search and a long
// listing followed by opening each file it names never rereads a directory.
// A name given in full is first looked for on the host exactly as written:
// found so, it is the entry that counts, and the directory, however large,
// is not read for it.
#include "services/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "services/channels.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/text.h"

namespace kelvane {

namespace {

// No DOS name is longer than 8 + 1 + 3 bytes, so no search or lookup reaches
// a host entry whose name is: such entries are not kept.
constexpr std::size_t longest_name = 12;

// A host directory entry in 16 bytes, so that a database directory of
// 200,000 files is held in about 3 MB and sorted by whole numbers alone: the
// upper-case name as two numbers whose order is the byte order of the names
// (a shorter name is padded with zeros, and no name holds a byte 0), and the
// places where the host name has a small letter.
struct Entry {
    std::uint64_t lead = 0;   // bytes 1 to 8 of the upper-case name, the first highest
    std::uint32_t tail = 0;   // bytes 9 to 12 likewise
    std::uint16_t small = 0;  // bit 11 - i: byte i of the host name is a small letter
    std::uint8_t size = 0;    // the name's length
    std::uint8_t flags = 0;   // the kind, and whether the directory search sees it
};
static_assert(sizeof(Entry) == 16);

constexpr std::uint8_t kind_bits = 0x3;
constexpr std::uint8_t visible_bit = 0x4;

HostKind kind_of(const Entry& entry) {
    return static_cast<HostKind>(entry.flags & kind_bits);
}

bool is_visible(const Entry& entry) {
    return (entry.flags & visible_bit) != 0;
}

// An upper-case name of at most 12 bytes, held without allocating.
struct ShortName {
    char bytes[longest_name];
    std::size_t size = 0;
    operator std::string_view() const { return {bytes, size}; }
};

ShortName upper_of(const Entry& entry) {
    ShortName upper;
    upper.size = entry.size;
    for (std::size_t i = 0; i < entry.size; ++i) {
        upper.bytes[i] =
            static_cast<char>(i < 8 ? entry.lead >> (8 * (7 - i)) : entry.tail >> (8 * (11 - i)));
    }
    return upper;
}

std::string host_name_of(const Entry& entry) {
    ShortName upper = upper_of(entry);
    std::string name(upper);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (entry.small & (1u << (11 - i)))
            name[i] = static_cast<char>(name[i] + ('a' - 'A'));
    }
    return name;
}

// A host name of at most 12 bytes as an entry of that kind, not yet visible.
Entry entry_of(std::string_view name, HostKind kind) {
    Entry entry;
    entry.size = static_cast<std::uint8_t>(name.size());
    entry.flags = static_cast<std::uint8_t>(kind);
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'a' && c <= 'z') {
            entry.small = static_cast<std::uint16_t>(entry.small | 1u << (11 - i));
            c = static_cast<unsigned char>(c - ('a' - 'A'));
        }
        if (i < 8) {
            entry.lead |= std::uint64_t{c} << (8 * (7 - i));
        } else {
            entry.tail |= std::uint32_t{c} << (8 * (11 - i));
        }
    }
    return entry;
}

// By upper-case name, then by host name: at the first place where two host
// names of one upper-case name differ, the one with the capital is the less.
bool comes_before(const Entry& a, const Entry& b) {
    if (a.lead != b.lead)
        return a.lead < b.lead;
    if (a.tail != b.tail)
        return a.tail < b.tail;
    return a.small < b.small;
}

struct Listing {
    int error = 0;               // reading the directory failed: no entries
    std::vector<Entry> entries;  // by upper-case name, then by host name
};

// What is kept of one host directory: the listing of all its entries once a
// name had to be looked up among them, the listings read for a search pattern
// (only the entries whose upper-case names it matches), and the entries found
// for names given in full. A lookup uses a kept listing that holds the name
// it seeks, so that what a run has seen of a directory stays what it sees.
struct Searched {
    std::string pattern;
    bool exact;  // the entry of a name given in full, which holds that name only
    std::shared_ptr<const Listing> listing;
    bool holds(const std::string& name) const {
        return exact ? name == pattern : wildcard_match(pattern, name);
    }
};

struct Kept {
    std::shared_ptr<const Listing> whole;
    std::vector<Searched> searched;
    bool looked = false;  // whether the directory exists was asked
    bool missing = false;
};

std::unordered_map<std::string, Kept> kept;

// The running search holds its own reference to the listing, so that a file
// deleted meanwhile does not disturb it.
struct Search {
    std::shared_ptr<const Listing> listing;  // none when no search runs
    std::string pattern;
    std::string prefix;
    std::string directory;  // host path of the searched directory
    std::size_t next = 0;
};

Search search;

bool is_missing_directory(int code) {
    return code == ENOENT || code == ENOTDIR;
}

std::string join_path(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Sorts the entries read and marks the ones the directory search sees.
void put_in_order(Listing& listing) {
    std::vector<Entry>& entries = listing.entries;
    std::sort(entries.begin(), entries.end(), comes_before);
    // Of several host names with one upper-case name, the least is the one
    // that counts.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool first = i == 0 || entries[i - 1].lead != entries[i].lead ||
                     entries[i - 1].tail != entries[i].tail;
        if (first && kind_of(entries[i]) == HostKind::regular &&
            is_dos_name(upper_of(entries[i]))) {
            entries[i].flags |= visible_bit;
        }
    }
}

// Tells a search of each file it may return, as the reading meets it.
using MetFile = std::function<void(const std::string& host_path)>;

// Reads the entries of a directory whose upper-case names `pattern` matches,
// or all of them for an empty pattern, telling `met` (when given) of each
// regular file with a DOS name among them.
std::shared_ptr<const Listing> read_listing(const std::string& directory,
                                            const std::string& pattern,
                                            const MetFile& met = nullptr) {
    auto listing = std::make_shared<Listing>();
    ShortName upper;
    auto wanted = [&pattern, &upper](std::string_view name) {
        if (name.size() > longest_name)
            return false;
        if (pattern.empty())
            return true;
        upper.size = name.size();
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            upper.bytes[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        }
        return wildcard_match(pattern, upper);
    };
    auto take = [&](std::string_view name, HostKind kind) {
        listing->entries.push_back(entry_of(name, kind));
        if (met && kind == HostKind::regular && is_dos_name(upper_of(listing->entries.back())))
            met(join_path(directory, name));
    };
    listing->error = host_scan_directory(directory, wanted, take);
    if (listing->error != 0) {
        listing->entries.clear();
    } else {
        put_in_order(*listing);
    }
    return listing;
}

std::shared_ptr<const Listing> whole_listing(const std::string& directory) {
    Kept& of = kept[directory];
    if (!of.whole)
        of.whole = read_listing(directory, std::string());
    return of.whole;
}

// Whether asking for every spelling of an upper-case name costs less than
// reading the directory: one question costs about as much as two entries
// read, and the usual file systems give a directory about 30 bytes of size
// per entry. A guess at the cost alone: both ways find the same entries.
bool spellings_cost_less(const std::string& directory, std::string_view name) {
    auto letters =
        std::count_if(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    std::int64_t size = 0;
    if (name.size() > longest_name || host_file_length(directory, size) != 0)
        return false;
    return (std::int64_t{1} << letters) * 128 < size;
}

// The entry that a name given in full finds, kept as a listing of it alone
// without reading the directory; none when the directory is to be read for
// it. Of all host names that upper-case to the name only the least counts,
// and the name as written (upper case) is the least of them, so when it is
// there (a link that points nowhere included) it is the one, whatever else
// the directory holds. Without it, the other spellings are asked for in byte
// order up to the first that is there, where that costs less than the
// reading.
std::shared_ptr<const Listing> exact_entry(const std::string& directory, const std::string& name) {
    // A directory that cannot be read searches as empty, whatever it holds:
    // the entry is taken only where reading the directory would have met it.
    if (!host_directory_listable(directory))
        return nullptr;
    auto listing = std::make_shared<Listing>();
    bool present = false;
    HostKind kind = HostKind::missing;
    int code = host_entry_kind(join_path(directory, name), present, kind);
    if (code == 0 && present) {
        listing->entries.push_back(entry_of(name, kind));
    } else if (spellings_cost_less(directory, name)) {
        // Unless the look failed, the name in capitals is known not to be there.
        listing->error = host_scan_spellings(directory, name, code == 0 ? 1 : 0,
                                             [&](std::string_view found, HostKind of) {
                                                 listing->entries.push_back(entry_of(found, of));
                                             });
        if (listing->error != 0)
            listing->entries.clear();
    } else {
        return nullptr;
    }
    put_in_order(*listing);
    kept[directory].searched.push_back({name, true, listing});
    return listing;
}

// The listing that a search for `pattern` in a directory goes through.
std::shared_ptr<const Listing> listing_for_search(const std::string& directory,
                                                  const std::string& pattern,
                                                  const MetFile& met = nullptr) {
    Kept& of = kept[directory];
    if (of.whole)
        return of.whole;
    for (const Searched& searched : of.searched) {
        if (searched.pattern == pattern)
            return searched.listing;
    }
    // *.* matches every name: its listing is the whole directory.
    if (pattern.empty() || pattern == "*.*") {
        of.whole = read_listing(directory, std::string(), met);
        return of.whole;
    }
    if (!has_wildcard(pattern) && is_dos_name(pattern)) {
        // A DOS name without wildcards matches itself alone.
        std::shared_ptr<const Listing> exact = exact_entry(directory, pattern);
        return exact ? exact : whole_listing(directory);
    }
    std::shared_ptr<const Listing> listing = read_listing(directory, pattern, met);
    of.searched.push_back({pattern, false, listing});
    return listing;
}

// The listing that a lookup of an upper-case name in a directory goes
// through: one kept that holds the name when there is one, else the entry of
// the name as written, else all entries.
std::shared_ptr<const Listing> listing_for_name(const std::string& directory,
                                                const std::string& name) {
    Kept& of = kept[directory];
    if (of.whole)
        return of.whole;
    for (const Searched& searched : of.searched) {
        if (searched.holds(name))
            return searched.listing;
    }
    std::shared_ptr<const Listing> exact = exact_entry(directory, name);
    return exact ? exact : whole_listing(directory);
}

// Whether a host directory is missing (or no directory), as reading it would
// tell, but asked without reading it where nothing else needs the entries.
bool directory_missing(const std::string& directory) {
    Kept& of = kept[directory];
    if (of.whole)
        return is_missing_directory(of.whole->error);
    if (!of.searched.empty())
        return is_missing_directory(of.searched.front().listing->error);
    if (!of.looked) {
        HostKind kind = HostKind::missing;
        int code = host_file_kind(directory, kind);
        of.looked = true;
        // A directory that cannot be looked at is not missing: reading it
        // fails, and it searches as empty.
        of.missing = code == 0 && kind != HostKind::directory;
    }
    return of.missing;
}

std::size_t first_at_or_after(const Listing& listing, std::string_view upper) {
    Entry sought = entry_of(upper.substr(0, longest_name), HostKind::missing);
    auto at = std::lower_bound(listing.entries.begin(), listing.entries.end(), sought,
                               [](const Entry& entry, const Entry& key) {
                                   return entry.lead != key.lead ? entry.lead < key.lead
                                                                 : entry.tail < key.tail;
                               });
    return static_cast<std::size_t>(at - listing.entries.begin());
}

struct Found {
    std::string name;
    HostKind kind;
};

// The entry an upper-case component names in a directory. The host name equal
// to the component itself is the least of those that upper-case to it, so the
// first entry of the component's range is both the exact match and, failing
// that, the least host name.
std::optional<Found> look_up(const std::string& directory, const std::string& component) {
    std::shared_ptr<const Listing> listing = listing_for_name(directory, component);
    if (listing->error != 0) {
        // A directory that cannot be read may still let a known name through.
        HostKind kind = HostKind::missing;
        if (host_file_kind(join_path(directory, component), kind) != 0 ||
            kind == HostKind::missing) {
            return std::nullopt;
        }
        return Found{component, kind};
    }
    std::size_t at = first_at_or_after(*listing, component);
    if (at == listing->entries.size() ||
        std::string_view(upper_of(listing->entries[at])) != component) {
        return std::nullopt;
    }
    return Found{host_name_of(listing->entries[at]), kind_of(listing->entries[at])};
}

// The host directory a name's file lies in; none when a directory on the way
// does not exist (or, in a pattern, holds a wildcard).
std::optional<std::string> resolve_directory(const DosName& dos) {
    if (dos.above_root)
        return std::nullopt;
    std::string directory = dos.base;
    for (const std::string& component : dos.directories) {
        if (directory_missing(directory) || has_wildcard(component))
            return std::nullopt;
        std::optional<Found> found = look_up(directory, component);
        if (!found || found->kind != HostKind::directory)
            return std::nullopt;
        directory = join_path(directory, found->name);
    }
    if (directory_missing(directory))
        return std::nullopt;
    return directory;
}

// The characters of a pattern before its first wildcard, within the base
// name: every name it matches begins with them.
std::string literal_prefix(std::string_view pattern) {
    return std::string(pattern.substr(0, pattern.find_first_of("*?.")));
}

// The index of the next visible entry from `from` on that the pattern
// matches, or the number of entries.
std::size_t next_match(const Listing& listing, std::string_view pattern, std::string_view prefix,
                       std::size_t from) {
    const std::vector<Entry>& entries = listing.entries;
    std::size_t at = std::max(from, first_at_or_after(listing, prefix));
    for (; at < entries.size(); ++at) {
        ShortName upper = upper_of(entries[at]);
        if (!std::string_view(upper).starts_with(prefix))
            break;
        if (is_visible(entries[at]) && wildcard_match(pattern, upper))
            return at;
    }
    return entries.size();
}

std::string advance_search() {
    std::size_t at = next_match(*search.listing, search.pattern, search.prefix, search.next);
    if (at == search.listing->entries.size()) {
        search = Search{};
        return {};
    }
    search.next = at + 1;
    return std::string(upper_of(search.listing->entries[at]));
}

}  // namespace

std::string find_first_file(const std::string& pattern) {
    return find_first_file(pattern, nullptr);
}

std::string find_first_file(const std::string& pattern,
                            const std::function<void(const std::string& host_path)>& met) {
    search = Search{};
    DosName dos = normalise_path(pattern, NameUse::search);
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        return {};
    search.listing = listing_for_search(*directory, dos.file, met);
    search.directory = *directory;
    search.prefix = literal_prefix(dos.file);
    search.pattern = std::move(dos.file);
    return advance_search();
}

std::string found_file_path() {
    if (!search.listing || search.next == 0)
        return {};
    return join_path(search.directory, host_name_of(search.listing->entries[search.next - 1]));
}

std::string found_host_name() {
    if (!search.listing || search.next == 0)
        return {};
    return host_name_of(search.listing->entries[search.next - 1]);
}

std::string found_file_short_path() {
    return short_host_path(found_file_path());
}

std::string short_host_path(std::string path) {
    const std::string& here = host_current_directory();
    if (path.size() > here.size() + 1 && path.starts_with(here) && path[here.size()] == '/')
        path.erase(0, here.size() + 1);
    return path;
}

std::string find_next_file() {
    if (!search.listing)
        raise_error(ErrorNumber::illegal_function_call, "find_next_file");
    return advance_search();
}

bool prefix_names_found_files(std::string_view prefix) {
    return prefix.empty() || prefix.back() == '\\' || prefix.back() == '/' || prefix.back() == ':';
}

bool file_present(std::string_view directory, const std::string& name) {
    std::string path = join_text(directory, name);
    name_file(path);
    return find_first_file(path) == name;
}

void delete_files(const std::string& pattern) {
    DosName dos = normalise_path(pattern, NameUse::remove);
    std::optional<std::string> directory = resolve_directory(dos);
    std::vector<std::string> paths;
    if (directory) {
        std::shared_ptr<const Listing> listing = listing_for_search(*directory, dos.file);
        std::string prefix = literal_prefix(dos.file);
        for (std::size_t at = next_match(*listing, dos.file, prefix, 0);
             at < listing->entries.size(); at = next_match(*listing, dos.file, prefix, at + 1)) {
            paths.push_back(join_path(*directory, host_name_of(listing->entries[at])));
        }
    }
    if (paths.empty())
        raise_error(ErrorNumber::file_not_found, "delete_files");
    for (const std::string& path : paths) {
        if (is_open_anywhere(path))
            raise_error(ErrorNumber::file_already_open, "delete_files");
    }
    forget_directory(*directory);
    for (const std::string& path : paths) {
        int code = host_remove_file(path);
        if (code != 0 && code != ENOENT)
            raise_error(host_error_number(code, false), "delete_files");
    }
}

namespace {

constexpr std::size_t temporary_suffix_length = 12;
constexpr std::int64_t stale_seconds = 10 * 60;

// The start of every temporary name of replace_file for the file at `path`
// in `directory`: a point, the file's host name, a point.
std::string temporary_stem(const std::string& path) {
    return "." + path.substr(path.rfind('/') + 1) + ".";
}

// The sign that temporaries of the file at `path` in `directory` may lie
// there: its host name in capitals behind a point, a name that no temporary
// has. Temporaries cannot be found by name, and the directory may hold
// thousands of entries: it is read for them only where the sign is.
std::string temporary_mark(const std::string& directory, const std::string& path) {
    std::string stem = upper_case(temporary_stem(path));
    stem.pop_back();
    return join_path(directory, stem);
}

// The entry that a name finds in its directory, without raising for a
// directory that does not exist; none then, or for a pattern.
std::optional<HostFile> find_entry(const std::string& name) {
    DosName dos = normalise_path(name, NameUse::remove);
    if (dos.file.empty() || has_wildcard(dos.file))
        return std::nullopt;
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        return std::nullopt;
    std::optional<Found> found = look_up(*directory, dos.file);
    if (!found)
        return HostFile{join_path(*directory, dos.file), *directory, HostKind::missing};
    return HostFile{join_path(*directory, found->name), *directory, found->kind};
}

}  // namespace

void replace_file(const std::string& name, std::string_view content) {
    FileReplacement replacement;
    replacement.prepare(name, content);
    replacement.complete();
}

void FileReplacement::prepare(const std::string& name, std::string_view content) {
    abandon();
    name_file(name);
    if (name.empty())
        raise_error(ErrorNumber::bad_file_name_or_number, "replace_file");
    HostFile target = resolve_file(name, "replace_file");
    if (target.kind == HostKind::directory || target.kind == HostKind::other) {
        raise_error(ErrorNumber::path_file_access_error, "replace_file");
    }
    if (is_open_anywhere(target.path))
        raise_error(ErrorNumber::file_already_open, "replace_file");
    if (target.kind == HostKind::regular) {
        // Replacing by rename needs only the directory's write permission: a
        // file this process may not write stays as it is, as it would when
        // written in place. A link is replaced itself, which touches nothing
        // it points to.
        HostEntryFacts facts;
        bool may = true;
        int code = host_entry_facts(target.path, facts);
        if (code == 0 && !facts.symbolic_link)
            code = host_may_write(target.path, may);
        if (code != 0)
            raise_error(host_error_number(code, false), "replace_file");
        if (!may)
            raise_error(ErrorNumber::path_file_access_error, "replace_file");
    }
    // A name nobody can guess, made only where nothing is yet: a link
    // planted under it would otherwise carry the content anywhere.
    const std::string mark = temporary_mark(target.directory, target.path);
    bool marked = false;
    int code = host_create_mark(mark, marked);
    if (code != 0)
        raise_error(host_error_number(code, false), "replace_file");
    forget_directory(target.directory);
    const std::string stem = join_path(target.directory, temporary_stem(target.path));
    std::string temporary;
    int fd = -1;
    code = EEXIST;
    for (int attempt = 0; attempt < 8 && code == EEXIST; ++attempt) {
        temporary = stem + host_random_text(temporary_suffix_length);
        code = host_create_temporary(temporary, fd);
    }
    if (code != 0) {
        if (marked)
            host_remove_file(mark);
        host_end_temporary();
        raise_error(host_error_number(code, false), "replace_file");
    }
    code = host_write(fd, content);
    int closed = host_close(fd);
    if (code == 0)
        code = closed;
    if (code != 0) {
        host_remove_file(temporary);
        if (marked)
            host_remove_file(mark);
        host_end_temporary();
        raise_error(host_error_number(code, false), "replace_file");
    }
    name_ = name;
    temporary_ = temporary;
    target_ = target.path;
    mark_ = marked ? mark : std::string();
}

void FileReplacement::complete() {
    if (temporary_.empty())
        return;
    name_file(name_);
    int code = host_rename(temporary_, target_);
    if (code != 0)
        host_remove_file(temporary_);
    if (!mark_.empty())
        host_remove_file(mark_);
    host_end_temporary();
    temporary_.clear();
    forget_directory(target_.substr(0, target_.rfind('/')));
    if (code != 0)
        raise_error(host_error_number(code, false), "replace_file");
}

void FileReplacement::abandon() noexcept {
    if (temporary_.empty())
        return;
    host_remove_file(temporary_);
    if (!mark_.empty())
        host_remove_file(mark_);
    host_end_temporary();
    temporary_.clear();
}

void remove_stale_replacements(const std::string& name) {
    std::optional<HostFile> target = find_entry(name);
    if (!target)
        return;
    const std::string mark = temporary_mark(target->directory, target->path);
    HostEntryFacts facts;
    if (host_entry_facts(mark, facts) != 0)
        return;
    const std::string stem = upper_case(temporary_stem(target->path));
    // Such names are longer than any DOS name, so the directory is read for
    // them alone: the entries kept for searches do not hold them.
    std::vector<std::string> names;
    auto wanted = [&stem](std::string_view name) {
        // A name no longer than the stem is no temporary: no copy for it.
        if (name.size() <= stem.size())
            return false;
        std::string upper = upper_case(name);
        if (!upper.starts_with(stem))
            return false;
        std::string_view suffix = std::string_view(upper).substr(stem.size());
        return !suffix.empty() && suffix.find_first_not_of(
                                      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    };
    auto take = [&names](std::string_view name, HostKind) { names.emplace_back(name); };
    host_scan_directory(target->directory, wanted, take);
    std::size_t left = names.size();
    for (const std::string& name : names) {
        std::string path = join_path(target->directory, name);
        std::int64_t age = 0;
        if (host_entry_age(path, age) == 0 && age > stale_seconds && host_remove_file(path) == 0)
            --left;
    }
    // A temporary still fresh may be a live run's: the sign stays for it.
    if (left == 0)
        host_remove_file(mark);
    forget_directory(target->directory);
}

void remove_link(const std::string& name) {
    std::optional<HostFile> target = find_entry(name);
    if (!target)
        return;
    HostEntryFacts facts;
    if (host_entry_facts(target->path, facts) != 0 || !facts.symbolic_link)
        return;
    forget_directory(target->directory);
    int code = host_remove_file(target->path);
    if (code != 0 && code != ENOENT)
        raise_error(host_error_number(code, false), "remove_link");
}

void reset_directory_cache() {
    host_forget_current_directory();
    kept.clear();
    search = Search{};
}

HostFile resolve_file(const std::string& name, const char* where) {
    DosName dos = normalise_path(name, NameUse::open);
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        raise_error(ErrorNumber::path_not_found, where);
    if (dos.file.empty())
        return HostFile{*directory, *directory, HostKind::directory};
    std::optional<Found> found = look_up(*directory, dos.file);
    if (!found)
        return HostFile{join_path(*directory, dos.file), *directory, HostKind::missing};
    return HostFile{join_path(*directory, found->name), *directory, found->kind};
}

DirectoryTrail follow_directories(const DosName& dos) {
    DirectoryTrail trail;
    trail.reached = dos.base;
    if (dos.above_root)
        return trail;
    for (const std::string& component : dos.directories) {
        // The check wants what reading each directory tells: read it whole.
        std::shared_ptr<const Listing> listing = whole_listing(trail.reached);
        if (is_missing_directory(listing->error)) {
            trail.read_error = listing->error;
            return trail;
        }
        std::optional<Found> found =
            has_wildcard(component) ? std::nullopt : look_up(trail.reached, component);
        if (!found || found->kind != HostKind::directory) {
            trail.blocked_by = found ? found->kind : HostKind::missing;
            trail.read_error = listing->error;
            return trail;
        }
        trail.reached = join_path(trail.reached, found->name);
        ++trail.found;
    }
    trail.read_error = whole_listing(trail.reached)->error;
    trail.complete = !is_missing_directory(trail.read_error);
    return trail;
}

void forget_directory(const std::string& host_directory) {
    kept.erase(host_directory);
}

ErrorNumber host_error_number(int code, bool reading) {
    switch (code) {
        case ENOENT:
            return reading ? ErrorNumber::file_not_found : ErrorNumber::path_not_found;
        case ENOTDIR:
            return ErrorNumber::path_not_found;
        case ENOSPC:
        case EDQUOT:
            return ErrorNumber::disk_full;
        case EMFILE:
        case ENFILE:
            return ErrorNumber::too_many_files;
        case EIO:
            return ErrorNumber::device_io_error;
        default:
            return ErrorNumber::path_file_access_error;
    }
}

}  // namespace kelvane
