// Retrieval of database files, part by part, and the more file.
#pragma once

#include <string>

namespace kelvane {

// Serves the request words with the retrieval word "D" (one part each), "A"
// (every part) or "N" (the pending part of the more file). On return the word
// is "NG" when an N request found nothing pending, which the front end answers
// with its no-more reply.
void retrieve_files(std::string& retrieval_word);

}  // namespace kelvane
