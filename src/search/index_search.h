// The index search: the lines of the index files that hold a text.
#pragma once

#include <string>

namespace kelvane {

// Writes the body of an INDEX reply to the reply file: every line of the
// database's *.IDX files that holds the pattern (letters in either case),
// grouped under the name of its index file, in directory order; for an empty
// pattern the names of the index files that hold a line that is not empty.
// Stops with the maximum lines once the output reaches max_files, leaving the
// index file open. A failure of the file services goes to the error trap.
void search_indexes(const std::string& pattern);

}  // namespace kelvane
