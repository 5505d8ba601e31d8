// How kelvane-fbb was called. The one program is installed as "mod" both as
// a server of the BBS and as a PG program, and runs under node programs in
// line mode; the arguments tell the calls apart.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

enum class CallKind {
    help,     // --help
    version,  // --version
    message,  // one argument: the request file of a message to MOD
    pg,       // CALL-SSID LEVEL FLAGS RECORD [WORDS...]: a PG call
    lines,    // --lines [--once] [--line-end=cr|lf|crlf] CALL [WORDS...]
    hook,     // --hook-fbb [--fbb-conf FILE]
    unhook,   // --unhook-fbb [--fbb-conf FILE] [--package-removal]
    check,    // --check [--fbb-conf FILE]
    usage,    // anything else
};

struct Invocation {
    CallKind kind = CallKind::usage;
    std::string request_file;        // message
    std::string call;                // pg, lines: the caller as given
    std::vector<std::string> words;  // pg, lines: the words the user typed after MOD
    std::string line_end = "\r";     // lines
    std::string problem;             // usage: what is wrong
    bool once = false;               // lines: back to the node after the words' reply
    std::string fbb_conf;            // hook, unhook, check: --fbb-conf FILE
    bool package_removal = false;    // unhook: --package-removal
};

// Tells the call apart by its arguments (argv[1] onwards).
Invocation parse_invocation(const std::vector<std::string>& arguments);

// The text of --help.
std::string usage_text();

}  // namespace kelvane
