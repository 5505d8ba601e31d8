// The directory search, deleting by pattern and whole-file replacement. See
// directory.h.
//
// Each host directory is read once and kept as a table of its entries sorted
// by upper-case name, so that looking a name up is a binary search and a long
// listing followed by opening each file it names never rereads a directory.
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

struct Entry {
    std::string upper;  // the host name with a-z upper-cased
    std::string name;   // the host name
    HostKind kind;
    bool visible;  // seen by the directory search
};

struct Listing {
    int error = 0;               // reading the directory failed: no entries
    std::vector<Entry> entries;  // by upper, then by host name
};

std::unordered_map<std::string, std::shared_ptr<const Listing>> listings;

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

std::shared_ptr<const Listing> listing_of(const std::string& directory) {
    auto kept = listings.find(directory);
    if (kept != listings.end())
        return kept->second;
    auto listing = std::make_shared<Listing>();
    std::vector<HostEntry> host_entries;
    listing->error = host_read_directory(directory, host_entries);
    if (listing->error == 0) {
        std::vector<Entry> unsorted;
        unsorted.reserve(host_entries.size());
        for (HostEntry& entry : host_entries) {
            unsorted.push_back({upper_case(entry.name), std::move(entry.name), entry.kind, false});
        }
        // A database directory holds tens of thousands of entries: sorting
        // their places moves a few bytes where an entry would move a hundred.
        // The first eight bytes of a name, read as one number, mostly decide.
        struct Place {
            std::uint64_t lead;
            std::uint32_t at;
        };
        std::vector<Place> order(unsorted.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::uint64_t lead = 0;
            const std::string& upper = unsorted[i].upper;
            for (std::size_t k = 0; k < 8; ++k) {
                lead = lead << 8 | (k < upper.size() ? static_cast<unsigned char>(upper[k]) : 0u);
            }
            order[i] = {lead, static_cast<std::uint32_t>(i)};
        }
        std::sort(order.begin(), order.end(), [&unsorted](const Place& a, const Place& b) {
            if (a.lead != b.lead)
                return a.lead < b.lead;
            int upper = unsorted[a.at].upper.compare(unsorted[b.at].upper);
            return upper != 0 ? upper < 0 : unsorted[a.at].name < unsorted[b.at].name;
        });
        // The entries are put in order where they stand, one cycle of the
        // permutation at a time, so that no second table is needed.
        std::vector<Entry>& entries = listing->entries;
        entries = std::move(unsorted);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i].at == i)
                continue;
            Entry moving = std::move(entries[i]);
            std::size_t to = i;
            while (order[to].at != i) {
                std::size_t from = order[to].at;
                entries[to] = std::move(entries[from]);
                order[to].at = static_cast<std::uint32_t>(to);
                to = from;
            }
            entries[to] = std::move(moving);
            order[to].at = static_cast<std::uint32_t>(to);
        }
        // Of several host names with one upper-case name, the least is the
        // one that counts.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool first = i == 0 || entries[i - 1].upper != entries[i].upper;
            entries[i].visible =
                first && entries[i].kind == HostKind::regular && is_dos_name(entries[i].upper);
        }
    }
    listings.emplace(directory, listing);
    return listing;
}

