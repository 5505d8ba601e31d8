// The host seam. See host.h.
#include "services/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "services/text.h"

namespace kelvane {

namespace {

// The current directory once asked for; empty until then.
std::string kept_current_directory;

// `path` as the host is asked for it in a lookup: relative to the current
// directory where it lies below it (the current directory itself as "."),
// so that the host walks only the components below; it names the same
// entry. Uses the current directory only as already kept, never asking the
// host for it, so that a worker thread may look up too.
const char* walk_path(const std::string& path) {
    const std::string& here = kept_current_directory;
    if (here.size() < 2 || path.size() < here.size() || path.compare(0, here.size(), here) != 0)
        return path.c_str();
    if (path.size() == here.size())
        return ".";
    if (path[here.size()] != '/' || path.size() == here.size() + 1)
        return path.c_str();
    return path.c_str() + here.size() + 1;
}

// open(2) on `path`, again while a signal interrupts it: the descriptor, or
// -1 with errno.
int open_path(const std::string& path, int flags, mode_t mode = 0) {
    int opened;
    do {
        opened = ::open(walk_path(path), flags, mode);
    } while (opened < 0 && errno == EINTR);
    return opened;
}

// Hands all of `bytes` to `put`, one write call that is given the bytes not
// yet taken and how many were taken before them, again while a signal
// interrupts it: 0, or the errno of the write that failed.
template <typename Put>
int put_all(std::string_view bytes, Put put) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = put(bytes.substr(done), done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Fills the `size` bytes at `buffer` by calls of `get`, one read that is
// given where the rest goes, its size and how many bytes came before, again
// while a signal interrupts it; stops early where `get` gives 0, at the end
// of the data. `got` tells how many came: 0, or the errno of the read that
// failed.
template <typename Get>
int get_all(char* buffer, std::size_t size, std::size_t& got, Get get) {
    got = 0;
    while (got < size) {
        ssize_t n = get(buffer + got, size - got, got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// get_all by pread(2), from `offset` of the file open on `fd`.
int read_all_at(int fd, char* buffer, std::size_t size, std::int64_t offset, std::size_t& got) {
    return get_all(buffer, size, got, [fd, offset](char* rest, std::size_t left, std::size_t done) {
        return ::pread(fd, rest, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
}

#ifdef KELVANE_FAULTS

// Kept apart from real counts, which start at 1, so that nth can hold either.
constexpr long every_call = -1;

// One entry of KELVANE_FAULT, in the form call:count:code with an optional fourth part for the
// file name. For example "write:3:ENOSPC:REPLY" makes the third write to a file whose last path
// component contains REPLY fail with ENOSPC, and "read:*:EIO" makes every read fail.
struct FaultRule {
    std::string call;
    long nth;          // every_call for "*"
    int code;          // an errno value, or a signal number made negative
    std::string name;  // empty: any file
    long seen = 0;     // calls this rule has counted
};

struct ErrorName {
    const char* name;
    int code;
};

constexpr ErrorName error_names[] = {
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},   {"EIO", EIO},       {"EACCES", EACCES},
    {"EPERM", EPERM},   {"EROFS", EROFS},     {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR}, {"EEXIST", EEXIST},
    {"ELOOP", ELOOP},   {"EFBIG", EFBIG},
};

bool faults_read = false;
std::vector<FaultRule> fault_rules;
// The name each open descriptor was opened under, for rules that name a file;
// a worker thread of a search may have a table of descriptors of its own, so
// a descriptor is known by its thread as well.
struct DescriptorName {
    std::thread::id thread;
    int fd;
    std::string name;
};
std::vector<DescriptorName> descriptor_names;
// The counts and the names are shared by the threads of a search.
std::mutex fault_mutex;

constexpr ErrorName signal_names[] = {
    {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
    {"SIGKILL", SIGKILL}, {"SIGSTOP", SIGSTOP},
};

// Error names are tried first, then signal names, whose numbers come back negative (SIGTERM, 15,
// gives -15) so that one int can carry both. Other text is read as a decimal number; text that is
// no number gives 0, and the caller drops such a rule.
int error_code_of(const std::string& text) {
    for (const ErrorName& known : error_names) {
        if (text == known.name)
            return known.code;
    }
    for (const ErrorName& known : signal_names) {
        if (text == known.name)
            return -known.code;
    }
    return std::atoi(text.c_str());
}

void read_fault_rules() {
    faults_read = true;
    fault_rules.clear();
    const char* value = std::getenv("KELVANE_FAULT");
    if (value == nullptr)
        return;
    std::string rules = value;
    std::size_t start = 0;
    // The test is <= because the last rule sets start to size + 1, which ends the loop. An empty
    // rule, as a trailing comma leaves behind, has no colons and is skipped below.
    while (start <= rules.size()) {
        std::size_t end = rules.find(',', start);
        if (end == std::string::npos)
            end = rules.size();
        std::string rule = rules.substr(start, end - start);
        start = end + 1;
        std::size_t first = rule.find(':');
        std::size_t second = first == std::string::npos ? first : rule.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        std::size_t third = rule.find(':', second + 1);
        std::string count = rule.substr(first + 1, second - first - 1);
        // Without a third colon the length computed here is huge, and substr cuts it at the end of
        // the rule, so the code is still read whole.
        int code = error_code_of(rule.substr(second + 1, third - second - 1));
        long nth = count == "*" ? every_call : std::atol(count.c_str());
        std::string name = third == std::string::npos ? std::string() : rule.substr(third + 1);
        if (code != 0 && (nth > 0 || nth == every_call))
            fault_rules.push_back({rule.substr(0, first), nth, code, name, 0});
    }
}

std::string last_component(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Called once an open has succeeded. Only the last component is kept, so rules match descriptors
// in the same way as paths. forget_descriptor must drop the entry when the file is closed:
// descriptor_name takes the first match, and the host hands the same numbers out again.
void remember_descriptor(int fd, const std::string& path) {
    std::lock_guard<std::mutex> hold(fault_mutex);
    descriptor_names.push_back({std::this_thread::get_id(), fd, last_component(path)});
}

std::string descriptor_name(int fd) {
    std::lock_guard<std::mutex> hold(fault_mutex);
    for (const DescriptorName& known : descriptor_names) {
        if (known.fd == fd && known.thread == std::this_thread::get_id())
            return known.name;
    }
    return {};
}

void forget_descriptor(int fd) {
    std::lock_guard<std::mutex> hold(fault_mutex);
    for (auto at = descriptor_names.begin(); at != descriptor_names.end(); ++at) {
        if (at->fd == fd && at->thread == std::this_thread::get_id()) {
            descriptor_names.erase(at);
            return;
        }
    }
}

// The code a rule makes this call on the file `host_name` fail with, or 0.
// Every rule that applies counts the call; the signals of the rules that
// fire are raised first.
int injected_fault(const char* call, const std::string& host_name) {
    int code = 0;
    std::vector<int> signals;
    // Held over the reading of the rules and the counting, so that two threads cannot both be
    // given the same count.
    std::unique_lock<std::mutex> hold(fault_mutex);
    if (!faults_read)
        read_fault_rules();
    for (FaultRule& rule : fault_rules) {
        if (rule.call != call)
            continue;
        if (!rule.name.empty() && host_name.find(rule.name) == std::string::npos)
            continue;
        // Counted before the test, so nth starts from 1. A rule with a number fires once, when its
        // count reaches nth exactly, and later calls go through again.
        ++rule.seen;
        if (rule.nth != every_call && rule.nth != rule.seen)
            continue;
        if (rule.code < 0) {
            signals.push_back(-rule.code);
        } else if (code == 0) {
            code = rule.code;
        }
    }
    hold.unlock();  // a handler of the signal may reach the host again
    for (int signal : signals)
        ::raise(signal);
    return code;
}

int injected_path_fault(const char* call, const std::string& path) {
    return injected_fault(call, last_component(path));
}

int injected_descriptor_fault(const char* call, int fd) {
    // The name is looked up before injected_fault starts, so the mutex, which is not recursive,
    // has been released by the time it is taken there.
    return injected_fault(call, descriptor_name(fd));
}

#else

constexpr int injected_fault(const char*, const char*) {
    return 0;
}

// In a build without KELVANE_FAULTS these two stand in for the functions above: they give 0, so
// the early returns that test them are not taken and the callers need no conditional code of their
// own.
constexpr int injected_path_fault(const char*, const std::string&) {
    return 0;
}

constexpr int injected_descriptor_fault(const char*, int) {
    return 0;
}

#endif

HostKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return HostKind::regular;
    if (S_ISDIR(mode))
        return HostKind::directory;
    return HostKind::other;
}

HostEntryFacts facts_of(const struct stat& info) {
    HostEntryFacts facts;
    facts.symbolic_link = S_ISLNK(info.st_mode);
    facts.kind = kind_of(info.st_mode);
    facts.mode = static_cast<unsigned>(info.st_mode & 07777);
    facts.owner = static_cast<long>(info.st_uid);
    facts.group = static_cast<long>(info.st_gid);
    facts.links = static_cast<long>(info.st_nlink);
    facts.size = static_cast<std::int64_t>(info.st_size);
    facts.modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.inode = static_cast<std::uint64_t>(info.st_ino);
    return facts;
}

// 0 when the descriptor just opened is a regular file (its size then in
// `size`); the code of a failed look, or EISDIR, ENXIO for other kinds.
int opened_regular_file(int fd, const std::string& path, std::int64_t* size = nullptr) {
    // A rule for "status" strikes after the open has succeeded, so it exercises the path on which
    // the caller has to close the descriptor again.
    if (int code = injected_path_fault("status", path))
        return code;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    if (size != nullptr)
        *size = static_cast<std::int64_t>(info.st_size);
    return 0;
}

// How long the screen may keep a write waiting, and how much goes in one
// write: after a wait for room, a pipe takes a piece this size without
// blocking.
constexpr int screen_wait_ms = 1000;
constexpr std::size_t screen_piece = 512;

// Writes to the screen or standard output. Best effort: nobody may be
// watching, the reader may have gone (EPIPE, with SIGPIPE ignored) or may
// have stopped reading; a descriptor that fails or keeps a write waiting
// for a second is given up for the rest of the run, so that the run never
// ends or waits because of it.
void write_all(int fd, std::string_view bytes, bool& given_up) {
    while (!bytes.empty() && !given_up) {
        // Each piece gets a wait of its own: 1300 bytes go out as 512, 512 and 276, with a poll
        // before each one. A reader that is slow but keeps reading is therefore not given up,
        // however long the whole text takes.
        pollfd room{fd, POLLOUT, 0};
        int ready = ::poll(&room, 1, screen_wait_ms);
        // An interrupted poll starts the full wait again.
        if (ready < 0 && errno == EINTR)
            continue;
        // A result of 0 means that the second passed without room. The flag belongs to the caller
        // and outlasts this call, so later writes to the same descriptor return at once.
        if (ready <= 0) {
            given_up = true;
            return;
        }
        ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), screen_piece));
        if (n < 0) {
            // EAGAIN can come from a descriptor in non-blocking mode even after poll reported
            // room. Going back to the poll waits for room again, with the same limit.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            given_up = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool screen_given_up = false;
bool output_given_up = false;

// The temporary file that a stop signal removes, and the mark made for it:
// paths kept in fixed buffers, which the handler reads while they are armed.
char temporary_path[4096];
volatile sig_atomic_t temporary_armed = 0;
char mark_path[4096];
volatile sig_atomic_t mark_armed = 0;
bool stop_handlers_installed = false;
constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// What each stop signal did before the handler took it over: the default
// action, or a handler of a program that serves requests in its own process.
struct sigaction stop_actions_before[NSIG];

// The lock file that a stop signal removes (host_remove_lock_at_stop): its
// directory, descriptor and name, read by the handler while `lock_armed` is
// set.
int armed_lock_directory = -1;
int armed_lock_fd = -1;
char armed_lock_file[128];
volatile sig_atomic_t lock_armed = 0;

void remove_temporary_and_stop(int signal) {
    if (temporary_armed)
        ::unlink(temporary_path);
    if (mark_armed)
        ::unlink(mark_path);
    if (lock_armed) {
        struct stat named {};
        struct stat opened {};
        if (::fstatat(armed_lock_directory, armed_lock_file, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(armed_lock_fd, &opened) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlinkat(armed_lock_directory, armed_lock_file, 0);
    }
    // The signal is blocked while this handler runs: raised again under the
    // action it had before, it takes that action (for the default one, the
    // end of the process) as soon as the handler returns.
    ::sigaction(signal, &stop_actions_before[signal], nullptr);
    ::raise(signal);
}

// Works once per process. The handlers stay in place after the temporary file is finished; with
// the flag cleared they just pass the signal on to the earlier action.
void install_stop_handlers() {
    if (stop_handlers_installed)
        return;
    stop_handlers_installed = true;
    for (int signal : stop_signals) {
        struct sigaction& old = stop_actions_before[signal];
        // The null action only reads the present one, so an ignored signal is left alone without
        // ever having been changed.
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // started with it ignored (nohup): it stays ignored
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_stop;
        ::sigemptyset(&action.sa_mask);
        // While one stop signal is being handled the others are held back, so the handler is not
        // entered a second time by a different stop signal.
        for (int other : stop_signals)
            ::sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

#ifdef KELVANE_FAULTS
void host_reset_faults() {
    read_fault_rules();
}
#endif

// Call this before other files are opened. If descriptor 2 were closed, the next file opened could
// receive that number, and the screen text would be written into it. With SIGPIPE and SIGXFSZ
// ignored, a vanished reader or the file size limit shows up as a failed write (EPIPE, EFBIG)
// instead of ending the process.
void host_prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Covers an open that returned a different number after all: the null device is copied
        // onto the wanted descriptor and the spare one closed.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void host_write_screen(std::string_view bytes) {
    write_all(2, bytes, screen_given_up);
}

void host_write_output(std::string_view bytes) {
    write_all(1, bytes, output_given_up);
}

bool host_screen_is_terminal() {
    return ::isatty(2) == 1;
}

// A variable that is set but empty gives an empty string, and nullopt means not set; a caller that
// treats the two alike has to do so itself.
std::optional<std::string> host_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// Seconds and hundredths come from one reading of the clock, so they belong together even at the
// turn of a second. Microseconds are cut, not rounded: 987654 gives 98, which keeps the last field
// within 0 to 99.
HostTime host_local_time() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm parts{};
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &parts);
    return HostTime{parts.tm_year + 1900,
                    parts.tm_mon + 1,
                    parts.tm_mday,
                    parts.tm_hour,
                    parts.tm_min,
                    parts.tm_sec,
                    static_cast<int>(now.tv_usec / 10000)};
}

void host_forget_current_directory() {
    kept_current_directory.clear();
}

std::string host_current_directory() {
    if (!kept_current_directory.empty())
        return kept_current_directory;
    std::string buffer(4096, '\0');
    // ERANGE means that the path did not fit, so the buffer doubles from 4096 and the call is
    // repeated. For another error, such as a directory that has been removed, "/" is returned but
    // not kept, so the next call asks the host again.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    // Cuts the buffer at the zero byte that getcwd wrote; otherwise the padding would be part of
    // the string.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    kept_current_directory = buffer;
    return buffer;
}

int host_change_directory(const std::string& path) {
    // Cleared before the attempt. If chdir fails, the cost is one more getcwd, while a stale path
    // could not be noticed.
    kept_current_directory.clear();
    return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

#if defined(__SANITIZE_THREAD__)
#define KELVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVANE_THREAD_SANITIZER 1
#endif
#endif

int host_own_descriptors() {
#if defined(KELVANE_THREAD_SANITIZER)
    // The thread sanitizer knows descriptors by their numbers alone, so that
    // tables of their own would show it races between unrelated files: under
    // it the threads share the table.
    return 0;
#else
    // The calling thread gets a copy of the descriptor table. What it opens afterwards is unknown
    // to the other threads under that number, so a file must be read and closed on the thread that
    // opened it. Files already open are in the copy too and stay open there until they are closed
    // or the thread ends.
    return ::unshare(CLONE_FILES) == 0 ? 0 : errno;
#endif
}

int host_set_thread_stack_size(std::size_t bytes) {
    pthread_attr_t attributes;
    if (int code = ::pthread_getattr_default_np(&attributes))
        return code;
    int code = ::pthread_attr_setstacksize(&attributes, bytes);
    if (code == 0)
        code = ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
    return code;
}

// Counts the processors this thread may run on, which can be fewer than the machine has. If the
// affinity mask cannot be read, the processors online are counted instead. The result is at least
// 1, so it can serve as a number of threads or as a divisor.
int host_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(CPU_COUNT(&allowed), 1);
    return static_cast<int>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

std::string host_random_text(std::size_t length) {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        // May deliver fewer bytes than asked for; the loop asks for the rest. Bytes already
        // received are kept when it fails, and the fallback fills in from there.
        ssize_t n = ::getrandom(bytes.data() + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < length) {
        // No random source: the clock, the process id and a count still
        // differ from run to run; creating exclusively keeps the name safe.
        static std::uint64_t count = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^
                              (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                              (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++count;
        for (std::size_t i = got; i < length; ++i) {
            state += 0x9e3779b97f4a7c15u;  // splitmix64
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
            bytes[i] = static_cast<char>(z ^ (z >> 31));
        }
    }
    for (char& c : bytes)
        c = alphabet[static_cast<unsigned char>(c) % (sizeof alphabet - 1)];
    return bytes;
}

int host_scan_directory(const std::string& path,
                        const std::function<bool(std::string_view name)>& wanted,
                        const std::function<void(std::string_view name, HostKind kind)>& take) {
    if (int code = injected_path_fault("list", path))
        return code;
    DIR* dir = ::opendir(walk_path(path));
    if (dir == nullptr)
        return errno;
    int dir_fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !wanted(name))
            continue;
        HostKind kind = HostKind::other;
        switch (entry->d_type) {
            case DT_REG:
                kind = HostKind::regular;
                break;
            case DT_DIR:
                kind = HostKind::directory;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                struct stat info {};
                kind = ::fstatat(dir_fd, entry->d_name, &info, 0) == 0 ? kind_of(info.st_mode)
                                                                       : HostKind::missing;
                break;
            }
            default:
                break;
        }
        take(name, kind);
    }
    int code = errno;
    ::closedir(dir);
    return code;
}

int host_scan_spellings(const std::string& path, std::string_view upper, std::uint32_t from,
                        const std::function<void(std::string_view name, HostKind kind)>& take) {
    if (int code = injected_path_fault("kind", path))
        return code;
    int dir_fd = ::open(walk_path(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return errno;
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] >= 'A' && upper[i] <= 'Z')
            letters.push_back(i);
    }
    // Spelling k puts a small letter where k has a 1 bit, its highest bit
    // for the first letter: counting up, the names come in byte order, as a
    // capital sorts before every small letter.
    const std::size_t count = letters.size();
    std::string name(upper);
    for (std::uint32_t smalls = from; smalls < (std::uint32_t{1} << count); ++smalls) {
        for (std::size_t j = 0; j < count; ++j) {
            char capital = upper[letters[j]];
            name[letters[j]] = (smalls >> (count - 1 - j) & 1) != 0
                                   ? static_cast<char>(capital + ('a' - 'A'))
                                   : capital;
        }
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        HostKind kind = kind_of(info.st_mode);
        if (S_ISLNK(info.st_mode)) {
            kind = ::fstatat(dir_fd, name.c_str(), &info, 0) == 0 ? kind_of(info.st_mode)
                                                                  : HostKind::missing;
        }
        take(name, kind);
        break;
    }
    ::close(dir_fd);
    return 0;
}

// Empties the list first. After a failure the list may hold the part that was read, so the
// returned code has to be looked at before the entries are used.
int host_read_directory(const std::string& path, std::vector<HostEntry>& entries) {
    entries.clear();
    return host_scan_directory(
        path, [](std::string_view) { return true; },
        [&entries](std::string_view name, HostKind kind) {
            entries.push_back({std::string(name), kind});
        });
}

bool host_directory_listable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.empty() ? "." : walk_path(path), R_OK, AT_EACCESS) == 0;
}

int host_file_kind(const std::string& path, HostKind& kind) {
    kind = HostKind::missing;
    if (int code = injected_path_fault("kind", path))
        return code;
    struct stat info {};
    if (::stat(walk_path(path), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    kind = kind_of(info.st_mode);
    return 0;
}

int host_entry_kind(const std::string& path, bool& present, HostKind& kind) {
    present = false;
    kind = HostKind::missing;
    if (int code = injected_path_fault("kind", path))
        return code;
    struct stat info {};
    if (::lstat(walk_path(path), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    present = true;
    if (!S_ISLNK(info.st_mode)) {
        kind = kind_of(info.st_mode);
        return 0;
    }
    if (::stat(walk_path(path), &info) == 0)
        kind = kind_of(info.st_mode);
    return 0;
}

int host_file_length(const std::string& path, std::int64_t& size) {
    size = 0;
    struct stat info {};
    if (::stat(walk_path(path), &info) != 0)
        return errno;
    size = static_cast<std::int64_t>(info.st_size);
    return 0;
}

std::int64_t host_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The age is that of the entry itself, so for a symbolic link it is the link's own time. The
// modification time is cut to whole seconds: 1700000000500000000 ns gives 1700000000, and at clock
// time 1700000060 the age is 60. A time in the future gives a negative age.
int host_entry_age(const std::string& path, std::int64_t& seconds) {
    seconds = 0;
    HostEntryFacts facts;
    if (int code = host_entry_facts(path, facts))
        return code;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    seconds = static_cast<std::int64_t>(now.tv_sec) - facts.modified_ns / 1000000000;
    return 0;
}

int host_open_file(const std::string& path, HostOpen mode, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", path))
        return code;
    // Look before opening: opening a pipe or a device could wait for ever or
    // act on the device.
    struct stat info {};
    int looked = ::stat(walk_path(path), &info) == 0 ? 0 : errno;
    if (looked == 0 && !S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    }
    if (mode != HostOpen::read && looked == ENOENT) {
        if (int code = injected_path_fault("create", path))
            return code;
    }
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A file written is the one under its name, never one a link points to:
    // anyone who may write the spool directory could plant a link there.
    switch (mode) {
        case HostOpen::read:
            flags |= O_RDONLY;
            break;
        case HostOpen::create:
            flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
            break;
        case HostOpen::append:
            flags |= O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;
            break;
    }
    int opened = open_path(path, flags, 0666);
    if (opened < 0)
        return errno;
    // The entry may have been swapped between the look and the open.
    if (int code = opened_regular_file(opened, path)) {
        ::close(opened);
        return code;
    }
    fd = opened;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, path);
#endif
    return 0;
}

int host_create_new_file(const std::string& path, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", path))
        return code;
    if (int code = injected_path_fault("create", path))
        return code;
    int opened =
        open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (opened < 0)
        return errno;
    fd = opened;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, path);
#endif
    return 0;
}

int host_set_owner_and_mode(int fd, long owner, long group, unsigned mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    // The owner is changed only when it differs, because an ordinary user may not give files away
    // and would otherwise fail even where nothing needs changing. If the change fails, the mode is
    // left as it was.
    if (static_cast<long>(info.st_uid) != owner || static_cast<long>(info.st_gid) != group) {
        if (::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0)
            return errno;
    }
    // After the owner, since giving a file away clears its set-id bits.
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int host_open_known_file(const std::string& path, int& fd, std::int64_t& size) {
    fd = -1;
    size = 0;
    if (int code = injected_path_fault("open", path))
        return code;
    int opened = open_path(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        return errno;
    std::int64_t opened_size = 0;
    if (int code = opened_regular_file(opened, path, &opened_size)) {
        ::close(opened);
        return code;
    }
    fd = opened;
    size = opened_size;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, path);
#endif
    return 0;
}

int host_file_status(const std::string& path, std::int64_t& size, bool& readable) {
    size = 0;
    readable = false;
    // Uses the rules for "open", because this look takes the place of an open: a rule that would
    // fail the open of a file fails its listing in the same way.
    if (int code = injected_path_fault("open", path))
        return code;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    size = static_cast<std::int64_t>(info.st_size);
    // The ids are read once, at the first call, and a later change of user or groups is not
    // noticed. The language makes the first initialisation of such statics safe between threads,
    // so workers may call this at the same time.
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    static const std::vector<gid_t> groups = [] {
        // The first call, with size 0, only asks how many groups there are; the second fills the
        // list. A failure counts as no groups.
        std::vector<gid_t> list(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        int count = ::getgroups(static_cast<int>(list.size()), list.data());
        list.resize(static_cast<std::size_t>(std::max(count, 0)));
        return list;
    }();
    // One class of permission bits decides, in the order owner, group, others, as the host does
    // it. With mode 0040 the owner gets false even when also in the group, since the group bits
    // are not consulted for an owner. A false result is a hint to try a real open, as file_size_at
    // does, because the bits may not tell the whole story.
    if (user == 0) {
        readable = true;
    } else if (info.st_uid == user) {
        readable = (info.st_mode & S_IRUSR) != 0;
    } else if (info.st_gid == group ||
               std::find(groups.begin(), groups.end(), info.st_gid) != groups.end()) {
        readable = (info.st_mode & S_IRGRP) != 0;
    } else {
        readable = (info.st_mode & S_IROTH) != 0;
    }
    return 0;
}

int host_entry_facts(const std::string& path, HostEntryFacts& facts) {
    facts = HostEntryFacts{};
    if (int code = injected_path_fault("kind", path))
        return code;
    struct stat info {};
    if (::lstat(walk_path(path), &info) != 0)
        return errno;
    facts = facts_of(info);
    return 0;
}

int host_open_entry(const std::string& path, int& fd, HostEntryFacts& facts) {
    fd = -1;
    facts = HostEntryFacts{};
    if (int code = injected_path_fault("open", path))
        return code;
    int opened = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return errno;
    struct stat info {};
    int code = ::fstat(opened, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : ENXIO;
    if (code != 0) {
        ::close(opened);
        return code;
    }
    facts = facts_of(info);
    fd = opened;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, path);
#endif
    return 0;
}

namespace {

int open_at(int directory, const std::string& name, int flags, mode_t mode, int& fd) {
    fd = -1;
    int opened;
    do {
        opened = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return errno;
    fd = opened;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, name);
#endif
    return 0;
}

}  // namespace

int host_open_directory(const std::string& path, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", path))
        return code;
    return open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0, fd);
}

int host_open_directory_at(int directory, const std::string& name, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", name))
        return code;
    return open_at(directory, name, O_RDONLY | O_DIRECTORY, 0, fd);
}

int host_directory_names(int directory, std::vector<std::string>& names) {
    names.clear();
    if (int code = injected_descriptor_fault("list", directory))
        return code;
    // The copy is the stream's own, so that closing it leaves `directory` open.
    int copy = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return errno;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        int code = errno;
        ::close(copy);
        return code;
    }
    int code = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            code = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return code;
}

int host_entry_facts_at(int directory, const std::string& name, HostEntryFacts& facts,
                        bool follow) {
    facts = HostEntryFacts{};
    if (int code = injected_path_fault("kind", name))
        return code;
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    facts = facts_of(info);
    return 0;
}

int host_descriptor_facts(int fd, HostEntryFacts& facts) {
    facts = HostEntryFacts{};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    facts = facts_of(info);
    return 0;
}

int host_open_at(int directory, const std::string& name, bool follow, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", name))
        return code;
    return open_at(directory, name, O_RDONLY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW), 0, fd);
}

int host_create_new_file_at(int directory, const std::string& name, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", name))
        return code;
    if (int code = injected_path_fault("create", name))
        return code;
    return open_at(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, fd);
}

int host_rename_at(int directory, const std::string& from, const std::string& to) {
    if (int code = injected_path_fault("rename", to))
        return code;
    return ::renameat(directory, from.c_str(), directory, to.c_str()) == 0 ? 0 : errno;
}

int host_remove_at(int directory, const std::string& name) {
    if (int code = injected_path_fault("remove", name))
        return code;
    return ::unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
}

int host_may_write(const std::string& path, bool& may) {
    may = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    // Making or removing an entry in a directory needs search permission besides write permission,
    // so both are asked for there.
    int wanted = S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
    if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0) {
        may = true;
        return 0;
    }
    // A refusal is an answer: may stays false and the code is 0. Other errors mean that the
    // question could not be settled.
    return errno == EACCES || errno == EROFS || errno == EPERM ? 0 : errno;
}

namespace {

// Runs `make` with the stop signals held back, so that none can end the
// process between the making of a file and its arming.
template <typename Make>
int with_stops_held(Make make) {
    install_stop_handlers();
    sigset_t stops;
    sigset_t saved;
    ::sigemptyset(&stops);
    for (int signal : stop_signals)
        ::sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &saved);
    int code = make();
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return code;
}

}  // namespace

int host_create_mark(const std::string& path, bool& made) {
    made = false;
    if (int code = injected_path_fault("create", path))
        return code == EEXIST ? 0 : code;
    int code = with_stops_held([&] {
        int opened =
            open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (opened < 0)
            return errno == EEXIST ? 0 : errno;
        ::close(opened);
        made = true;
        if (path.size() < sizeof mark_path) {
            std::memcpy(mark_path, path.c_str(), path.size() + 1);
            mark_armed = 1;
        }
        return 0;
    });
    return code;
}

int host_create_temporary(const std::string& path, int& fd) {
    fd = -1;
    if (int code = injected_path_fault("open", path))
        return code;
    if (int code = injected_path_fault("create", path))
        return code;
    // The stop signals wait until the file is both made and armed, so that
    // none can end the process in between and leave the file behind.
    int opened = -1;
    int code = with_stops_held([&] {
        opened = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (opened < 0)
            return errno;
        if (path.size() < sizeof temporary_path) {
            std::memcpy(temporary_path, path.c_str(), path.size() + 1);
            temporary_armed = 1;
        }
        return 0;
    });
    if (code != 0)
        return code;
    fd = opened;
#ifdef KELVANE_FAULTS
    remember_descriptor(opened, path);
#endif
    return 0;
}

void host_end_temporary() {
    temporary_armed = 0;
    mark_armed = 0;
}

// The other status flags are read first and put back, so O_NONBLOCK and the like survive. While
// append is on, Linux puts the bytes of host_write_at at the end of the file whatever the offset,
// so it must be off for writing in place.
int host_set_append(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    flags = on ? flags | O_APPEND : flags & ~O_APPEND;
    return ::fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

int host_read(int fd, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (int code = injected_descriptor_fault("read", fd))
        return code;
    for (;;) {
        // One successful read is enough, even when it returns fewer bytes than asked for. Just a
        // count of 0 for a size above 0 means the end of the file.
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int host_read_at(int fd, char* buffer, std::size_t size, std::int64_t offset, std::size_t& got) {
    got = 0;
    if (int code = injected_descriptor_fault("read", fd))
        return code;
    return read_all_at(fd, buffer, size, offset, got);
}

int host_write(int fd, std::string_view bytes) {
    if (int code = injected_descriptor_fault("write", fd))
        return code;
    return put_all(bytes, [fd](std::string_view rest, std::size_t) {
        return ::write(fd, rest.data(), rest.size());
    });
}

int host_create_memory_file(int& fd) {
    fd = -1;
    if (int code = injected_fault("spill", "create"))
        return code;
    fd = ::memfd_create("kelvane-lines", MFD_CLOEXEC);
    return fd >= 0 ? 0 : errno;
}

int host_write_memory_file(int fd, std::string_view bytes, std::int64_t offset) {
    if (int code = injected_fault("spill", "write"))
        return code;
    return put_all(bytes, [fd, offset](std::string_view rest, std::size_t done) {
        return ::pwrite(fd, rest.data(), rest.size(),
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

int host_read_memory_file(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    if (int code = injected_fault("spill", "read"))
        return code;
    std::size_t got = 0;
    int code = read_all_at(fd, buffer, size, offset, got);
    return code != 0 ? code : got == size ? 0 : EIO;
}

void host_free_memory_file_range(int fd, std::int64_t offset, std::int64_t length) {
    // A range not given back only costs memory until the file is closed.
    (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(length));
}

void host_close_memory_file(int fd) {
    ::close(fd);
}

int host_write_at(int fd, std::string_view bytes, std::int64_t offset) {
    if (int code = injected_descriptor_fault("write", fd))
        return code;
    return put_all(bytes, [fd, offset](std::string_view rest, std::size_t done) {
        return ::pwrite(fd, rest.data(), rest.size(),
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

namespace {

// How long an appender waits for another to finish its record.
constexpr std::int64_t record_turn_ms = 1000;

void sleep_milliseconds(std::int64_t ms);

// Takes the file's flock for one record, waiting at most record_turn_ms;
// whether it was had.
bool take_record_turn(int fd) {
    const std::int64_t deadline = host_monotonic_milliseconds() + record_turn_ms;
    std::int64_t pause = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        std::int64_t left = deadline - host_monotonic_milliseconds();
        if (left <= 0)
            return false;
        sleep_milliseconds(std::min(pause, left));
        pause = std::min<std::int64_t>(pause * 2, 20);
    }
}

// One write of the record, at the end (`offset` -1) or from `offset`; the
// bytes the host took, or -1 with errno.
ssize_t write_once(int fd, std::string_view bytes, std::int64_t offset) {
    ssize_t n;
    do {
        n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                       : ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

// Undoes the first `written` bytes of a record that began at `began` in a
// file of `old_size` bytes, whose bytes from `began` on were `old_tail`: when
// the file still ends where the part ends, it is cut back and the bytes
// written over are put back.
void undo_part(int fd, std::int64_t began, std::int64_t written, std::int64_t old_size,
               const std::string& old_tail) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    std::int64_t end = std::max(began + written, old_size);
    if (static_cast<std::int64_t>(info.st_size) != end)
        return;  // another writer appended after it: cutting would take theirs
    if (!old_tail.empty()) {
        std::string_view back = old_tail;
        std::int64_t at = began;
        while (!back.empty()) {
            ssize_t n = ::pwrite(fd, back.data(), back.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            back.remove_prefix(static_cast<std::size_t>(n));
            at += n;
        }
    }
    while (::ftruncate(fd, static_cast<off_t>(old_size)) != 0 && errno == EINTR) {
    }
}

// host_append_record once the turn is had; `injected` the code of a fault
// rule that fails it, or 0.
int write_record(int fd, std::string_view bytes, std::int64_t offset, int injected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    const std::int64_t old_size = static_cast<std::int64_t>(info.st_size);
    // What a record written from `offset` writes over, to be put back.
    std::string old_tail;
    if (offset >= 0 && offset < old_size) {
        old_tail.resize(static_cast<std::size_t>(old_size - offset));
        std::size_t got = 0;
        if (int code = read_all_at(fd, old_tail.data(), old_tail.size(), offset, got))
            return code;
        if (got < old_tail.size())
            return EIO;
    }
    const std::int64_t start = offset >= 0 ? offset : old_size;
    // Reserved without making the file longer, so that a full disk is met
    // here, before any byte is written. A file system that cannot reserve
    // leaves it to the undo.
    if (injected == 0 &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                    static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return errno;
    }
    std::string_view record = injected != 0 ? bytes.substr(0, bytes.size() / 2) : bytes;
    ssize_t n = record.empty() ? 0 : write_once(fd, record, offset);
    if (n < 0)
        return errno;  // nothing was written
    if (injected == 0 && static_cast<std::size_t>(n) == bytes.size())
        return 0;
    int code = injected;
    if (injected == 0) {
        // The rest once more, while the turn is still had: a host that took a
        // part for a passing reason takes it, one that cannot tells why.
        std::string_view rest = bytes.substr(static_cast<std::size_t>(n));
        ssize_t more = write_once(fd, rest, offset < 0 ? -1 : offset + n);
        if (more == static_cast<ssize_t>(rest.size()))
            return 0;
        code = more < 0 ? errno : ENOSPC;
        if (more > 0)
            n += more;
    }
    // Where the part began: when appending, the descriptor's position is now
    // its end, wherever another writer had moved the end of the file to.
    std::int64_t began = start;
    std::int64_t size_before = old_size;
    if (offset < 0) {
        off_t position = ::lseek(fd, 0, SEEK_CUR);
        began = position >= 0 ? static_cast<std::int64_t>(position) - n : -1;
        size_before = began;
    }
    if (n > 0 && began >= 0)
        undo_part(fd, began, n, size_before, old_tail);
    return code;
}

}  // namespace

int host_append_record(int fd, std::string_view bytes, std::int64_t offset) {
    int injected = injected_descriptor_fault("write", fd);
    if (bytes.empty())
        return injected;
    bool turn = take_record_turn(fd);
    int code = write_record(fd, bytes, offset, injected);
    if (turn)
        ::flock(fd, LOCK_UN);
    return code;
}

int host_file_size(int fd, std::int64_t& size) {
    size = 0;
    if (int code = injected_descriptor_fault("size", fd))
        return code;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    size = static_cast<std::int64_t>(info.st_size);
    return 0;
}

int host_sync(int fd) {
    // Shares the rules for "write", so a count on "write" includes the syncs of the same file.
    if (int code = injected_descriptor_fault("write", fd))
        return code;
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int host_close(int fd) {
    // Asked before the name is forgotten, because a rule that names a file finds it through the
    // descriptor. The name goes before the real close, after which the number may be given out
    // again.
    int injected = injected_descriptor_fault("close", fd);
#ifdef KELVANE_FAULTS
    forget_descriptor(fd);
#endif
    // An injected failure still closes the descriptor, as a real failed close does here. In both
    // cases the caller must treat it as gone.
    if (int code = injected) {
        ::close(fd);
        return code;
    }
    // After an interrupted close the descriptor is gone on this host; do not
    // try again.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

namespace {

constexpr off_t large_removal = 4 * 1024 * 1024;

// A descriptor of the file at `path` when it is a large regular file, else
// -1.
int hold_large_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size < large_removal) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes the descriptor in a thread of its own, or here when the host gives
// none.
void close_elsewhere(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

}  // namespace

int host_remove_file(const std::string& path) {
    if (int code = injected_path_fault("remove", path))
        return code;
    int held = hold_large_file(path);
    int code = ::unlink(walk_path(path)) == 0 ? 0 : errno;
    if (held >= 0)
        close_elsewhere(held);
    return code;
}

int host_rename(const std::string& from, const std::string& to) {
    // Rules match the new name, not the old one. The rename itself replaces an existing target in
    // one step, so a reader finds either the old file or the new one.
    if (int code = injected_path_fault("rename", to))
        return code;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

void sleep_milliseconds(std::int64_t ms) {
    // Split into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. nanosleep writes the
    // time left back into pause, so a signal does not make the sleep longer or shorter.
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Counts from an arbitrary start and is unaffected by setting the clock, so only differences
// between two results have a meaning. The waiting loops rely on that.
std::int64_t host_monotonic_milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// The lock file's name for a lock name: the name itself where it is plain,
// else its hash, so that no name reaches outside the directory.
std::string lock_file_of(const std::string& name) {
    bool plain = !name.empty() && name.size() <= 64 && name.front() != '.' &&
                 name.find_first_not_of(
                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                     "0123456789._-") == std::string::npos;
    if (plain)
        return "." + name + ".lock";
    std::uint64_t hash = text_hash(name);
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return ".kelvane-" + std::string(text) + ".lock";
}

// Opens the lock file `file` in `directory`, made when missing: 0 and the
// descriptor, or the host code.
int open_lock_file(int directory, const std::string& file, int& fd) {
    fd = -1;
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        int opened = ::openat(directory, file.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (opened >= 0) {
            // Readable by whoever may enter the directory, whatever the umask.
            ::fchmod(opened, 0644);
            fd = opened;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return errno;
        opened = ::openat(directory, file.c_str(), flags);
        if (opened >= 0) {
            fd = opened;
            return 0;
        }
        if (errno == ENOENT || errno == EINTR)
            continue;  // removed by its holder meanwhile
        return errno;
    }
}

// Whether the name `file` in `directory` is still the file open on `fd`.
bool still_named(int directory, const std::string& file, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(directory, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

}  // namespace

int host_lock(const std::string& directory, const std::string& name, std::int64_t wait_ms,
              HostLock& lock) {
    lock = HostLock{};
#ifdef KELVANE_FAULTS
    if (const char* wait = std::getenv("KELVANE_LOCK_WAIT"))
        wait_ms = std::atoi(wait);
#endif
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const std::string file = lock_file_of(name);
    // Kept in nanoseconds, so that the whole wait is waited, not a part of a
    // millisecond less.
    auto monotonic_ns = [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const std::int64_t deadline = monotonic_ns() + wait_ms * 1000000;
    std::int64_t pause_ms = 1;
    int fd = -1;
    int code = 0;
    for (;;) {
        if (fd < 0) {
            if ((code = open_lock_file(dir, file, fd)) != 0)
                break;
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                code = errno;
                break;
            }
            if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
                code = S_ISREG(info.st_mode) ? EMLINK : ENXIO;
                break;
            }
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (still_named(dir, file, fd)) {
                lock = HostLock{fd, dir, file};
                return 0;
            }
            // The holder before removed it as it gave the lock up: the file
            // that the name holds now is the lock.
            ::close(fd);
            fd = -1;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            code = errno;
            break;
        }
        std::int64_t left = deadline - monotonic_ns();
        if (left <= 0) {
            code = EWOULDBLOCK;
            break;
        }
        sleep_milliseconds(std::min(pause_ms, (left + 999999) / 1000000));
        pause_ms = std::min<std::int64_t>(pause_ms * 2, 20);
        // The lock file may have been removed and made afresh meanwhile.
        if (!still_named(dir, file, fd)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::close(dir);
    return code;
}

void host_remove_lock_at_stop(const HostLock& lock) {
    if (lock.fd < 0 || lock.file.size() >= sizeof armed_lock_file)
        return;
    install_stop_handlers();
    lock_armed = 0;
    std::memcpy(armed_lock_file, lock.file.c_str(), lock.file.size() + 1);
    armed_lock_directory = lock.directory;
    armed_lock_fd = lock.fd;
    lock_armed = 1;
}

void host_unlock(HostLock& lock) {
    if (lock.fd < 0)
        return;
    if (lock_armed && armed_lock_fd == lock.fd)
        lock_armed = 0;
    // Removed while still held, so that nobody takes the lock on a file that
    // is about to lose its name.
    if (still_named(lock.directory, lock.file, lock.fd))
        ::unlinkat(lock.directory, lock.file.c_str(), 0);
    ::close(lock.fd);
    ::close(lock.directory);
    lock = HostLock{};
}

}  // namespace kelvane

// ---------------------------------------------------------------------------
// The BBS adapter (kelvane-fbb). See the section of that name in host.h. The
// headers it needs beyond the file services are included here, so that this
// section stands apart from the rest of the file.
// ---------------------------------------------------------------------------

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>

namespace kelvane {

namespace {

// A descriptor above standard error, so that setting up a child's standard
// descriptors cannot close it by accident; `fd` is closed when moved.
int above_standard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    // Gives the lowest free number from 3 up, with close-on-exec set on the copy. A negative fd
    // has already been handed back unchanged above.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// In a forked child: closes every descriptor from 3 on but `keep` (-1: all).
void close_other_descriptors(int keep) {
#ifdef SYS_close_range
    if (keep < 0 && ::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    if (keep >= 3 && ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0 &&
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0) {
        return;
    }
#endif
    for (int fd = 3; fd < 4096; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

// Turns the raw wait status into one number in the manner of the shells: exit code 3 gives 3, and
// an end by SIGKILL (9) gives 137.
int status_of(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return 255;
}

}  // namespace

std::string host_program_path() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no final zero and cuts a long path without saying so. A result that fills the
    // whole buffer may have been cut, so it counts as unknown and gives an empty string.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

bool host_is_executable(const std::string& path) {
    struct stat info {};
    // The kind is tested as well, since directories normally carry the execute bit too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool host_same_file(int fd, int other) {
    struct stat one {};
    struct stat two {};
    return ::fstat(fd, &one) == 0 && ::fstat(other, &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

void host_system_log(const char* name, const std::string& text) {
    ::openlog(name, LOG_PID | LOG_NDELAY, LOG_USER);
    ::syslog(LOG_WARNING, "%s", text.c_str());
    ::closelog();
}

int host_write_waiting(int fd, std::string_view bytes, std::int64_t limit_ms) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(limit_ms, 1 << 30)));
        if (ready == 0)
            return ETIMEDOUT;
        if (ready < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

int host_read_waiting(int fd, char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        int code = host_read(fd, buffer, size, got);
        if (code != EAGAIN && code != EWOULDBLOCK)
            return code;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return errno;
    }
}

int host_wait_pipe_drained(int fd, std::int64_t limit_ms) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return 0;
    const std::int64_t deadline = host_monotonic_milliseconds() + limit_ms;
    std::int64_t pause = 1;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0)
            return errno;
        if (unread <= 0)
            return 0;
        std::int64_t left = deadline - host_monotonic_milliseconds();
        if (left <= 0)
            return ETIMEDOUT;
        sleep_milliseconds(std::min(pause, left));
        pause = std::min<std::int64_t>(pause * 2, 10);
    }
}

namespace {

// What the child of host_start_program works from. The child shares the
// parent's memory until its exec (the parent waits meanwhile), so all of it
// is made before and only written back through `failure`.
struct ProgramStart {
    const char* program;
    char* const* argv;
    const char* directory;
    int nothing;
    int error_target;
    int output_target;
    pid_t parent;
    sigset_t mask;         // the parent's own, put back before the exec
    volatile int failure;  // the errno of a failed start, 0 when it ran
};

// The child until its exec: only system calls, on its own small stack.
// In a child: every caught signal back to its default (ignored ones stay
// ignored), with only system calls.
void default_caught_signals() {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            action.sa_handler != SIG_IGN) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            ::sigaction(signal, &action, nullptr);
        }
    }
}

int start_child(void* argument) {
    ProgramStart& start = *static_cast<ProgramStart*>(argument);
    // A handler of the parent would run on the parent's memory: every caught
    // signal goes back to its default before any is let through.
    default_caught_signals();
    ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
    int code = 0;
    // A group of its own, so that whatever it starts ends with it; and
    // no life beyond the adapter's, should the host kill that.
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start.parent)
        ::_exit(127);
    if (::chdir(start.directory) != 0) {
        code = errno;
    } else if (::dup2(start.nothing, 0) < 0 || ::dup2(start.output_target, 1) < 0 ||
               ::dup2(start.error_target, 2) < 0) {
        code = errno;
    } else {
        close_other_descriptors(-1);
        ::execv(start.program, start.argv);
        code = errno;
    }
    start.failure = code != 0 ? code : EINVAL;
    ::_exit(127);
}

}  // namespace

int host_start_program(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& directory, int error_fd, int& pid, int output_fd) {
    pid = -1;
    // Everything the child uses is made before it starts.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, nullptr);

    int nothing = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nothing < 0)
        return errno;
    if (error_fd == 0 || error_fd == 1)
        error_fd = -1;  // standard input or output is never a place for errors
    if (output_fd == 0 || output_fd == 2)
        output_fd = -1;
    ProgramStart start{path.c_str(),
                       argv.data(),
                       directory.c_str(),
                       nothing,
                       error_fd >= 0 ? error_fd : nothing,
                       output_fd >= 0 ? output_fd : nothing,
                       ::getpid(),
                       {},
                       0};
    // The child borrows the parent's memory instead of a copy of it, and the
    // parent goes on only once the child has made its exec or ended: no page
    // tables copied, no pipe to hear of a failed start. No signal reaches the
    // child before it has put the handlers back to their defaults.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &start.mask);
    // The child's stack lies in this frame, which the parent leaves alone
    // until the child is done with it.
    alignas(16) char stack[32 * 1024];
    pid_t child =
        ::clone(start_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int code = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
    ::close(nothing);
    if (code != 0)
        return code;
    if (start.failure != 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return start.failure;
    }
    pid = static_cast<int>(child);
    return 0;
}

namespace {

// In a forked child: the host layer's state of this process as a new
// process has it, so that the entry it runs starts as a started program.
void forget_parent_state() {
    kept_current_directory.clear();
    screen_given_up = false;
    output_given_up = false;
    temporary_armed = 0;
    mark_armed = 0;
    lock_armed = 0;
    armed_lock_directory = -1;
    armed_lock_fd = -1;
    // The handlers went back to their defaults: a stop signal is taken over
    // anew, from the default action.
    stop_handlers_installed = false;
#ifdef KELVANE_FAULTS
    faults_read = false;
    fault_rules.clear();
    descriptor_names.clear();
#endif
}

}  // namespace

int host_start_entry(ProgramEntry entry, const std::string& path,
                     const std::vector<std::string>& arguments, const std::string& directory,
                     int error_fd, int& pid) {
    pid = -1;
    std::vector<const char*> argv{path.c_str()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, nullptr);

    int nothing = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nothing < 0)
        return errno;
    if (error_fd == 0 || error_fd == 1)
        error_fd = -1;  // standard input or output is never a place for errors
    // The child tells a failed start over this pipe; its end closed with
    // nothing written is a start made.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(nothing);
        return code;
    }
    report[0] = above_standard(report[0]);
    report[1] = above_standard(report[1]);
    const pid_t parent = ::getpid();
    // No signal reaches the child before its handlers are back at their
    // defaults.
    sigset_t all;
    sigset_t mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &mask);
    pid_t child = ::fork();
    if (child == 0) {
        default_caught_signals();
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        int code = 0;
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        if (::chdir(directory.c_str()) != 0) {
            code = errno;
        } else if (::dup2(nothing, 0) < 0 || ::dup2(nothing, 1) < 0 ||
                   ::dup2(error_fd >= 0 ? error_fd : nothing, 2) < 0) {
            code = errno;
        }
        if (code != 0) {
            ssize_t told = ::write(report[1], &code, sizeof code);
            static_cast<void>(told);  // unheard, the start is taken as made
            ::_exit(127);
        }
        close_other_descriptors(-1);
        forget_parent_state();
        int status = 255;
        try {
            status = entry(static_cast<int>(argv.size() - 1), argv.data());
        } catch (...) {
            // As an exception that leaves a main: nothing of this process's
            // callers is unwound.
            std::abort();
        }
        std::exit(status);
    }
    int code = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::close(report[1]);
    ::close(nothing);
    if (code == 0) {
        int failure = 0;
        std::size_t got = 0;
        get_all(reinterpret_cast<char*>(&failure), sizeof failure, got,
                [&](char* rest, std::size_t left, std::size_t) {
                    return ::read(report[0], rest, left);
                });
        if (got == sizeof failure) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            code = failure != 0 ? failure : EINVAL;
        }
    }
    ::close(report[0]);
    if (code != 0)
        return code;
    pid = static_cast<int>(child);
    return 0;
}

int host_wait_program(int pid, std::int64_t limit_ms, bool& ended, int& status) {
    bool input = false;
    return host_wait_program_or_input(pid, limit_ms, -1, ended, status, input);
}

int host_wait_program_or_input(int pid, std::int64_t limit_ms, int input_fd, bool& ended,
                               int& status, bool& input) {
    ended = false;
    status = 0;
    input = false;
    const std::int64_t deadline = host_monotonic_milliseconds() + limit_ms;
    // A descriptor that becomes readable when the program ends: the wait is
    // one poll, woken by the end itself.
    int watch = -1;
#ifdef SYS_pidfd_open
    watch = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
#endif
    std::int64_t pause = 1;
    int code = 0;
    for (;;) {
        int raw = 0;
        pid_t got = ::waitpid(static_cast<pid_t>(pid), &raw, WNOHANG);
        if (got == static_cast<pid_t>(pid)) {
            ended = true;
            status = status_of(raw);
            break;
        }
        if (got < 0 && errno != EINTR) {
            code = errno;
            break;
        }
        std::int64_t left = deadline - host_monotonic_milliseconds();
        if (left <= 0)
            break;
        // A kernel without process descriptors: look now and then.
        std::int64_t wait =
            watch >= 0 ? std::min<std::int64_t>(left, 1 << 30) : std::min(pause, left);
        pause = std::min<std::int64_t>(pause * 2, 20);
        pollfd watched[2] = {{watch, POLLIN, 0}, {input_fd, POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(wait)) > 0 && watched[1].revents != 0) {
            input = true;
            break;
        }
    }
    if (watch >= 0)
        ::close(watch);
    if (ended)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);  // what it left running in its group
    return code;
}

bool host_hung_up(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

int host_kill_program(int pid) {
    // The whole group: a wrapper's own children as well.
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
        return errno;
    while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0) {
        if (errno != EINTR)
            return errno == ECHILD ? 0 : errno;
    }
    return 0;
}

int host_open_scratch_file(const std::string& directory, int& fd) {
    fd = -1;
#ifdef O_TMPFILE
    int opened = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (opened >= 0) {
        fd = opened;
        return 0;
    }
    // These codes are how a file system or kernel without unnamed files answers, and they lead to
    // the fallback. Others, such as a full disk or a refused directory, would strike there too and
    // are returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
#endif
    // A file system without unnamed files: a hidden name, removed at once.
    std::string path = directory + "/.kelvane-scratch-" + host_random_text(12);
    int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A name that is already taken fails here with EEXIST; there is no second try with another
    // name.
    if (made < 0)
        return errno;
    ::unlink(path.c_str());
    // The name has been removed but the file lives on until its last descriptor is closed, so it
    // leaves nothing behind even if the process is killed.
    fd = made;
    return 0;
}

int host_append_whole(const std::string& path, std::string_view bytes) {
    int opened = open_path(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (opened < 0)
        return errno;
    struct stat info {};
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        int code = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        ::close(opened);
        return code;
    }
    int code = host_append_record(opened, bytes);
    if (::close(opened) != 0 && code == 0 && errno != EINTR)
        code = errno;
    return code;
}

long host_effective_user() {
    return static_cast<long>(::geteuid());
}

int host_process_id() {
    return static_cast<int>(::getpid());
}

int host_path_owner(const std::string& path, long& owner, long& group) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    owner = static_cast<long>(info.st_uid);
    group = static_cast<long>(info.st_gid);
    return 0;
}

int host_open_own_file(const std::string& path, int& fd) {
    fd = -1;
    int opened = open_path(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (opened < 0)
        return errno;
    struct stat info {};
    int code = 0;
    if (::fstat(opened, &info) != 0)
        code = errno;
    else if (!S_ISREG(info.st_mode))
        code = ENXIO;
    else if (info.st_uid != ::geteuid())
        code = EPERM;
    else if (info.st_nlink != 1)
        code = EMLINK;
    if (code != 0) {
        ::close(opened);
        return code;
    }
    fd = opened;
    return 0;
}

int host_split_process(int& channel, int& pid) {
    channel = -1;
    pid = -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;
    pid_t child = ::fork();
    if (child < 0) {
        int code = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return code;
    }
    ::close(ends[child == 0 ? 0 : 1]);
    channel = ends[child == 0 ? 1 : 0];
    pid = static_cast<int>(child);
    return 0;
}

int host_become_user(long user, long group, const std::vector<long>& groups, int parent) {
    if (int code = host_take_user(user, group, groups))
        return code;
    // A change of user clears the parent-death signal: asked for only now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return errno;
    if (static_cast<int>(::getppid()) != parent)
        return ESRCH;
    return 0;
}

int host_wait_child(int pid, int& status) {
    int raw = 0;
    while (::waitpid(static_cast<pid_t>(pid), &raw, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    status = status_of(raw);
    return 0;
}

int host_send(int fd, std::string_view bytes) {
    return put_all(bytes, [fd](std::string_view rest, std::size_t) {
        return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
}

int host_receive(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    if (int code = get_all(buffer, size, got, [fd](char* rest, std::size_t left, std::size_t) {
            return ::recv(fd, rest, left, 0);
        }))
        return code;
    return got < size ? EPIPE : 0;
}

int host_take_user(long user, long group, const std::vector<long>& groups) {
    std::vector<gid_t> list;
    for (long g : groups)
        list.push_back(static_cast<gid_t>(g));
    if (::setgroups(list.size(), list.data()) != 0)
        return errno;
    auto g = static_cast<gid_t>(group);
    auto u = static_cast<uid_t>(user);
    if (::setresgid(g, g, g) != 0 || ::setresuid(u, u, u) != 0)
        return errno;
    // Root must be gone for good, or the judgement would be root's.
    if (u != 0 && (::setuid(0) == 0 || ::geteuid() != u))
        return EPERM;
    return 0;
}

int host_make_scratch_directory(const std::string& parent, std::string& path) {
    std::string name = parent + "/kelvane-check.XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        return errno;
    path = name;
    return 0;
}

int host_remove_directory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int host_set_environment(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0 ? 0 : errno;
}

int host_make_symlink(const std::string& target, const std::string& path) {
    return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
}

int host_read_symlink(const std::string& path, std::string& target) {
    target.clear();
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0)
        return errno;
    if (static_cast<std::size_t>(n) == buffer.size())
        return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<std::size_t>(n));
    return 0;
}

int host_read_text_file(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    int fd = -1;
    if (int code = host_open_file(path, HostOpen::read, fd))
        return code;
    char buffer[8192];
    std::size_t got = 0;
    int code = 0;
    while (bytes.size() < limit) {
        code = host_read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()), got);
        if (code != 0 || got == 0)
            break;
        bytes.append(buffer, got);
    }
    host_close(fd);
    return code;
}

int host_may_open(const std::string& path, bool write, bool& may) {
    may = false;
    // Look before opening: opening a device could act on it.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return errno;
    if (S_ISLNK(entry.st_mode))
        return ELOOP;
    if (!S_ISREG(entry.st_mode))
        return S_ISDIR(entry.st_mode) ? EISDIR : ENXIO;
    int opened = open_path(
        path, (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (opened < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? 0 : errno;
    struct stat info {};
    int code = ::fstat(opened, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : ENXIO;
    ::close(opened);
    may = code == 0;
    return code;
}

}  // namespace kelvane
