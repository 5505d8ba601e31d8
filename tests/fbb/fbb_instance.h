// A throw-away FBB BBS (Debian's xfbbd) in a temporary directory, with
// kelvane-fbb installed as "mod" in its server and PG directories and the
// example database in the spool directory, and telnet sessions of users
// logged in to it. For the test against the real BBS and the demonstration.
//
// Every wait is bounded; the daemon is stopped by its process id when the
// instance goes (and killed by the kernel should this process die first).
#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fbb {

// Thrown when the BBS cannot be laid out, started or talked to.
struct BbsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The installed daemon's path, or empty when it is not installed. The
// variable FBB_TEST_XFBBD names another (or, naming nothing, none).
std::string find_xfbbd();

// Puts this process into a network namespace of its own with the loopback
// interface up, so that the BBS listens where nothing else can reach it.
// False where that is not allowed (not root); the host's network is used then.
bool enter_own_network();

// A TCP port on 127.0.0.1 that is free just now.
int free_port();

struct BbsOptions {
    std::string xfbbd;
    std::string kelvane;             // the built kelvane
    std::string adapter;             // the built kelvane-fbb, installed as mod
    std::string examples;            // the example database: KELVANE.CFG, DB, SUPPORT
    std::vector<std::string> users;  // calls registered at start
    std::map<std::string, std::string> database_extra;  // more files for DB/
    int time_limit = 10;                                // kelvane-fbb's time_limit
};

class Bbs {
  public:
    // Lays the instance out, initialises it (xfbbd -i), registers the users
    // and starts the daemon. Throws BbsError.
    explicit Bbs(const BbsOptions& options);
    // Stops the daemon and removes the directory.
    ~Bbs();
    Bbs(const Bbs&) = delete;
    Bbs& operator=(const Bbs&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& directory() const { return dir_; }
    const std::string& spool() const { return spool_; }
    const std::string& bbs_call() const { return call_; }
    // What the daemon wrote to its standard output and error so far (the
    // start of it), for a failure's report.
    std::string daemon_output() const;
    // Keeps the directory when the instance goes.
    void keep() { keep_ = true; }
    // Stops the daemon (SIGTERM, then SIGKILL) and waits for it.
    void stop();

  private:
    void lay_out(bool read_only_port);
    void lay_out_files();
    void initialise();
    void start_daemon();
    void wait_for_port();
    void halt(std::chrono::milliseconds grace);

    BbsOptions options_;
    std::string dir_, spool_, call_ = "N0BBS";
    int port_ = 0;
    int pid_ = -1;
    int output_fd_ = -1;
    bool keep_ = false;
    struct Drain;
    Drain* drain_ = nullptr;
};

// A user logged in over telnet.
class Session {
  public:
    // Connects and logs in (a registered call, empty password). Throws BbsError.
    Session(const Bbs& bbs, const std::string& call);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends a command line and gives what the BBS sent back up to its next
    // prompt, without the prompt.
    std::string command(const std::string& line);
    // Sends a private message (SP) with a title and text lines.
    std::string send_message(const std::string& to, const std::string& title,
                             const std::vector<std::string>& text);
    // Everything received so far, for a failure's report.
    const std::string& transcript() const { return transcript_; }

  private:
    void send(const std::string& line);
    std::string read_until(const std::string& marker);
    std::string read_prompt();

    int fd_ = -1;
    std::string pending_;
    std::string transcript_;
};

// Bytes with CR, LF and control bytes shown, for failure messages.
std::string printable(const std::string& bytes);

}  // namespace fbb
