// fbb-demo (make demo-fbb): a throw-away FBB BBS with kelvane-fbb as mod and
// the example database, a short session of a user printed as it went, and
// then, on a terminal, the BBS kept up for a telnet session by hand until
// Enter is pressed.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "fbb/fbb_instance.h"
#include "loopback.h"

// Runs a scripted user session against a temporary BBS, prints the request log, and then either
// exits or waits for a line on standard input. The Bbs object owns the daemon and its directory,
// so both last exactly as long as the try block. Setup and session failures arrive as BbsError and
// end in exit status 1.
int main() {
    fbb::BbsOptions options;
    options.xfbbd = fbb::find_xfbbd();
    if (options.xfbbd.empty()) {
        std::fprintf(stderr,
                     "fbb-demo: xfbbd is not installed; install Debian's BBS first:\n"
                     "    apt-get install fbb\n");
        return 1;
    }
    options.kelvane = KELVANE_BINARY;
    options.adapter = KELVANE_FBB_BINARY;
    options.examples = KELVANE_EXAMPLES;
    options.users = {"N0CALL", "N2CALL"};
    try {
        std::cout << "Starting a throw-away FBB BBS with kelvane-fbb installed as mod...\n"
                  << std::flush;
        // Blocks until the daemon has been started twice: once to register options.users, then
        // again for normal logins. A call missing from that list would not get the password prompt
        // Session waits for.
        fbb::Bbs bbs(options);
        std::cout << "BBS " << bbs.bbs_call() << " runs in " << bbs.directory() << ", telnet port "
                  << bbs.port() << ".\n\n";
        {
            // The inner scope ends this session, sending B and closing its socket, before the log
            // is read.
            fbb::Session user(bbs, "N0CALL");
            for (const char* typed : {"MOD I", "MOD W RIG*.*", "MOD INDEX RECEIVE",
                                      "MOD READ RIG100.TXT", "MOD NEXT"}) {
                loopback::show("N0CALL> ", typed, user.command(typed));
            }
            loopback::show("N0CALL> ", "SP MOD / READ HT70.TXT / /EX",
                           user.send_message("MOD", "READ HT70.TXT", {"Please send HT70.TXT."}));
            std::string list = user.command("LM");
            loopback::show("N0CALL> ", "LM", list);
            std::size_t at = list.find("MOD: READ HT70.TXT");
            if (at != std::string::npos) {
                // Steps back to the start of the matching line; with no newline before it, npos +
                // 1 wraps to 0, the start of the list. A line beginning "12 P" then yields "12",
                // the text before its first space.
                std::size_t line = list.rfind('\n', at) + 1;
                std::string number = list.substr(line, list.find(' ', line) - line);
                loopback::show("N0CALL> ", "R " + number, user.command("R " + number));
            }
        }
        std::cout << "\nThe request log, " << bbs.spool() << "/REQUEST.LOG:\n";
        std::FILE* log = std::fopen((bbs.spool() + "/REQUEST.LOG").c_str(), "r");
        if (log != nullptr) {
            char line[1024];
            // A line over 1023 bytes arrives in pieces, which join up again because no newline is
            // added.
            while (std::fgets(line, sizeof line, log) != nullptr)
                std::cout << line;
            std::fclose(log);
        }
        // Without a terminal there may be nobody to press Enter, so the wait is skipped.
        if (::isatty(0) != 1) {
            std::cout << "\nThe BBS is stopped. On a terminal, fbb-demo keeps it up for you to "
                         "telnet in.\n";
            return 0;
        }
        std::cout << "\nTry it by hand: telnet 127.0.0.1 " << bbs.port()
                  << "\n  call sign N0CALL or N2CALL, an empty password, then for example\n"
                     "  MOD HELP, MOD READ RIG100.TXT, MOD NEXT, or SP MOD with a request as "
                     "the title; B leaves.\n"
                     "The BBS listens on every address of this machine while it runs; only "
                     "those two calls can log in.\n"
                     "Press Enter to stop the BBS.\n"
                  << std::flush;
        std::string ignored;
        // End of input also ends the wait.
        std::getline(std::cin, ignored);
        std::cout << "Stopping the BBS.\n";
    } catch (const fbb::BbsError& error) {
        std::fprintf(stderr, "fbb-demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
