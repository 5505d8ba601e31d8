// The database search: INDEX over the index files, W over the directory.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The channels of a search: the reply file is appended to on 2, an index
// file is read on 3 and each file of a listing is examined on 4.
inline constexpr int search_reply_channel = 2;
inline constexpr int index_channel = 3;
inline constexpr int listed_file_channel = 4;

// Appends the whole search reply to the reply file, closing lines included:
// the index search for the search mode "INDEX", else the directory listing.
void search_database(const std::string& request_word, std::string& search_mode);

// The search pattern of a request word: the leading characters removed up to
// the first digit, capital letter, point or question mark, which stays with
// everything after it; empty when the word holds none of these.
std::string clean_pattern(std::string_view word);

}  // namespace kelvane
