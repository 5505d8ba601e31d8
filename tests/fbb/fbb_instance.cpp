// A throw-away FBB BBS and its telnet users. See fbb_instance.h.
#include "fbb/fbb_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "loopback.h"
#include "scratch.h"

extern char** environ;

namespace fbb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long any one step may take before the BBS counts as stuck.
constexpr auto step_limit = std::chrono::seconds(15);
// The most of the daemon's output that is kept.
constexpr std::size_t output_kept = 64 * 1024;

// Truncates what was there, which the second port.sys depends on. A file that did not open also
// shows at the check after the write, because its stream refuses output.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw BbsError("cannot write " + path.string());
}

// Capitals without a prefix, as the port stands in port.sys: 6300 gives "189C".
std::string hex(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", value);
    return buffer;
}

// The environment of this process with FBB's and the adapter's variables set.
std::vector<std::string> daemon_environment(const std::string& dir) {
    // Settings inherited from the caller's shell are left out before the new ones are added, so no
    // variable stands twice and no other installation is reached by mistake. Both prefixes are 8
    // characters long, hence the two eights.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "FBBCONF=", 8) != 0 && std::strncmp(*e, "KELVANE_", 8) != 0)
            env.emplace_back(*e);
    }
    env.push_back("FBBCONF=" + dir + "/fbb.conf");
    env.push_back("KELVANE_FBB_CONF=" + dir + "/kelvane-fbb.conf");
    return env;
}

// Starts xfbbd with `args` in `dir`, standard input from `input` (or
// /dev/null), standard output and error into a pipe whose reading end is
// returned in `output`. The daemon dies with this process.
int start_xfbbd(const std::string& xfbbd, const std::vector<std::string>& args,
                const std::string& dir, const std::string& input, int& output) {
    // The environment and the arguments are built before the fork. In a process with threads the
    // child may make only async-signal-safe calls until exec, and allocating memory is not one of
    // them.
    std::vector<std::string> env = daemon_environment(dir);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{xfbbd};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* stdin_path = input.empty() ? "/dev/null" : input.c_str();

    // Close-on-exec applies to the two original descriptors but not to the copies that dup2 puts
    // on 1 and 2. The writing end thus stays open just in the daemon and what it starts, and the
    // reader sees the end of the output when they are gone.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw BbsError("pipe: " + std::string(std::strerror(errno)));
    // Taken before the fork, so that the child can tell whether its parent is still the same.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        throw BbsError("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then the death signal would never
        // come. A changed parent shows this, and the child gives up.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        // Opened before the chdir, so a relative path still counts from the caller's directory.
        int in = ::open(stdin_path, O_RDONLY);
        if (::chdir(dir.c_str()) != 0 || in < 0 || ::dup2(in, 0) < 0 ||
            ::dup2(pipe_fds[1], 1) < 0 || ::dup2(pipe_fds[1], 2) < 0) {
            ::_exit(127);
        }
        ::execve(xfbbd.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The caller owns the reading end from here on. The parent's writing end had to be closed
    // first, or a read would never meet the end of the output.
    output = pipe_fds[0];
    return pid;
}

// Asks without waiting whether the process is over, and reaps it if so. After true the pid may
// belong to another process and must not be used again. An exit with 3 gives status 3, a death by
// SIGKILL (9) gives 137.
bool ended(int pid, int& status) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }
    return false;
}

