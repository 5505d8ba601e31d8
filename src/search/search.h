// The database search: INDEX over the index files, W over the directory.
#pragma once

#include <string>

namespace kelvane {

// Appends the whole search reply to the reply file, closing lines included:
// the index search for the search mode "INDEX", else the directory listing.
void search_database(const std::string& request_word, std::string& search_mode);

}  // namespace kelvane
