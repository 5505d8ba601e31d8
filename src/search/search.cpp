// Placeholder until the search is built: the caller gets the what reply.
#include "search/search.h"

#include "front/dispatch.h"

namespace kelvane {
void search_database(const std::string&, std::string&) { write_what_reply(); }
}  // namespace kelvane