// Stops a process and what it started in its process group: SIGTERM, then
// SIGKILL when it is still there after a while.
void stop_process(int pid, std::chrono::milliseconds grace = std::chrono::seconds(3)) {
    // A pid of 0 or -1 would make kill reach this process's own group or every process it may
    // signal.
    if (pid <= 0)
        return;
    int status = 0;
    if (ended(pid, status))
        return;
    ::kill(pid, SIGTERM);
    // With a grace of 0 the loop is passed over and SIGKILL follows SIGTERM at once. It goes to
    // the negative pid, which is the group the child made for itself with setpgid, and to the
    // process itself; the last waitpid reaps it.
    auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        if (ended(pid, status))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Reads from `fd` into `buffer` until `marker` is in it; false at the end of
// the connection or when the step limit passes.
bool receive_until(int fd, std::string& buffer, std::string& transcript,
                   const std::string& marker) {
    // One deadline covers the whole wait, however many pieces arrive, so a BBS that keeps sending
    // without the marker still runs into the limit.
    auto deadline = Clock::now() + step_limit;
    // Searches the gathered buffer and not the last piece, so a marker split over two reads is
    // found. If it is there already, nothing is read. What follows the marker stays in the buffer
    // for the next call.
    while (buffer.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // Waits at most 200 ms at a time. A timeout or an interrupted poll goes round again, and
        // the deadline is checked there.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready <= 0)
            continue;
        char chunk[4096];
        // 0 means that the BBS closed the connection, a negative value an error; both end the
        // wait.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        transcript.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// A line ends with a lone CR, as from a terminal. send may take fewer bytes than offered, so the
// loop goes on from where it stopped. MSG_NOSIGNAL turns a closed connection into an error instead
// of a SIGPIPE that would end the process.
void send_line(int fd, const std::string& line) {
    std::string bytes = line + "\r";
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            throw BbsError("the BBS closed the connection");
        at += static_cast<std::size_t>(n);
    }
}

// Waits for the BBS to close a connection, as long as a step may take;
// whether it did.
bool wait_closed(int fd) {
    auto deadline = Clock::now() + step_limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char chunk[4096];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
    return false;
}

// The end of the BBS's prompt line, which shows that a command's answer is complete. The line end
// belongs to it, so nothing of the prompt is left over for the next answer.
const std::string prompt_marker = " (H for help) >\r\n";

// One first login of `call` on the read-only port, which registers it; what
// the BBS sent goes to `transcript`. Whether the BBS took the call and the
// connection has ended, so that the user's record is written.
bool register_call(int port, const std::string& call, std::string& transcript) {
    int fd = loopback::connect_to(port);
    std::string buffer;
    bool ok = fd >= 0 && receive_until(fd, buffer, transcript, "Callsign : ");
    try {
        if (ok) {
            send_line(fd, call);
            ok = receive_until(fd, buffer, transcript, "(Y/N) ? ");
        }
        if (ok) {
            send_line(fd, "Y");
            ok = receive_until(fd, buffer, transcript, prompt_marker);
        }
        if (ok) {
            // The BBS writes the user's record when the user leaves.
            send_line(fd, "B");
            ok = wait_closed(fd);
        }
    } catch (const BbsError& closed) {
        transcript += std::string("\n(") + closed.what() + ")";
        ok = false;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

}  // namespace

// The daemon's output, read as it comes so that the daemon never waits for
// its pipe; the start of it is kept.
struct Bbs::Drain {
    // The reader thread appends to `kept` while other threads ask for it through daemon_output, so
    // both hold `lock`. `stop` is atomic and needs no lock.
    std::thread reader;
    std::atomic<bool> stop{false};
    mutable std::mutex lock;
    std::string kept;
};

std::string printable(const std::string& bytes) {
    return scratch::printable(bytes);
}

// When FBB_TEST_XFBBD is set it decides alone: a path that cannot be executed gives an empty
// result and the usual places are not searched. Otherwise the first executable in the list wins.
std::string find_xfbbd() {
    // Another daemon, or none at all to see the test skipped.
    if (const char* named = std::getenv("FBB_TEST_XFBBD"))
        return ::access(named, X_OK) == 0 ? named : "";
    for (const char* path : {"/usr/sbin/xfbbd", "/usr/local/sbin/xfbbd", "/usr/bin/xfbbd"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

bool enter_own_network() {
    // Moves the calling thread alone, so it must run before other threads are started. A refusal,
    // as for a user without the rights, changes nothing and returns false.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw BbsError("socket in the new network namespace: " + std::string(std::strerror(errno)));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first and the new ones added, because SIOCSIFFLAGS sets the whole
    // word.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    if (!up)
        throw BbsError("the loopback interface of the new network namespace does not come up");
    return true;
}

int free_port() {
    // The port in the zeroed address is 0, which lets the kernel choose one; getsockname then
    // tells which. The socket is closed again so that the daemon can bind that number itself.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw BbsError("no free port: " + std::string(std::strerror(errno)));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

Bbs::Bbs(const BbsOptions& options) : options_(options) {
    std::string pattern = (fs::temp_directory_path() / "kelvane-fbb-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw BbsError("cannot make a temporary directory");
    dir_ = pattern;
    spool_ = dir_ + "/spool";
    try {
        port_ = free_port();
        lay_out(true);
        initialise();
        // A telnet user must be known to the BBS: a first login on a port in
        // read-only mode registers the call, which then logs in anywhere
        // with an empty password. The daemon is then started afresh with a
        // port in normal mode.
        start_daemon();
        wait_for_port();
        for (const std::string& call : options_.users) {
            // A loaded machine may find the BBS still busy with the connection
            // before (it drops or answers it late): the step is tried afresh a
            // few times, and only a BBS that refuses every time fails.
            std::string transcripts;
            bool ok = false;
            for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
                std::string transcript;
                ok = register_call(port_, call, transcript);
                transcripts +=
                    "attempt " + std::to_string(attempt) + ":\n" + printable(transcript) + "\n";
            }
            if (!ok)
                throw BbsError("registering " + call + " failed; the BBS sent:\n" + transcripts);
        }
        halt(std::chrono::milliseconds(0));
        lay_out(false);
        start_daemon();
        wait_for_port();
    } catch (...) {
        stop();
        if (!keep_)
            fs::remove_all(dir_);
        throw;
    }
}

// The daemon is stopped first, since it would otherwise go on writing into the directory while it
// is being removed. The error code keeps remove_all from throwing out of a destructor.
Bbs::~Bbs() {
    stop();
    std::error_code ignored;
    if (!keep_)
        fs::remove_all(dir_, ignored);
}

// Called twice: with true it writes the whole directory tree, with false just the port's line,
// where "TU" takes the place of "TUR".
void Bbs::lay_out(bool read_only_port) {
    if (read_only_port)
        lay_out_files();
    // One telnet port, read-only for unknown calls while the users are
    // registered.
    write_file(fs::path(dir_) / "conf" / "port.sys",
               "# FBB7.0.11\n1 1\n1 9 " + hex(port_) +
                   " 0\n0 0 0 0 0 0 0 0 00/01 ---- File-fwd.\n1 8 1 0 250 2 1 10 00/60 " +
                   (read_only_port ? "TUR" : "TU") + " Telnet\n");
}

void Bbs::lay_out_files() {
    const fs::path d = dir_;
    for (const char* sub : {"conf/lang", "data/wp", "data/sat", "fbbdos", "yapp", "docs", "pg",
                            "filter", "server", "tool"}) {
        fs::create_directories(d / sub);
    }
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(d / "mail" / ("mail" + std::to_string(i)));
        fs::create_directories(d / "binmail" / ("mail" + std::to_string(i)));
    }
    // Every path explicit: the built-in defaults point elsewhere than the
    // package's directories.
    write_file(d / "fbb.conf",
               "version = FBB7.0.11\n"
               "callsign = " +
                   call_ +
                   ".#TEST.XX.EU\n"
                   "ssid = 0\n"
                   "qraloc = JN03QL\n"
                   "city = Testville\n"
                   "name = Sysop\n"
                   "sysop = N1CALL\n"
                   "data = " +
                   dir_ +
                   "/data\n"
                   "config = " +
                   dir_ +
                   "/conf\n"
                   "messages = " +
                   dir_ +
                   "/mail\n"
                   "compressed = " +
                   dir_ +
                   "/binmail\n"
                   "fbbdos = *,*," +
                   dir_ +
                   "/fbbdos,*,*,*,*,*\n"
                   "yapp = " +
                   dir_ +
                   "/yapp\n"
                   "docs = " +
                   dir_ +
                   "/docs\n"
                   "pg = " +
                   dir_ +
                   "/pg\n"
                   "fdir = " +
                   dir_ +
                   "/filter\n"
                   "sdir = " +
                   dir_ +
                   "/server\n"
                   "tdir = " +
                   dir_ +
                   "/tool\n"
                   "import = " +
                   dir_ +
                   "/mail/mail.in\n"
                   "logs = OK\n"
                   "askinfo = NO\n"
                   // Excluded no, local, expert, modem, unproto, new list; no
                   // pagination, so that long replies come in one piece.
                   "mask = 3712\n");
    // The package's texts in English; the other system files empty.
    const fs::path texts = "/etc/ax25/fbb/lang";
    for (const char* name : {"english.txt", "english.hlp", "english.inf"}) {
        std::error_code failed;
        fs::copy_file(texts / name, d / "conf" / "lang" / name, failed);
        if (failed)
            throw BbsError("cannot copy the BBS's texts from " + (texts / name).string());
    }
    write_file(d / "conf" / "langue.sys", "1 1 1\nENGLISH\n");
    write_file(d / "conf" / "passwd.sys", "throw-away-instance\n");
    for (const char* name : {"bbs.sys", "cron.sys", "forward.sys", "protect.sys", "redist.sys",
                             "reject.sys", "swapp.sys", "themes.sys"}) {
        write_file(d / "conf" / name, "");
    }

    // kelvane-fbb put into the BBS as the sysop puts it: the server line in
    // fbb.conf and mod in both places as links to the adapter.
    const std::string hook =
        options_.adapter + " --hook-fbb --fbb-conf " + dir_ + "/fbb.conf >/dev/null";
    if (std::system(hook.c_str()) != 0)
        throw BbsError("kelvane-fbb --hook-fbb failed: " + hook);
    for (const char* where : {"server", "pg"}) {
        if (!fs::is_symlink(d / where / "mod"))
            throw BbsError(std::string("kelvane-fbb --hook-fbb made no link in ") + where);
    }
    scratch::lay_out_examples(options_.examples, spool_, options_.database_extra);
    // The adapter never serves as root: when the BBS runs as root, as it
    // does on a real system, the spool directory belongs to an unprivileged
    // user, who serves (kelvane-ci where CI made it, else nobody).
    std::string kelvane = options_.kelvane;
    if (::geteuid() == 0) {
        fs::permissions(d, fs::perms(0711));
        const passwd* user = scratch::unprivileged_user_reaching(kelvane.c_str());
        if (user == nullptr) {
            // A build under a private home: the serving user runs a copy.
            fs::create_directories(d / "bin");
            fs::permissions(d / "bin", fs::perms(0755));
            fs::copy_file(kelvane, d / "bin" / "kelvane");
            kelvane = (d / "bin" / "kelvane").string();
            user = scratch::unprivileged_user_reaching(kelvane.c_str());
        }
        if (user == nullptr)
            throw BbsError("no unprivileged user reaches " + kelvane);
        for (const auto& entry : fs::recursive_directory_iterator(spool_)) {
            if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0)
                throw BbsError("cannot give " + entry.path().string() + " to " +
                               std::string(user->pw_name));
        }
        if (::chown(spool_.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw BbsError("cannot give the spool directory to " + std::string(user->pw_name));
    }
    write_file(d / "kelvane-fbb.conf",
               "spool = " + spool_ + "\nkelvane = " + kelvane + "\nfbb_conf = " + dir_ +
                   "/fbb.conf\ntime_limit = " + std::to_string(options_.time_limit) + "\n");
}

void Bbs::initialise() {
    // xfbbd -i asks before it creates each file; with no answer at hand it
    // asks for ever, so a file of answers stands in for "yes Y".
    std::string answers;
    for (int i = 0; i < 2000; ++i)
        answers += "Y\n";
    write_file(fs::path(dir_) / "answers", answers);
    int output = -1;
    // -i makes the daemon create its data files and end, so it is waited for here and not left
    // running like the one in start_daemon.
    int pid = start_xfbbd(options_.xfbbd, {"-i"}, dir_, dir_ + "/answers", output);
    std::string said;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = -1;
    while (Clock::now() < deadline) {
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char chunk[4096];
            // Reading goes on after `said` is full, or the pipe would fill up and block xfbbd. The
            // size is checked before a piece is added, so the text can pass 65536 bytes by less
            // than one piece of 4096.
            ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n > 0 && said.size() < output_kept)
                said.append(chunk, static_cast<std::size_t>(n));
            if (n <= 0)
                break;
        }
    }
    // The end of its output comes just before the end of the process.
    auto grace = Clock::now() + std::chrono::seconds(2);
    // The output can end a moment before the process can be reaped, so it gets two more seconds
    // before it counts as stuck.
    bool done = ended(pid, status);
    while (!done && Clock::now() < grace) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = ended(pid, status);
    }
    if (!done) {
        stop_process(pid);
        ::close(output);
        throw BbsError("xfbbd -i did not end within 30 s; it said:\n" + said);
    }
    ::close(output);
    // The exit status is not looked at; these two files decide whether the set-up worked, and what
    // xfbbd said goes into the error.
    for (const char* made : {"data/inf.sys", "data/dirmes.sys"}) {
        if (!fs::exists(fs::path(dir_) / made))
            throw BbsError(std::string("xfbbd -i made no ") + made + "; it said:\n" + said);
    }
}

void Bbs::start_daemon() {
    int output = -1;
    // The empty input path gives the daemon /dev/null as its standard input.
    pid_ = start_xfbbd(options_.xfbbd, {"-n"}, dir_, "", output);
    output_fd_ = output;
    drain_ = new Drain;
    // The thread gets the pointer and the descriptor by value and never touches the Bbs object.
    // Both must outlive it, which halt ensures by joining the thread before it deletes the one and
    // closes the other.
    Drain* drain = drain_;
    drain->reader = std::thread([drain, output] {
        char chunk[4096];
        while (!drain->stop) {
            // The short timeout lets the thread see `stop` within about a tenth of a second, even
            // when the daemon is silent or something it started still holds the pipe open.
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Held while the piece is added and not during the read, so daemon_output never waits
            // for the daemon.
            std::lock_guard<std::mutex> hold(drain->lock);
            if (drain->kept.size() < output_kept)
                drain->kept.append(chunk, static_cast<std::size_t>(n));
        }
    });
}

void Bbs::wait_for_port() {
    auto deadline = Clock::now() + step_limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (ended(pid_, status)) {
            pid_ = -1;
            throw BbsError("xfbbd ended with status " + std::to_string(status) +
                           " before it listened; it said:\n" + daemon_output());
        }
        int fd = loopback::connect_to(port_);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw BbsError("xfbbd does not listen on port " + std::to_string(port_) + "; it said:\n" +
                   daemon_output());
}

// Returns a copy made under the lock, so the caller can use it while the reader goes on. Without a
// running reader, before the start or after halt, the result is empty.
std::string Bbs::daemon_output() const {
    if (drain_ == nullptr)
        return {};
    std::lock_guard<std::mutex> hold(drain_->lock);
    return drain_->kept;
}

void Bbs::stop() {
    halt(std::chrono::seconds(3));
}

// Ends the process, then the reader, and closes the pipe last, so that the thread never polls a
// descriptor that has been closed or given out anew. Each member is reset, so a second call does
// nothing.
void Bbs::halt(std::chrono::milliseconds grace) {
    stop_process(pid_, grace);
    pid_ = -1;
    if (drain_ != nullptr) {
        drain_->stop = true;
        drain_->reader.join();
        delete drain_;
        drain_ = nullptr;
    }
    if (output_fd_ >= 0) {
        ::close(output_fd_);
        output_fd_ = -1;
    }
}

Session::Session(const Bbs& bbs, const std::string& call) {
    fd_ = loopback::connect_to(bbs.port());
    if (fd_ < 0)
        throw BbsError("cannot connect to the BBS");
    read_until("Callsign : ");
    send(call);
    read_until("Password : ");
    send("");
    read_prompt();
}

Session::~Session() {
    if (fd_ >= 0) {
        // "B" logs the user out. The BBS may have closed the connection already, and the error
        // from that must not leave a destructor.
        try {
            send("B");
        } catch (const BbsError&) {
        }
        ::close(fd_);
    }
}

void Session::send(const std::string& line) {
    send_line(fd_, line);
}

// Returns everything up to and including the marker and keeps the rest in pending_. With "title :
// \r\nabc" pending and the marker " : \r\n", the caller gets "title : \r\n" and "abc" waits for
// the next call.
std::string Session::read_until(const std::string& marker) {
    if (!receive_until(fd_, pending_, transcript_, marker))
        throw BbsError("the BBS did not send \"" + printable(marker) + "\"; it sent:\n" +
                       printable(pending_));
    std::size_t end = pending_.find(marker) + marker.size();
    std::string got = pending_.substr(0, end);
    pending_.erase(0, end);
    return got;
}

std::string Session::read_prompt() {
    // The search for the line feed starts where the marker begins, or it would find the one that
    // ends the prompt. In "Hi\r\n(1) N0BBS BBS (H for help) >\r\n" it finds index 3, and "Hi\r\n"
    // is returned. An answer of nothing but the prompt gives an empty string.
    std::string got = read_until(prompt_marker);
    // Without the prompt line itself: "(1) N0BBS BBS (H for help) >".
    std::size_t line_start = got.rfind('\n', got.size() - prompt_marker.size());
    return line_start == std::string::npos ? std::string() : got.substr(0, line_start + 1);
}

// Works as long as each command is answered by exactly one prompt, since the next prompt that
// arrives is taken as the end of this answer.
std::string Session::command(const std::string& line) {
    send(line);
    return read_prompt();
}

// Follows the BBS's dialogue step by step and sends nothing before it is asked. The title and the
// text are each awaited in two parts, first the words and then the end of that line, because what
// stands between them is not compared.
std::string Session::send_message(const std::string& to, const std::string& title,
                                  const std::vector<std::string>& text) {
    send("SP " + to);
    read_until("Enter the title");
    read_until(" : \r\n");
    send(title);
    read_until("Enter the text");
    read_until(" : \r\n");
    for (const std::string& line : text)
        send(line);
    // This line ends the text, and with it the message; the answer up to the next prompt is
    // returned.
    send("/EX");
    return read_prompt();
}

}  // namespace fbb
