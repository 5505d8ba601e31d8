// A throw-away node (Debian's uronode) with kelvane-fbb as its external
// command MOD in line mode, the example database in a spool directory of the
// unprivileged user the command runs as, and telnet users on the loopback.
// For the test against the real node and the demonstration.
//
// uronode reads fixed paths (/etc/ax25, /var/lib/ax25/node) and will not
// start without an AX.25 port, so the process first moves into network,
// mount and IPC namespaces of its own, where a TAP device of link type AX.25
// stands in for the port and scratch directories are mounted over those
// paths; the system's own files are never touched. Every wait is bounded,
// and what the instance started is killed when it goes.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace node {

// Thrown when the node cannot be laid out, started or talked to.
struct NodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The installed node program's path, or empty when it is not installed. The
// variable NODE_TEST_URONODE names another (or, naming nothing, none).
std::string find_uronode();

// Moves this process into network, mount and IPC namespaces of its own (the
// mounts private), brings the loopback up and makes the AX.25 port ax0.
// Orphans of what it starts become its children, to be found and killed.
// Empty when done; else why it cannot be done here (not root, no TUN
// device), for the message of a skipped test. Call it before any thread.
std::string enter_node_namespaces();

struct NodeOptions {
    std::string uronode;
    std::string kelvane;   // the built kelvane
    std::string adapter;   // the built kelvane-fbb
    std::string examples;  // the example database: KELVANE.CFG, DB, SUPPORT
    std::map<std::string, std::string> database_extra;  // more files for DB/
    // Requests whose words hold one of these names take this many seconds
    // before kelvane starts (a slow request).
    std::vector<std::string> slow_names;
    int slow_seconds = 3;
    // Requests whose words hold this name get a kelvane that fails, saying
    // why on its screen, as a damaged installation would.
    std::string failing_name;
    int time_limit = 20;  // kelvane-fbb's time_limit
    // What follows the adapter's path on the ExtCmd line of MOD.
    std::string mod_arguments = "--lines --once --line-end=lf %S %1 %2 %3 %4 %5 %6 %7 %8 %9";
};

class Node {
  public:
    // Lays the instance out and mounts its files over the node's paths.
    explicit Node(const NodeOptions& options);
    // Hangs every user up, kills what is left and removes the directory.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& directory() const { return dir_; }
    const std::string& spool() const { return spool_; }
    const std::string& host_name() const { return host_; }
    // Connects a user, as inetd would: uronode on the accepted connection as
    // descriptors 0 to 2. The connected end is returned; `pid` is uronode's.
    int connect_user(int& pid);
    // The processes still running that this instance's programs are, or that
    // run in its spool directory (kelvane and what a wrapper started).
    std::vector<int> programs_running() const;
    // Those of them that run in the spool directory: requests being served.
    std::vector<int> requests_running() const;
    // Keeps the directory when the instance goes.
    void keep() { keep_ = true; }

  private:
    void lay_out();
    void mount_over();

    NodeOptions options_;
    std::string dir_, spool_, host_ = "node.test";
    int listener_ = -1;
    std::vector<std::string> mounted_;
    bool keep_ = false;
};

// A user connected over telnet and logged in at the node's prompt.
class NodeUser {
  public:
    // Connects and logs in with `call`. Throws NodeError.
    NodeUser(Node& node, const std::string& call);
    // Hangs up and waits a little for uronode to end (then kills it).
    ~NodeUser();
    NodeUser(const NodeUser&) = delete;
    NodeUser& operator=(const NodeUser&) = delete;

    // Sends a line as a telnet client does (ended by CR LF).
    void send(const std::string& line);
    // Sends bytes as they are.
    void send_bytes(const std::string& bytes);
    // What the node sent up to and including `marker`. Throws NodeError
    // when it does not come within the step limit.
    std::string until(const std::string& marker);
    // The next `count` bytes the node sends (fewer when the step limit
    // passes first or the connection ends).
    std::string bytes(std::size_t count);
    // What arrives within `milliseconds` (nothing expected).
    std::string quiet(int milliseconds);
    // Sends a command at the node's prompt and gives what came back up to
    // the next prompt, without the prompt.
    std::string command(const std::string& line);
    // Closes the connection at once, as a user who drops the link.
    void hang_up();
    int pid() const { return pid_; }
    // Everything received so far, for a failure's report.
    const std::string& transcript() const { return transcript_; }

  private:
    bool receive(int wait_ms);

    std::string prompt_;
    int fd_ = -1;
    int pid_ = -1;
    std::string pending_, transcript_;
    int telnet_state_ = 0;  // where the stripping of telnet commands stands
};

// The text uronode prints before an external command's output, and after it.
inline const std::string executing =
    "Executing command. Escape is disabled until command is done. \r\n";
inline const std::string command_end = "End of command.\r";

}  // namespace node
