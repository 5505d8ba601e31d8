// The frame that the index search and the directory listing share. See
// search.h.
#include "search/search.h"

#include "search/index_search.h"
#include "search/listing.h"
#include "services/channels.h"
#include "state/banner.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

bool leads_pattern(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '.' || c == '?';
}

}  // namespace

std::string clean_pattern(std::string_view word) {
    std::size_t at = 0;
    while (at < word.size() && !leads_pattern(static_cast<unsigned char>(word[at])))
        ++at;
    return std::string(word.substr(at));
}

void search_database(const std::string& request_word, std::string& search_mode) {
    std::string pattern = clean_pattern(request_word);
    // The run deleted an old reply of this name at its start, so the search
    // output begins the file. A failure to open it is reported with the file
    // named before, not with the reply file.
    open_file(request.reply_file_name, search_reply_channel, OpenMode::append, Naming::keep);
    if (search_mode == "INDEX") {
        search_indexes(pattern);
    } else {
        list_directory(pattern, search_mode);
    }
    // A search stopped at the sysop's maximum, or a listing stopped by a
    // failure, may leave its file open.
    close_file(index_channel);
    close_file(listed_file_channel);
    write_line(search_reply_channel, "");
    write_closing_block(search_reply_channel);
}

}  // namespace kelvane
