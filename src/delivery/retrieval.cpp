// Placeholder until retrieval is built: the caller gets the what reply.
#include "delivery/retrieval.h"

#include "front/dispatch.h"

namespace kelvane {
void retrieve_files(std::string&) { write_what_reply(); }
}  // namespace kelvane
