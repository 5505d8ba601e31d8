// How kelvane-fbb was called. See invocation.h.
#include "adapter/invocation.h"

#include "adapter/line_mode.h"

namespace kelvane {

namespace {

// Sorts the argument list, given without the program's name, into one Invocation that says which
// mode to run and with what. parse_invocation looks at the first argument and the number of
// arguments, and hands the modes that have options to line_mode_call or hook_call. Wrong input is
// not reported here: it comes back as an Invocation of kind usage with the problem in words, for
// the caller to act on.
bool is_number(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

Invocation usage(const std::string& problem) {
    Invocation call;
    call.kind = CallKind::usage;
    call.problem = problem;
    return call;
}

// Takes options first, then the call, then the words. From --lines --once --line-end crlf N0CALL
// READ "" the index goes 1, 2, 4; the call is N0CALL and the only word is READ.
Invocation line_mode_call(const std::vector<std::string>& arguments) {
    Invocation call;
    call.kind = CallKind::lines;
    std::size_t at = 1;
    // The first argument that does not begin with "--" ends the options, so words after the call
    // may begin with "--" and are passed on as typed.
    while (at < arguments.size() && arguments[at].rfind("--", 0) == 0) {
        const std::string& option = arguments[at];
        std::string name;
        if (option == "--once") {
            call.once = true;
            at += 1;
            continue;
        }
        // "--line-end=" is 11 characters long, so "--line-end=lf" leaves "lf". The form with a
        // space needs a following argument; as the last one it is refused as an unknown option.
        if (option.rfind("--line-end=", 0) == 0) {
            name = option.substr(11);
            at += 1;
        } else if (option == "--line-end" && at + 1 < arguments.size()) {
            name = arguments[at + 1];
            at += 2;
        } else {
            return usage("unknown option " + option);
        }
        call.line_end = line_end_named(name);
        // An empty result from line_end_named is taken to mean that the name is not known.
        if (call.line_end.empty())
            return usage("--line-end takes cr, lf or crlf, not " + name);
    }
    if (at >= arguments.size())
        return usage("--lines takes a call sign");
    call.call = arguments[at];
    // A node program fills in every word it was told to pass (%1 ... %9),
    // those the user did not type as empty ones.
    for (std::size_t word = at + 1; word < arguments.size(); ++word) {
        if (!arguments[word].empty())
            call.words.push_back(arguments[word]);
    }
    return call;
}

// --hook-fbb and --unhook-fbb with their options.
Invocation hook_call(const std::vector<std::string>& arguments) {
    Invocation call;
    // The last case needs no test, because parse_invocation calls this only for the three options
    // --hook-fbb, --unhook-fbb and --check.
    call.kind = arguments[0] == "--hook-fbb"     ? CallKind::hook
                : arguments[0] == "--unhook-fbb" ? CallKind::unhook
                                                 : CallKind::check;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string& option = arguments[at];
        // An empty file name is refused in both spellings, since an empty fbb_conf means "not
        // given" to the hook and would silently select another file. When the option is repeated,
        // the last one counts.
        if (option.rfind("--fbb-conf=", 0) == 0 && option.size() > 11) {
            call.fbb_conf = option.substr(11);
        } else if (option == "--fbb-conf" && at + 1 < arguments.size() &&
                   !arguments[at + 1].empty()) {
            call.fbb_conf = arguments[++at];
        } else if (option == "--package-removal" && call.kind == CallKind::unhook) {
            // With --hook-fbb or --check this option falls through to the usage error.
            call.package_removal = true;
        } else {
            return usage("unknown option " + option + " for " + arguments[0]);
        }
    }
    return call;
}

}  // namespace

Invocation parse_invocation(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return usage("no arguments");
    const std::string& first = arguments[0];
    // The fields are filled by position, so these two lines depend on the order of the members of
    // Invocation. With further arguments --help and --version do not match here.
    if (arguments.size() == 1 && first == "--help")
        return Invocation{CallKind::help, {}, {}, {}, "\r", {}, false, {}, false};
    if (arguments.size() == 1 && first == "--version")
        return Invocation{CallKind::version, {}, {}, {}, "\r", {}, false, {}, false};
    if (first == "--lines")
        return line_mode_call(arguments);
    if (first == "--hook-fbb" || first == "--unhook-fbb" || first == "--check")
        return hook_call(arguments);
    // A single argument is a request file unless it is empty or begins with "-", which leaves a
    // mistyped option to the usage error below.
    if (arguments.size() == 1 && !first.empty() && first[0] != '-') {
        Invocation call;
        call.kind = CallKind::message;
        call.request_file = first;
        return call;
    }
    // Three numbers after the call mark a PG call: N0CALL 0 0 12 READ RIG100.TXT gives the call
    // N0CALL and the words READ and RIG100.TXT. With exactly four arguments the words are empty.
    // The size test comes first, as it guards the indexes.
    if (arguments.size() >= 4 && is_number(arguments[1]) && is_number(arguments[2]) &&
        is_number(arguments[3])) {
        Invocation call;
        call.kind = CallKind::pg;
        call.call = first;
        call.words.assign(arguments.begin() + 4, arguments.end());
        return call;
    }
    return usage("these arguments are neither a request file nor a PG call");
}

// is_adapter_copy in fbb_hook.cpp recognises a copy of the program by the sentence beginning
// "Serves the users", so take care when rewording it.
std::string usage_text() {
    return "Usage: kelvane-fbb REQUEST-FILE\n"
           "       kelvane-fbb CALL LEVEL FLAGS RECORD [WORDS...]\n"
           "       kelvane-fbb --lines [--once] [--line-end=cr|lf|crlf] CALL [WORDS...]\n"
           "       kelvane-fbb --hook-fbb [--fbb-conf FILE]\n"
           "       kelvane-fbb --unhook-fbb [--fbb-conf FILE]\n"
           "       kelvane-fbb --check [--fbb-conf FILE]\n"
           "       kelvane-fbb --help | --version\n"
           "\n"
           "Serves the users of an FBB BBS from the modifications database through\n"
           "kelvane. Installed as \"mod\" in the BBS's server directory it answers a\n"
           "private message to MOD with a message; installed as \"mod\" in its PG\n"
           "directory it answers MOD READ RIG100.TXT typed at the BBS prompt; with\n"
           "--lines it answers the WORDS, then each line typed on standard input (for\n"
           "node programs); --once ends after the WORDS' reply.\n"
           "--hook-fbb puts it into the BBS (the server line in fbb.conf, mod in the\n"
           "server and PG directories as links to this program); --unhook-fbb takes\n"
           "it out again. --check tries the whole set-up as a user would meet it.\n"
           "\n"
           "Settings: /etc/kelvane-fbb.conf, or the file named by KELVANE_FBB_CONF.\n"
           "See kelvane-fbb(1).\n";
}

}  // namespace kelvane
