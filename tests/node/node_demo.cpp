// node-demo (make demo-node): a throw-away uronode with kelvane-fbb as its
// external command MOD and the example database, and a short session of a
// telnet user printed as it went: MOD alone opens a session of requests,
// MOD with words serves them and returns to the node's prompt. It needs
// root (namespaces of its own) and Debian's uronode.
#include <cstdio>
#include <iostream>
#include <string>

#include "loopback.h"
#include "node/node_instance.h"

int main() {
    node::NodeOptions options;
    options.uronode = node::find_uronode();
    if (options.uronode.empty()) {
        std::fprintf(stderr,
                     "node-demo: uronode is not installed; install Debian's node first:\n"
                     "    apt-get install uronode\n");
        return 1;
    }
    std::string why = node::enter_node_namespaces();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "node-demo: the node needs namespaces of its own (%s); run it as root\n",
                     why.c_str());
        return 1;
    }
    options.kelvane = KELVANE_BINARY;
    options.adapter = KELVANE_FBB_BINARY;
    options.examples = KELVANE_EXAMPLES;
    try {
        std::cout << "Starting a throw-away uronode with kelvane-fbb as its command MOD...\n"
                  << std::flush;
        node::Node instance(options);
        std::cout << "The node's files are in " << instance.directory()
                  << "; a telnet user N0CALL logs in.\n\n";
        node::NodeUser user(instance, "N0CALL");
        // The reply to a typed line ends where nothing more comes for a while.
        auto typed = [&](const std::string& line) {
            user.send(line);
            loopback::show("N0CALL> ", line, user.quiet(700));
        };
        typed("MOD");
        for (const char* line : {"I", "W RIG*.*", "INDEX RECEIVE", "READ RIG100.TXT", "NEXT"})
            typed(line);
        loopback::show("N0CALL> ", "BYE", user.command("BYE"));
        // The words typed after MOD at the node's prompt: one request, then
        // back to the prompt.
        loopback::show("N0CALL> ", "MOD READ HT70.TXT", user.command("MOD READ HT70.TXT"));
        std::cout << "\nThe request log, " << instance.spool() << "/REQUEST.LOG:\n";
        std::FILE* log = std::fopen((instance.spool() + "/REQUEST.LOG").c_str(), "r");
        if (log != nullptr) {
            char line[1024];
            while (std::fgets(line, sizeof line, log) != nullptr)
                std::cout << line;
            std::fclose(log);
        }
    } catch (const node::NodeError& error) {
        std::fprintf(stderr, "node-demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
