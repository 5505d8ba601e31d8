// The index search. See index_search.h.
//
// Each index file is opened on its channel as line reading would open it,
// then read in large blocks that the line scan searches whole; the lines it
// reports are those that reading the file line by line would have matched,
// and a line too long for line reading fails the search at the same place.
#include "search/index_search.h"

#include "search/line_scan.h"
#include "search/search.h"
#include "services/channels.h"
#include "services/clock.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/text.h"
#include "state/configuration.h"

namespace kelvane {

namespace {

void write_reply_line(std::string_view line) {
    write_line(search_reply_channel, line);
}

std::string searched_at() {
    return join_text({"A search of the database indexes at ", config.site_name, " on ", date_text(),
                      " at ", time_text()});
}

}  // namespace

void search_indexes(const std::string& pattern) {
    // The heading counts once, each index heading once, each line once.
    long output_count = 0;
    for (std::string name = find_first_file(join_text(config.database_dir, "*.IDX")); !name.empty();
         name = find_next_file()) {
        bool index_headed = false;
        open_file(join_text(config.database_dir, name), index_channel, OpenMode::input);
        // For an empty pattern only the first line that is not empty counts:
        // the later ones would find the headings written and the count as it
        // was.
        start_line_scan(pattern, pattern.empty());
        while (!scan_ended()) {
            std::size_t room = 0;
            char* space = line_scan_room(room);
            scan_bytes(read_block(index_channel, space, room));
            for (std::string_view line : scanned_lines()) {
                if (output_count == 0) {
                    write_reply_line(searched_at());
                    write_reply_line(
                        pattern.empty()
                            ? std::string("Found the folowing indexes available")
                            : join_text({"Found the following ones contained { ", pattern, " } "}));
                    ++output_count;
                }
                if (!index_headed) {
                    index_headed = true;
                    write_reply_line("");
                    write_reply_line(join_text("Index ", name));
                    ++output_count;
                }
                if (static_cast<double>(output_count) >= static_cast<double>(config.max_files)) {
                    write_reply_line("");
                    write_reply_line(
                        "The maximum filesize set by the sysop  has been reached,  more files are");
                    write_reply_line(
                        "probably available if you narrow the search criteria in the next request");
                    write_reply_line("");
                    return;
                }
                if (!pattern.empty()) {
                    write_reply_line(line);
                    ++output_count;
                }
            }
            if (scan_met_long_line())
                raise_error(ErrorNumber::illegal_function_call, "read_line");
        }
        close_file(index_channel);
    }
    if (output_count == 0) {
        write_reply_line(searched_at());
        write_reply_line(join_text("found nothing matching your search criteria of ", pattern));
    }
}

}  // namespace kelvane
