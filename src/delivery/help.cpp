// Placeholder until the help reply is built: the caller gets the what reply.
#include "delivery/help.h"

#include "front/dispatch.h"

namespace kelvane {
void send_help() { write_what_reply(); }
void append_trail(int) {}
}  // namespace kelvane
