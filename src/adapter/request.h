// From what the BBS hands over to the command tail of kelvane: the request
// file of a message to MOD, the words of a PG call or a typed line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A private message to MOD as the BBS writes it into the request file:
//     SP MOD < N0CALL
//     READ RIG100.TXT                      the title
//     R:261224/0300Z @:N9BBS.#XX.EU ...    routing lines of a forwarded one
//     text lines
//     /EX
struct MessageRequest {
    std::string from;               // the sender as the header names it
    std::string title;              // without its line end, blanks around it removed
    std::string home;               // the BBS in the sender's address (N2CALL@N9BBS):
                                    // empty for a message of a local user
    std::string origin;             // where a forwarded message was first sent from
                                    // (the @: of its last routing line, or the @ of
                                    // the sender); empty for a local one
    std::vector<std::string> text;  // the lines after the routing lines,
                                    // without line ends (a CR before the LF
                                    // dropped), up to /EX in any case
};

// Reads a request file; nothing when its first line is not a message header
// ("S", a type letter or none, the addressee, "<", the sender). Routing lines
// (R:) are taken as such only in a message that arrived forwarded, whose
// sender carries @BBS; a local user's R: lines are text like any other, so
// that nobody sends a reply to a BBS of their choosing.
std::optional<MessageRequest> parse_request_file(std::string_view bytes);

// What the sender asks for: the title, or the first text line that is not
// blank when the title is blank or MOD alone.
std::string request_text(const MessageRequest& message);

// True for 1 to 8 letters and digits: a call without its SSID.
bool is_call_sign(std::string_view text);

// True for a line that starts with /EX in either case, which ends a message
// of the BBS wherever it stands.
bool starts_with_end_mark(std::string_view line);

// The reply base name for a call: upper-cased, an SSID (-0 to -15) dropped;
// empty when what is left is not 1 to 8 letters and digits (so the name
// can never leave the spool directory or pass for anything but a call).
std::string caller_base(std::string_view call);

// The reply base name of a caller at another BBS (`home`, the address after
// the @): "_" and seven letters and digits drawn from the call and that
// BBS's call, the same for each request of that caller, and never one of a
// local caller (a call sign holds no "_"), so that a forwarded request never
// moves a local caller's pending part.
std::string forwarded_base(std::string_view call, std::string_view home);

// The reply base name for a message: the sender's caller_base, or the
// forwarded_base of a sender at a BBS other than `bbs_call`. Empty when the
// sender is no call sign.
std::string message_base(const MessageRequest& message, std::string_view bbs_call);

// A request as kelvane takes it.
struct KelvaneRequest {
    std::string command;             // "?" when nothing was asked
    std::vector<std::string> words;  // up to seven
};

// The words of a request: split at blanks and control bytes, a to z
// upper-cased, a leading word MOD dropped, then the command word and up to
// seven words; the rest is dropped.
KelvaneRequest parse_request(std::string_view text);

// Words that arrive one by one (a PG call) as one line, joined by blanks.
std::string joined_words(const std::vector<std::string>& words);

// The request on one line: "READ RIG100.TXT".
std::string request_line(const KelvaneRequest& request);

// The arguments of kelvane for a caller's request: "@N0CALL", "<N0CALL>",
// "*READ", then the words. They are passed as they are, never through a
// shell; the base name comes first so that no word can stand in for it.
std::vector<std::string> kelvane_arguments(const std::string& base, const KelvaneRequest& request);

}  // namespace kelvane
