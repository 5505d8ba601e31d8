// The directory listing. See listing.h.
#include "search/listing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "search/search.h"
#include "services/channels.h"
#include "services/clock.h"
#include "services/content_search.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/file_probe.h"
#include "services/numbers.h"
#include "services/page_buffer.h"
#include "services/text.h"
#include "state/banner.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr std::size_t name_column = 13;
constexpr std::size_t cell_width = 20;
constexpr std::size_t cells_per_line = 4;
constexpr std::size_t line_width = 79;
constexpr std::size_t filter_block = 256 * 1024;

const std::string bad_format = "Sorry, Bad search format, try again";

PageBuffer filter_buffer;

void write_reply_line(std::string_view line) {
    write_line(search_reply_channel, line);
}

// max_files rounded to the nearest whole number, a half to the even one.
std::size_t listing_limit() {
    double rounded = std::nearbyint(static_cast<double>(config.max_files));
    constexpr double most = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    return rounded >= most ? static_cast<std::size_t>(most) : static_cast<std::size_t>(rounded);
}

std::string text_of_request_words() {
    std::string text = upper_case(request.request_words[2]);
    for (int word = 3; word <= 6; ++word) {
        if (!request.request_words[word].empty())
            text = join_text({text, " ", upper_case(request.request_words[word])});
    }
    return text;
}

// True when the content of the file open on the listing's channel, all of
// it but its last byte, holds the text. The file is read in blocks, each
// searched with the end of the one before it in front, so that a text across
// two blocks is found too. Each block is read to a page boundary, like the
// block's place in the file, with whole pages for the end of the block
// before in front of it.
bool file_holds(std::int64_t size, const FoldedNeedle& text) {
    if (size <= 1)
        return false;
    auto left = static_cast<std::uint64_t>(size - 1);
    std::size_t overlap = text.upper.empty() ? 0 : text.upper.size() - 1;
    std::size_t lead = (overlap + page_size - 1) / page_size * page_size;
    char* block = filter_buffer.reserve(lead + filter_block) + lead;
    std::size_t kept = 0;  // the end of the block before, in front of `block`
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, filter_block));
        std::size_t got = read_block(listed_file_channel, block, want);
        if (got == 0)
            break;
        left -= got;
        if (find_folded(std::string_view(block - kept, kept + got), text) != std::string::npos)
            return true;
        std::size_t keep = std::min(overlap, kept + got);
        std::memmove(block - keep, block + got - keep, keep);
        kept = keep;
    }
    return false;
}

std::string listing_entry(const std::string& name, std::int64_t size) {
    std::string entry = name;
    entry.resize(std::max(name_column, name.size()), ' ');
    entry += std::to_string(size);
    return entry;
}

std::string dated() {
    return join_text({" on ", date_text(), " at ", time_text()});
}

// Collects the entries, then writes everything after the confinement test.
void collect_and_list(const std::string& pattern, const std::string& search_text, bool filter) {
    std::size_t limit = listing_limit();
    FoldedNeedle text = fold_needle(search_text);
    std::vector<std::string> table;
    table.reserve(std::min<std::size_t>(limit, 1024));
    for (std::string name = find_first_file(join_text(config.database_dir, pattern)); !name.empty();
         name = find_next_file()) {
        const std::string path = join_text(config.database_dir, name);
        std::int64_t size = 0;
        if (filter) {
            open_file(path, listed_file_channel, OpenMode::binary);
            size = file_size(listed_file_channel);
            bool holds = file_holds(size, text);
            close_file(listed_file_channel);
            if (!holds)
                continue;
        } else {
            // Only the size is wanted: no need to open the file, as long as
            // a file that could not be opened still fails here.
            size = found_file_size(path);
        }
        table.push_back(listing_entry(name, size));
        if (table.size() >= limit)
            break;
    }

    if (table.size() >= limit) {
        write_reply_line(join_text({program_name, " found more files than the sysops maximum of ",
                                    number_text(config.max_files)}));
        write_reply_line(join_text({"Searching for ", pattern, " ", search_text}));
        write_reply_line("Please re-try request using a narrower search criteria ");
    }
    if (table.empty()) {
        write_reply_line(join_text({"No files found that matched ", pattern, " ", search_text}));
        write_reply_line(join_text({"in the database at ", config.site_name, dated()}));
    }
    // Names in a directory are unique, so the name column alone decides.
    std::sort(table.begin(), table.end(),
              [](const std::string& a, const std::string& b) { return compare_text(a, b) < 0; });
    if (!table.empty()) {
        write_reply_line(join_text(
            {"Selected files in the ", program_name, " Database at ", config.site_name, dated()}));
    }
    write_reply_line("");
    std::string cells;
    for (const std::string& entry : table) {
        std::size_t at = cells.size();
        cells.append(entry, 0, cell_width);
        cells.resize(at + cell_width, ' ');
        if (cells.size() == cells_per_line * cell_width) {
            cells.resize(line_width);
            write_reply_line(cells);
            cells.clear();
        }
    }
    if (!cells.empty())
        write_reply_line(cells);
}

}  // namespace

void list_directory(const std::string& pattern, const std::string& search_mode) {
    bool filter = search_mode == "TEXT";
    std::string search_text = filter ? text_of_request_words() : std::string();
    if (pattern.empty()) {
        write_reply_line(
            "The complete directory may not be produced for packet reply as it is too large");
        write_reply_line("Please re-send request using a DOS search command other than *.* ");
        write_reply_line(
            "The * may be used in a search that includes other criteria as in W TS4*.* etc.");
        return;
    }
    if (pattern.find_first_of("\\/:") != std::string::npos ||
        pattern.find("..") != std::string::npos) {
        write_reply_line(bad_format);
        return;
    }
    try {
        collect_and_list(pattern, search_text, filter);
    } catch (const Failure&) {
        // The listing's own trap: the user hears that the search did not
        // work, and the error log is spared. A failure while this line is
        // written goes on to the error trap.
        write_reply_line(bad_format);
    } catch (const std::bad_alloc&) {
        // Memory that runs out while the files are collected is a failure
        // of this step like any other.
        write_reply_line(bad_format);
    }
}

}  // namespace kelvane
