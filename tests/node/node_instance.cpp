// A throw-away node and its telnet users. See node_instance.h.
#include "node/node_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "loopback.h"
#include "scratch.h"

namespace node {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long any one step may take before the node counts as stuck.
constexpr int step_limit_ms = 15000;
// The user the external command runs as, who owns the spool directory.
const char* const command_user = "nobody";

// Reads errno at the moment of the call, so it belongs right after the system call that failed; a
// later call that fails would change the reason reported.
std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void write_file(const fs::path& path, const std::string& bytes) {
    scratch::put(path, bytes);
    // Reading the file back turns a write that failed or fell short, as on a full disk, into an
    // error here rather than a puzzling failure of the node later.
    if (scratch::contents(path) != bytes)
        throw NodeError("cannot write " + path.string());
}

bool set_up(int socket_fd, const char* name) {
    ifreq request{};
    // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays ended
    // by a zero byte even when it is cut.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(socket_fd, SIOCGIFFLAGS, &request) != 0)
        return false;
    // SIOCSIFFLAGS replaces the whole set of flags, so the present ones are read first and the two
    // new ones added to them.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    return ::ioctl(socket_fd, SIOCSIFFLAGS, &request) == 0;
}

// The port: a TAP device, its link type AX.25. The kernel gives it an empty
// address, which the axports line "ax0 -0 ..." matches. It lasts as long as
// its descriptor, which is kept open for the life of the process.
std::string make_port() {
    int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return failed("no TUN device (/dev/net/tun)");
    ifreq request{};
    std::strncpy(request.ifr_name, "ax0", IFNAMSIZ - 1);
    // IFF_NO_PI leaves out the packet information header that would otherwise stand before each
    // frame.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (::ioctl(tun, TUNSETIFF, &request) != 0)
        return failed("TUNSETIFF");
    // The kernel refuses to change the link type of an interface that is up, so this comes before
    // ax0 is brought up below.
    if (::ioctl(tun, TUNSETLINK, static_cast<unsigned long>(ARPHRD_AX25)) != 0)
        return failed("TUNSETLINK to AX.25");
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A new network namespace starts with its loopback down, and the telnet users connect through
    // it, so "lo" is brought up as well as the port.
    bool up = fd >= 0 && set_up(fd, "lo") && set_up(fd, "ax0");
    if (fd >= 0)
        ::close(fd);
    return up ? std::string() : failed("the loopback or ax0 does not come up");
}

// The listener is bound without a port number, so the kernel picks a free one, and this asks which
// it was.
int port_of(int listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Waits up to `grace` for a process, then kills it; reaps it either way.
void end_process(int pid, std::chrono::milliseconds grace) {
    // To kill() a pid of 0 or below means a process group or, for -1, every process it may signal,
    // so a pid that was never set must not get that far.
    if (pid <= 0)
        return;
    auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        // WNOHANG makes waitpid return 0 at once while the process still runs, so the loop looks
        // about every 10 ms until the deadline.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A file of /proc, or empty when the process has gone meanwhile (reading
// one of a process that has just ended fails).
std::string proc_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Files of /proc report a size of 0, so the text is read in chunks until read() gives no more
    // instead of by size.
    std::string text;
    char chunk[1024];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The processes whose parent chain leads to this process.
std::vector<int> descendants() {
    std::map<int, int> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = proc_text(entry.path() / "stat");
        // The name may itself hold spaces and parentheses, so the last ')' is the one that ends
        // it. In "12 (sh) S 7" it is at 6, and 6 + 4 = 10 is where the parent's pid 7 begins.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // "pid (name) state ppid ..."
        int ppid = std::atoi(stat.c_str() + close + 4);
        parent[std::atoi(name.c_str())] = ppid;
    }
    std::vector<int> found;
    const int self = ::getpid();
    for (const auto& [pid, ppid] : parent) {
        int up = ppid;
        // Climbs from parent to parent until it meets this process, pid 1 or a pid not in the map,
        // which counts as 0. The map is read entry by entry while processes come and go, so its
        // links may not fit together; the limit of 64 hops ends the climb even if they form a
        // ring.
        for (int hops = 0; up > 1 && up != self && hops < 64; ++hops)
            up = parent.count(up) != 0 ? parent[up] : 0;
        if (up == self)
            found.push_back(pid);
    }
    return found;
}

}  // namespace

std::string find_uronode() {
    // A program named in the environment is the only one considered: when it cannot be run the
    // result is empty, and the usual places are not tried.
    if (const char* named = std::getenv("NODE_TEST_URONODE"))
        return ::access(named, X_OK) == 0 ? named : "";
    for (const char* path : {"/usr/sbin/uronode", "/usr/local/sbin/uronode"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// Returns an empty string on success, otherwise the reason. It moves the calling process itself,
// and children forked later inherit the namespaces, so it must run before a Node is made. As a
// subreaper, this process also becomes the parent of orphaned descendants, which keeps them within
// reach of descendants().
std::string enter_node_namespaces() {
    if (::geteuid() != 0)
        return "not root";
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return failed("no namespaces of its own");
    // Without this, mounts made later could spread back to the namespace this process came from,
    // and the bind mounts of mount_over() would cover the host's own directories.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("the mounts cannot be made private");
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return make_port();
}

Node::Node(const NodeOptions& options) : options_(options) {
    fs::path made = scratch::make_directory("node");
    if (made.empty())
        throw NodeError("cannot make a temporary directory");
    dir_ = made.string();
    spool_ = dir_ + "/spool";
    try {
        // The order matters: lay_out() makes the directories that mount_over() then binds over the
        // system's.
        lay_out();
        mount_over();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small buffers on the node's side of each connection too (accepted
        // connections take them from the listener).
        int size = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        // The port stays 0, which lets the kernel choose a free one; port_of() finds it when a
        // user connects.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw NodeError(failed("no listening socket"));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the mounts made so far and the
        // directory are undone here. MNT_DETACH takes a mount away even while something still uses
        // it.
        for (const std::string& path : mounted_)
            ::umount2(path.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
        throw;
    }
}

Node::~Node() {
    // The processes go first, while the mounts and files they use are still there. Going by
    // descendants() also reaches programs the node started, not just the node processes forked
    // here.
    for (int pid : descendants())
        ::kill(pid, SIGKILL);
    // Reaps the children that have ended by now, without waiting for others.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (listener_ >= 0)
        ::close(listener_);
    for (const std::string& path : mounted_)
        ::umount2(path.c_str(), MNT_DETACH);
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    if (!keep_)
        fs::remove_all(dir_, ignored);
}

void Node::lay_out() {
    const fs::path d = dir_;
    passwd* user = ::getpwnam(command_user);
    if (user == nullptr)
        throw NodeError(std::string("no user ") + command_user);
    // The directory must be reachable by the command's user.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);

    // The programs, copied where the command's user can run them whatever
    // directory the build lies in.
    fs::create_directories(d / "bin");
    fs::copy_file(options_.kelvane, d / "bin" / "kelvane");
    fs::copy_file(options_.adapter, d / "bin" / "kelvane-fbb");
    std::string kelvane = dir_ + "/bin/kelvane";
    // The wrapper stands in for kelvane only when a test asks for slow or failing requests. The
    // failing case comes first in the script, so a request that matches both fails at once without
    // sleeping.
    if (!options_.slow_names.empty() || !options_.failing_name.empty()) {
        std::string script = "#!/bin/sh\n";
        if (!options_.failing_name.empty()) {
            script += "case \"$*\" in *" + options_.failing_name +
                      "*) echo 'kelvane: the program files are damaged' >&2; exit 255;; esac\n";
        }
        // Joins the names into one shell pattern: HT50.TXT and NEXT with 3 seconds give case "$*"
        // in *HT50.TXT*|*NEXT*) and a sleep of 3. The names go in unquoted, so shell pattern
        // characters in them keep their meaning.
        std::string cases;
        for (const std::string& name : options_.slow_names)
            cases += (cases.empty() ? "*" : "|*") + name + "*";
        if (!cases.empty()) {
            // The sleep dies with the wrapper, as kelvane itself would.
            script += "case \"$*\" in " + cases + ") setpriv --pdeathsig KILL sleep " +
                      std::to_string(options_.slow_seconds) + ";; esac\n";
        }
        // The exec puts kelvane in the shell's place under the same pid, so a signal or exit
        // status passes straight between it and its caller.
        write_file(d / "bin" / "kelvane-wrapper", script + "exec " + kelvane + " \"$@\"\n");
        kelvane = dir_ + "/bin/kelvane-wrapper";
    }
    // Runs after the wrapper is written, so that it too becomes executable.
    for (const auto& entry : fs::directory_iterator(d / "bin"))
        fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);

    // The spool directory, the user's own, with the example database.
    scratch::lay_out_examples(options_.examples, spool_, options_.database_extra);
    for (const auto& entry : fs::recursive_directory_iterator(spool_)) {
        // lchown changes a symbolic link itself, never the file it points to.
        if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0)
            throw NodeError(failed("chown " + entry.path().string()));
    }
    // The recursive iterator yields what lies in the spool directory but not the directory itself,
    // where the command's user must be able to create files.
    if (::chown(spool_.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw NodeError(failed("chown " + spool_));
    write_file(d / "kelvane-fbb.conf", "spool = " + spool_ + "\nkelvane = " + kelvane +
                                           "\ntime_limit = " + std::to_string(options_.time_limit) +
                                           "\nrequest_log = REQUEST.LOG\n");

    // The node's own files. uronode passes its external commands no
    // environment, so the adapter's settings are named through env.
    write_file(d / "ax25" / "axports", "ax0 -0 9600 255 2 Test port\n");
    write_file(d / "ax25" / "uronode.conf", "IdleTimeout 120\nConnTimeout 60\nHostName " + host_ +
                                                "\nNodeId TEST\nLogLevel 0\n"
                                                "ExtCmd MODs 1 " +
                                                command_user +
                                                " /usr/bin/env env KELVANE_FBB_CONF=" + dir_ +
                                                "/kelvane-fbb.conf " + dir_ + "/bin/kelvane-fbb " +
                                                options_.mod_arguments + "\n");
    // Users from the loopback need no password.
    write_file(d / "ax25" / "uronode.perms", "* local * * 31\n");
    for (const char* name : {"uronode.motd", "uronode.info", "uronode.announce", "uronode.routes",
                             "uronode.users", "nrports", "rsports"}) {
        write_file(d / "ax25" / name, "");
    }
    fs::create_directories(d / "node" / "help");
    write_file(d / "node" / "loggedin", "");
    write_file(d / "node" / "lastlog", "");
}

void Node::mount_over() {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{dir_ + "/ax25", "/etc/ax25"},
                                   {dir_ + "/node", "/var/lib/ax25/node"}}) {
        if (!fs::is_directory(to))
            throw NodeError(to + " is missing (is uronode installed?)");
        // Seen only in this process's mount namespace, provided enter_node_namespaces() has run.
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw NodeError(failed("bind mount over " + to));
        // Noted only once the mount has succeeded, so cleaning up detaches just the mounts made
        // here.
        mounted_.push_back(to);
    }
}

// Returns the user's end of the connection and sets `pid` to the node process serving the other
// end.
int Node::connect_user(int& pid) {
    // A small receiving buffer, as on a slow link, so that output the node
    // cannot pass on at once would be lost rather than queued.
    int fd = loopback::connect_to(port_of(listener_), 4096);
    if (fd < 0)
        throw NodeError(failed("cannot connect to the node"));
    // One thread can do both ends in turn, because the listener's queue completes the connection
    // before it is accepted. The parent closes its copy after the fork; otherwise the user would
    // not see the connection end when the node exits.
    int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
        ::close(fd);
        throw NodeError(failed("accept"));
    }
    const std::string program = options_.uronode;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the prctl above, its death signal would never come; a changed
        // parent pid shows that case.
        if (::getppid() != parent)
            ::_exit(127);
        ::setsid();
        // The copies made by dup2 lack the close-on-exec flag, so the node keeps the connection as
        // its standard input, output and error while the original descriptors close at the exec.
        if (::dup2(accepted, 0) < 0 || ::dup2(accepted, 1) < 0 || ::dup2(accepted, 2) < 0)
            ::_exit(127);
        if (::chdir("/") != 0)
            ::_exit(127);
        char* argv[] = {const_cast<char*>("uronode"), nullptr};
        char* envp[] = {nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(accepted);
    if (pid < 0) {
        ::close(fd);
        throw NodeError(failed("fork"));
    }
    return fd;
}

std::vector<int> Node::requests_running() const {
    std::vector<int> found;
    for (int pid : programs_running()) {
        std::error_code none;
        // A process that has gone gives an empty path, which does not match.
        if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", none) == spool_)
            found.push_back(pid);
    }
    return found;
}

std::vector<int> Node::programs_running() const {
    std::vector<int> found;
    const std::string bin = dir_ + "/bin/";
    for (int pid : descendants()) {
        std::error_code none;
        fs::path base = fs::path("/proc") / std::to_string(pid);
        std::string exe = fs::read_symlink(base / "exe", none).string();
        std::string cwd = fs::read_symlink(base / "cwd", none).string();
        std::string state = proc_text(base / "stat");
        std::size_t close = state.rfind(')');
        bool zombie =
            close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z';
        // The directory test is needed besides the program test: for the wrapper script, exe names
        // the shell, not a file in bin. A zombie has finished its work and is left out; in "12
        // (sh) Z 7" the state is at 6 + 2 = 8.
        if (!zombie && (exe.rfind(bin, 0) == 0 || cwd == spool_))
            found.push_back(pid);
    }
    return found;
}

NodeUser::NodeUser(Node& node, const std::string& call) {
    fd_ = node.connect_user(pid_);
    std::string lower;
    for (char c : call)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The node shows the call in lower case, so N0CALL gives a prompt that begins "n0call@".
    prompt_ = lower + "@" + node.host_name() + ":/uronode$ ";
    until("login: ");
    send(call);
    until(prompt_);
}

NodeUser::~NodeUser() {
    if (fd_ >= 0) {
        ::send(fd_, "B\r\n", 3, MSG_NOSIGNAL);
        ::close(fd_);
    }
    end_process(pid_, std::chrono::seconds(2));
}

void NodeUser::send_bytes(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            throw NodeError("the node closed the connection");
        at += static_cast<std::size_t>(n);
    }
}

void NodeUser::send(const std::string& line) {
    send_bytes(line + "\r\n");
}

// Takes what arrives within `wait_ms` into `pending_`, telnet commands
// (IAC and what belongs to it) left out. False at the end of the connection.
bool NodeUser::receive(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout also returns true, so callers need a deadline of their own.
    if (::poll(&p, 1, wait_ms) <= 0)
        return true;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    // The state is a member because a command may be split between two calls. For 255 251 1 'A' it
    // goes from text to command to option and back to text, and only 'A' is kept.
    enum { text = 0, command = 1, option = 2, sub = 3, sub_iac = 4 };
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(chunk[i]);
        switch (telnet_state_) {
            case text:
                if (c == 255)
                    telnet_state_ = command;
                else
                    pending_ += static_cast<char>(c), transcript_ += static_cast<char>(c);
                break;
            case command:
                if (c == 255) {  // a doubled IAC is the byte itself
                    pending_ += static_cast<char>(c);
                    transcript_ += static_cast<char>(c);
                    telnet_state_ = text;
                } else if (c >= 251) {
                    telnet_state_ = option;
                } else {
                    // 250 opens a subnegotiation, which runs on to 255 240; the other commands
                    // below 251 have no option byte and end here.
                    telnet_state_ = c == 250 ? sub : text;
                }
                break;
            case option:
                telnet_state_ = text;
                break;
            case sub:
                telnet_state_ = c == 255 ? sub_iac : sub;
                break;
            case sub_iac:
                telnet_state_ = c == 240 ? text : sub;
                break;
        }
    }
    return true;
}

std::string NodeUser::until(const std::string& marker) {
    auto deadline = Clock::now() + std::chrono::milliseconds(step_limit_ms);
    // Looks before it waits, so a marker that has already arrived is found at once. What follows
    // the marker stays for the next call: "ab> cd" with marker "> " gives "ab> " and leaves "cd".
    while (pending_.find(marker) == std::string::npos) {
        if (Clock::now() >= deadline || !receive(100))
            throw NodeError("the node did not send \"" + scratch::printable(marker) +
                            "\"; it sent:\n" + scratch::printable(pending_));
    }
    std::size_t end = pending_.find(marker) + marker.size();
    std::string got = pending_.substr(0, end);
    pending_.erase(0, end);
    return got;
}

std::string NodeUser::bytes(std::size_t count) {
    auto deadline = Clock::now() + std::chrono::milliseconds(step_limit_ms);
    // Running out of time or connection is no error here: the caller gets what there is, perhaps
    // fewer than `count` bytes, and must check the size.
    while (pending_.size() < count && Clock::now() < deadline && receive(100)) {
    }
    std::string got = pending_.substr(0, count);
    pending_.erase(0, got.size());
    return got;
}

std::string NodeUser::quiet(int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Collects for the whole time given, however much arrives, and stops sooner only when the
    // connection ends. With 700, output coming after that is left for the next call.
    while (Clock::now() < deadline && receive(20)) {
    }
    std::string got = std::move(pending_);
    // A string that was moved from holds an unspecified value, so it is emptied explicitly.
    pending_.clear();
    return got;
}

std::string NodeUser::command(const std::string& line) {
    send(line);
    std::string got = until(prompt_);
    // until() ends its result with the marker, so cutting the prompt's length leaves just the
    // answer.
    return got.substr(0, got.size() - prompt_.size());
}

void NodeUser::hang_up() {
    if (fd_ >= 0)
        ::close(fd_);
    // Keeps the destructor from sending to or closing a descriptor number that may by then belong
    // to something else; it still waits for the node process.
    fd_ = -1;
}

}  // namespace node