std::size_t first_at_or_after(const Listing& listing, std::string_view upper) {
    auto at = std::lower_bound(
        listing.entries.begin(), listing.entries.end(), upper,
        [](const Entry& entry, std::string_view sought) { return entry.upper < sought; });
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
std::optional<Found> look_up(const std::string& directory, const Listing& listing,
                             const std::string& component) {
    if (listing.error != 0) {
        // A directory that cannot be read may still let a known name through.
        HostKind kind = HostKind::missing;
        if (host_file_kind(join_path(directory, component), kind) != 0 ||
            kind == HostKind::missing) {
            return std::nullopt;
        }
        return Found{component, kind};
    }
    std::size_t at = first_at_or_after(listing, component);
    if (at == listing.entries.size() || listing.entries[at].upper != component) {
        return std::nullopt;
    }
    return Found{listing.entries[at].name, listing.entries[at].kind};
}

// The host directory a name's file lies in; none when a directory on the way
// does not exist (or, in a pattern, holds a wildcard).
std::optional<std::string> resolve_directory(const DosName& dos) {
    if (dos.above_root)
        return std::nullopt;
    std::string directory = dos.base;
    for (const std::string& component : dos.directories) {
        std::shared_ptr<const Listing> listing = listing_of(directory);
        if (is_missing_directory(listing->error) || has_wildcard(component))
            return std::nullopt;
        std::optional<Found> found = look_up(directory, *listing, component);
        if (!found || found->kind != HostKind::directory)
            return std::nullopt;
        directory = join_path(directory, found->name);
    }
    if (is_missing_directory(listing_of(directory)->error))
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
    for (; at < entries.size() && entries[at].upper.starts_with(prefix); ++at) {
        if (entries[at].visible && wildcard_match(pattern, entries[at].upper))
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
    return search.listing->entries[at].upper;
}

}  // namespace

std::string find_first_file(const std::string& pattern) {
    search = Search{};
    DosName dos = normalise_path(pattern, NameUse::search);
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        return {};
    search.listing = listing_of(*directory);
    search.directory = *directory;
    search.prefix = literal_prefix(dos.file);
    search.pattern = std::move(dos.file);
    return advance_search();
}

std::string found_file_path() {
    if (!search.listing || search.next == 0)
        return {};
    return join_path(search.directory, search.listing->entries[search.next - 1].name);
}

std::string find_next_file() {
    if (!search.listing)
        raise_error(ErrorNumber::illegal_function_call, "find_next_file");
    return advance_search();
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
        std::shared_ptr<const Listing> listing = listing_of(*directory);
        std::string prefix = literal_prefix(dos.file);
        for (std::size_t at = next_match(*listing, dos.file, prefix, 0);
             at < listing->entries.size(); at = next_match(*listing, dos.file, prefix, at + 1)) {
            paths.push_back(join_path(*directory, listing->entries[at].name));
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

// The entry that a name finds in its directory, without raising for a
// directory that does not exist; none then, or for a pattern.
std::optional<HostFile> find_entry(const std::string& name) {
    DosName dos = normalise_path(name, NameUse::remove);
    if (dos.file.empty() || has_wildcard(dos.file))
        return std::nullopt;
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        return std::nullopt;
    std::optional<Found> found = look_up(*directory, *listing_of(*directory), dos.file);
    if (!found)
        return HostFile{join_path(*directory, dos.file), *directory, HostKind::missing};
    return HostFile{join_path(*directory, found->name), *directory, found->kind};
}

}  // namespace

void replace_file(const std::string& name, std::string_view content) {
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
    const std::string stem = join_path(target.directory, temporary_stem(target.path));
    std::string temporary;
    int fd = -1;
    int code = EEXIST;
    for (int attempt = 0; attempt < 8 && code == EEXIST; ++attempt) {
        temporary = stem + host_random_text(temporary_suffix_length);
        code = host_create_temporary(temporary, fd);
    }
    if (code != 0)
        raise_error(host_error_number(code, false), "replace_file");
    forget_directory(target.directory);
    code = host_write(fd, content);
    int closed = host_close(fd);
    if (code == 0)
        code = closed;
    if (code == 0)
        code = host_rename(temporary, target.path);
    if (code != 0)
        host_remove_file(temporary);
    host_end_temporary();
    if (code != 0)
        raise_error(host_error_number(code, false), "replace_file");
}

void remove_stale_replacements(const std::string& name) {
    std::optional<HostFile> target = find_entry(name);
    if (!target)
        return;
    const std::string stem = upper_case(temporary_stem(target->path));
    std::shared_ptr<const Listing> listing = listing_of(target->directory);
    bool removed = false;
    for (std::size_t at = first_at_or_after(*listing, stem);
         at < listing->entries.size() && listing->entries[at].upper.starts_with(stem); ++at) {
        const Entry& entry = listing->entries[at];
        std::string_view suffix = std::string_view(entry.upper).substr(stem.size());
        if (suffix.empty() ||
            suffix.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
            continue;
        }
        std::string path = join_path(target->directory, entry.name);
        std::int64_t age = 0;
        if (host_entry_age(path, age) == 0 && age > stale_seconds)
            removed = host_remove_file(path) == 0 || removed;
    }
    if (removed)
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
    listings.clear();
    search = Search{};
}

HostFile resolve_file(const std::string& name, const char* where) {
    DosName dos = normalise_path(name, NameUse::open);
    std::optional<std::string> directory = resolve_directory(dos);
    if (!directory)
        raise_error(ErrorNumber::path_not_found, where);
    if (dos.file.empty())
        return HostFile{*directory, *directory, HostKind::directory};
    std::optional<Found> found = look_up(*directory, *listing_of(*directory), dos.file);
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
        std::shared_ptr<const Listing> listing = listing_of(trail.reached);
        if (is_missing_directory(listing->error)) {
            trail.read_error = listing->error;
            return trail;
        }
        std::optional<Found> found =
            has_wildcard(component) ? std::nullopt : look_up(trail.reached, *listing, component);
        if (!found || found->kind != HostKind::directory) {
            trail.blocked_by = found ? found->kind : HostKind::missing;
            trail.read_error = listing->error;
            return trail;
        }
        trail.reached = join_path(trail.reached, found->name);
        ++trail.found;
    }
    trail.read_error = listing_of(trail.reached)->error;
    trail.complete = !is_missing_directory(trail.read_error);
    return trail;
}

void forget_directory(const std::string& host_directory) {
    listings.erase(host_directory);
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
