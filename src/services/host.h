// The host seam: every call into the operating system is made here, and only
// here, so that tests and fault injection have one place to stand in.
// Functions report failure as a host error code (errno value), never by
// raising; the services above map codes to error numbers.
//
// Fault injection. Built with KELVANE_FAULTS defined (the CMake option of that
// name), the file calls below consult the environment variable KELVANE_FAULT,
// a comma-separated list of rules CALL:N:CODE or CALL:N:CODE:NAME, for example
//     KELVANE_FAULT=write:3:ENOSPC,open:2:EIO,read:1:EIO:RIG100.TXT
// which makes the third write and the second open of the run fail with those
// codes, and the first read from a file whose name holds RIG100.TXT. CALL is
// one of list, kind, open, create, read, write, size, close, remove, rename, spill;
// write counts host_write, host_write_at, host_append_record and host_sync
// alike, read host_read and host_read_at, kind host_file_kind and
// host_entry_facts, and create is an open for writing of a name that has no
// entry yet (it is counted as an open as well). CALL status is the look at a file just opened
// (host_open_file, host_open_known_file). N counts the calls that the rule applies to, from 1, each
// rule on its own; "*" makes every such call fail. NAME, when given, limits the rule to calls on
// files whose host name (the last component of the path; for read, write, size and close the name
// the descriptor was opened under; for rename the new name) contains NAME. CODE is an errno name
// (ENOSPC, EDQUOT, EIO, EACCES, EPERM, EROFS, EMFILE, ENFILE, ENOENT, ENOTDIR,
// EISDIR, EEXIST, ELOOP, EFBIG) or a number. A failing call does nothing
// else, except that a failing close still releases the descriptor. CODE may
// also name a signal (SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSTOP): the call
// then raises it on the process and, should the process go on, does its work
// as usual, so that a test can stop or kill a run at a chosen call. Without
// KELVANE_FAULTS the variable is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Makes the process safe to run whatever the host left it: descriptors 0 to
// 2 that are not open are opened on /dev/null, so that no file the program
// opens is taken for the screen; a write to a pipe that has lost its reader
// fails with EPIPE and a write past the file size limit with EFBIG, instead
// of the signals (SIGPIPE, SIGXFSZ) that would end the process.
void host_prepare_process();

// Standard error, which stands for the screen. Best effort: a failed write
// is dropped, and a screen that takes no bytes for a second (a reader that
// has stopped reading) is given up for the rest of the run.
void host_write_screen(std::string_view bytes);
bool host_screen_is_terminal();

// Standard output, used only for the usage and version texts; best effort
// as the screen.
void host_write_output(std::string_view bytes);

// The value of an environment variable, or nothing when unset.
std::optional<std::string> host_environment(const char* name);

// The local time now, with hundredths of a second.
struct HostTime {
    int year, month, day, hour, minute, second, hundredths;
};
HostTime host_local_time();

// The host's current directory as an absolute path. It is asked for once
// and kept until host_change_directory changes it. While it is kept, a path
// below it is handed to the host relative to it, which walks fewer
// directories to the same entry: whoever changes the directory otherwise
// forgets it first (host_forget_current_directory).
std::string host_current_directory();

// Forgets the kept current directory. For tests, which change it.
void host_forget_current_directory();

// Makes `path` the host's current directory (the kept one is forgotten); 0
// or the host error code.
int host_change_directory(const std::string& path);

// How many processors the process may run on (at least 1).
int host_processor_count();

// Gives the calling thread a table of open descriptors of its own, a copy of
// the process's, so that threads that each open and close thousands of files
// do not queue for the one table; a descriptor the thread opens afterwards
// is its own, and the copies go when the thread ends. 0 or the host error
// code (the thread then shares the table, and nothing else changes).
int host_own_descriptors();

// Gives every thread started from now on a stack of `bytes` (rounded up by the
// host) instead of the host's usual one, the size of the stack limit (often 8
// MB), whose mapping costs a short-lived worker more than it needs. 0 or the
// host error code (nothing then changes).
int host_set_thread_stack_size(std::size_t bytes);

// `length` letters and digits (0-9, a-z) from the kernel's random source, for
// names that nobody can guess.
std::string host_random_text(std::size_t length);

// What a directory entry is, symbolic links followed. `missing` is a dangling
// link (or a name that does not exist at all).
enum class HostKind { missing, regular, directory, other };

struct HostEntry {
    std::string name;
    HostKind kind;
};

// Every entry of a directory but "." and "..", in the host's order.
int host_read_directory(const std::string& path, std::vector<HostEntry>& entries);

// Every entry of a directory but "." and "..", in the host's order, without
// holding them: `wanted` sees each name (valid only during the call), and an
// entry it wants goes on to `take` with its kind, looked up only then when the
// directory does not tell it. Lets a directory of hundreds of thousands of
// entries be read for the few that matter. Counted as a list for fault
// injection.
int host_scan_directory(const std::string& path,
                        const std::function<bool(std::string_view name)>& wanted,
                        const std::function<void(std::string_view name, HostKind kind)>& take);

// The least in byte order of the entries of a directory whose names,
// upper-cased (a to z only), are `upper`, with its kind as host_scan_directory
// gives it, told to `take` (nothing is told when there is none): found by
// asking for the spellings of `upper` in small and capital letters by name,
// in byte order (all capitals first), up to the first that is there, instead
// of reading the directory, so that the cost does not grow with the
// directory. `from` spellings are not asked: the caller knows that the first
// ones are not there (1 skips the name in capitals). The directory is opened
// for reading, and fails as host_scan_directory does when it cannot be.
// Counted as a kind for fault injection: it asks for names, it does not list.
int host_scan_spellings(const std::string& path, std::string_view upper, std::uint32_t from,
                        const std::function<void(std::string_view name, HostKind kind)>& take);

// Whether this process may read the entries of the directory at `path` (its
// read permission, as opening it to read would find), asked without reading
// them. Not counted for fault injection.
bool host_directory_listable(const std::string& path);

// The kind of the entry at `path`, links followed; ENOENT and ENOTDIR give
// 0 and `missing`.
int host_file_kind(const std::string& path, HostKind& kind);

// Whether there is an entry at `path` itself, a symbolic link that points
// nowhere included, and its kind with links followed (`missing` for such a
// link); ENOENT and ENOTDIR give 0 and no entry. One question of the host for
// an entry that is not a link. Counted as a kind for fault injection.
int host_entry_kind(const std::string& path, bool& present, HostKind& kind);

// The size of the entry at `path`, links followed, as the host tells it now.
// Not counted for fault injection: a search asks it only to choose which of
// its threads reads a file, which changes nothing that the file gives.
int host_file_length(const std::string& path, std::int64_t& size);

// The time now, in nanoseconds since 1970, the clock of the files' times.
std::int64_t host_now_ns();

// How many seconds ago the entry at `path` itself (a link not followed) was
// last modified. Counted as a kind for fault injection.
int host_entry_age(const std::string& path, std::int64_t& seconds);

enum class HostOpen {
    read,    // read only
    create,  // write only; created (mode 0666 less the umask) or emptied
    append,  // read and write, created when missing, every write at the end
};

// Opens a regular file. An existing entry that is not a regular file is never
// opened: EISDIR for a directory, ENXIO for a device, pipe or socket. A file
// opened for writing (create, append) is opened or created where it is
// named, never through a symbolic link: ELOOP when the name is a link,
// dangling or not.
int host_open_file(const std::string& path, HostOpen mode, int& fd);

// Creates a new file for writing (mode 0666 less the umask) under `path`,
// which nothing may be there under yet (EEXIST otherwise, a dangling link
// included), so that the file is never reached through a link: as
// host_create_new_file, but for a file that is the program's own. Until
// host_end_temporary the file counts as the process's temporary: should a
// SIGTERM, SIGINT or SIGHUP stop the process meanwhile, the file is removed
// before the process ends as the signal says (a signal that the process was
// started with ignored stays ignored). One temporary at a time. Counted as an
// open and a create for fault injection.
int host_create_temporary(const std::string& path, int& fd);

// Makes an empty file under `path`, only where nothing is yet (a link or
// anything else already there counts as the mark, and `made` stays false),
// as the sign that a temporary of host_create_temporary may lie in its
// directory: a later run looks for temporaries only where it finds the
// sign. A mark made here counts as the process's own until
// host_end_temporary: a stop signal removes it after the temporary. Counted
// as a create for fault injection (EEXIST there: already marked).
int host_create_mark(const std::string& path, bool& made);

// The temporary, and the mark made for it, have been renamed into place or
// removed: a stop signal no longer removes anything.
void host_end_temporary();

// Stops (or starts) an append descriptor writing at the end, so that
// host_write_at and host_append_record place bytes where they are told.
int host_set_append(int fd, bool on);

// Reads up to `size` bytes from the descriptor's position; `got` is 0 at the
// end of the file.
int host_read(int fd, char* buffer, std::size_t size, std::size_t& got);

// Reads up to `size` bytes from `offset`, leaving the position alone.
int host_read_at(int fd, char* buffer, std::size_t size, std::int64_t offset, std::size_t& got);

// Writes all bytes: one write() when the host takes them whole.
int host_write(int fd, std::string_view bytes);

// An anonymous file in memory, in no directory and on no disk, for the found
// lines that the index search's workers keep until the reply reaches them:
// created for reading and writing, written and read at offsets, ranges given
// back, closed. A full disk is never the worse for it. Counted as spill for
// fault injection, with the name create, write or read; giving back and
// closing are not counted.
int host_create_memory_file(int& fd);
int host_write_memory_file(int fd, std::string_view bytes, std::int64_t offset);
// All `size` bytes from `offset`; EIO when the file holds fewer.
int host_read_memory_file(int fd, char* buffer, std::size_t size, std::int64_t offset);
void host_free_memory_file_range(int fd, std::int64_t offset, std::int64_t length);
void host_close_memory_file(int fd);

// Writes all bytes from `offset`.
int host_write_at(int fd, std::string_view bytes, std::int64_t offset);

// Writes `bytes` as one record, whole or not at all: at the end of the file
// (`offset` -1; the descriptor opened for appending) or from `offset` (a
// Ctrl-Z near the end written over; the descriptor not appending). The space
// is reserved first where the file system can reserve it, and the record
// goes out in one write; should the host take only a part of it all the same
// (a full disk, the file size limit), the rest is tried once more, and if the
// host still does not take it the part is undone: the file is cut back to the
// size it had and the bytes written over are put back, so that the next
// record never starts inside this one. Appenders that use this call
// take turns on the file (an exclusive flock, waited for a second at most:
// the call goes on without it, since anyone who may read the file can take
// it); a part is undone only while nothing has been appended after it. 0 or
// the host error code of the reservation or the write that failed (ENOSPC
// when the host took a part without saying why). The flock is given up before
// the call returns, so the caller must not hold one on the same open file.
// Counted as a write for fault injection; a failing rule writes half the
// record first, as a full disk would, so that the undo is what a test sees.
int host_append_record(int fd, std::string_view bytes, std::int64_t offset = -1);

// The size of the open file.
int host_file_size(int fd, std::int64_t& size);

// Creates a new regular file for writing, never one that exists (EEXIST) and
// never through a symbolic link, readable and writable by its owner alone
// until host_set_owner_and_mode says otherwise. Counted as a create and an
// open for fault injection.
int host_create_new_file(const std::string& path, int& fd);

// Gives the open file this owner and group (when they are not its own
// already), then these permission bits (07777), the umask not applied; 0 or
// the host error code (EPERM: only root gives a file away).
int host_set_owner_and_mode(int fd, long owner, long group, unsigned mode);

// Opens for reading a file that the directory listing showed to be a regular
// file, without host_open_file's look before the open (O_NONBLOCK keeps a
// pipe swapped in meanwhile from holding the run up), and gives its size.
// EISDIR for a directory, ENXIO for anything else that is not a regular file
// (the descriptor is then closed). Counted as an open for fault injection.
int host_open_known_file(const std::string& path, int& fd, std::int64_t& size);

// What the entry at `path` itself is, a symbolic link not followed.
struct HostEntryFacts {
    bool symbolic_link = false;
    HostKind kind = HostKind::missing;  // of the entry (a link: other)
    unsigned mode = 0;                  // the permission bits, 07777
    long owner = -1;
    long group = -1;
    long links = 0;  // the names the file has (hard links)
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // the last change of the data
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
int host_entry_facts(const std::string& path, HostEntryFacts& facts);

// Opens for reading the regular file at `path` itself, never through a
// symbolic link (ELOOP for one), and tells what the opened file is (its
// facts as host_entry_facts gives them, from the descriptor). ENXIO for
// anything that is not a regular file (the descriptor is then closed).
// Counted as an open for fault injection.
int host_open_entry(const std::string& path, int& fd, HostEntryFacts& facts);

// ---------------------------------------------------------------------------
// Files reached from an open directory, for a program that changes files in a
// directory that others may write to (kelvane-check --fix): the directory is
// opened once, and every name is looked at, opened, made and renamed from its
// descriptor, so that nothing swapped in along the path meanwhile is reached.
// ---------------------------------------------------------------------------

// Opens the directory at `path` (links on the way followed) for reaching
// files from it; ENOTDIR when it is no directory. Counted as an open.
int host_open_directory(const std::string& path, int& fd);

// Opens the directory `name` (a relative path, links followed, ".." too) of
// the open directory `directory`. Counted as an open.
int host_open_directory_at(int directory, const std::string& name, int& fd);

// The names in the open directory, "." and ".." left out, in the host's
// order. Counted as a list.
int host_directory_names(int directory, std::vector<std::string>& names);

// host_entry_facts of the entry `name` of the open directory, a link not
// followed (with `follow`, what the link leads to). Counted as a kind.
int host_entry_facts_at(int directory, const std::string& name, HostEntryFacts& facts,
                        bool follow = false);

// host_entry_facts of what the descriptor has open (never a link).
int host_descriptor_facts(int fd, HostEntryFacts& facts);

// Opens `name` of the open directory for reading without waiting for a pipe
// or device; a symbolic link under the name is followed only with `follow`,
// else ELOOP. Whatever was opened comes back: the caller checks it
// (host_descriptor_facts). Counted as an open.
int host_open_at(int directory, const std::string& name, bool follow, int& fd);

// host_create_new_file for the name `name` of the open directory: a new file
// that nothing was under yet (EEXIST otherwise, a link included), mode 0600.
// Counted as a create and an open.
int host_create_new_file_at(int directory, const std::string& name, int& fd);

// Renames `from` to `to`, both names in the open directory. Counted as a
// rename (of `to`).
int host_rename_at(int directory, const std::string& from, const std::string& to);

// Removes the entry `name` (no directory) of the open directory. Counted as a
// remove.
int host_remove_at(int directory, const std::string& name);

// Whether this process may write the file at `path`, or create and remove
// entries in it when it is a directory (judged for its effective user and
// groups; a read-only file system says no).
int host_may_write(const std::string& path, bool& may);

// The size of a regular file and whether its permission bits let this
// process read it (as its owner, its group or anyone else; root reads all),
// without opening it. EISDIR for a directory, ENXIO for anything else that is
// not a regular file. Counted as an open for fault injection.
int host_file_status(const std::string& path, std::int64_t& size, bool& readable);

// Writes the file's data out to the device before a rename puts it in place.
// Counted as a write for fault injection.
int host_sync(int fd);

// Closes the descriptor (it is gone even when a code is returned).
int host_close(int fd);

// Removes the entry. A regular file of 4 MB or more is held open (by a
// descriptor that reaches no data, so that nothing is opened) over its
// removal and let go by a thread of its own: the host gives its pages back at
// that last close, and the run does not wait for it.
int host_remove_file(const std::string& path);
int host_rename(const std::string& from, const std::string& to);

// A lock held on a name in a directory (host_lock).
struct HostLock {
    int fd = -1;         // the lock file, flocked
    int directory = -1;  // the directory it lies in
    std::string file;    // its name there
};

// Takes the lock named `name` in `directory`: an exclusive flock on the file
// "." + name + ".lock" there (a name that is not plain letters, digits and
// points, or longer than 64, is stood for by its hash), so that only those who
// may enter the directory can take it: a user the directory's permissions keep
// out cannot even open the file. The directory is opened once and the file
// reached from it, never through a link; a file made is made with mode 0644
// whatever the umask, and only read, so that a lock file that one user made
// can be taken by another; what was opened must be a regular file with one
// name, else EMLINK or ENXIO. A lock that another process holds is waited
// for, up to `wait_ms` milliseconds, then EWOULDBLOCK; a lock file that the
// holder removed meanwhile is made afresh. The kernel frees the lock when the
// process ends, however it ends; host_unlock also removes the file, and a
// file that a killed process left is simply taken by the next. Built with
// KELVANE_FAULTS, the environment variable KELVANE_LOCK_WAIT (milliseconds)
// replaces `wait_ms`, so that tests wait briefly. Not counted for fault
// injection.
int host_lock(const std::string& directory, const std::string& name, std::int64_t wait_ms,
              HostLock& lock);

// Makes a stop signal (SIGTERM, SIGINT, SIGHUP) that ends the process while
// the lock is held remove its file too, as it removes the temporary (see
// host_create_temporary). One lock at a time: for the run's own.
void host_remove_lock_at_stop(const HostLock& lock);

// Gives a lock up and removes its file (when the name is still that file);
// a lock not held is ignored.
void host_unlock(HostLock& lock);

#ifdef KELVANE_FAULTS
// Reads KELVANE_FAULT afresh and starts all counts again. For tests.
void host_reset_faults();
#endif

// ---------------------------------------------------------------------------
// The BBS adapter (kelvane-fbb). Programs started and waited for with a time
// limit, whole appends, scratch files and the clock. Only src/adapter/
// calls these; like the rest they return a host error code and never raise.
// The fault hook does not count them.
// ---------------------------------------------------------------------------

// Milliseconds of a clock that only goes forward (for time limits and
// durations, not for dates).
std::int64_t host_monotonic_milliseconds();

// The path of the running program, or empty when the host does not say.
std::string host_program_path();

// Whether `path` names a regular file (links followed) that this process may
// execute.
bool host_is_executable(const std::string& path);

// Whether two descriptors are open on the same file (a node program gives a
// command one pipe for standard output and error alike).
bool host_same_file(int fd, int other);

// Sends a line to the system log (facility user, priority warning), under
// the name `name`; nothing when there is no system log.
void host_system_log(const char* name, const std::string& text);

// When `fd` is a pipe: waits until its reader has taken everything written
// to it, up to `limit_ms` milliseconds (ETIMEDOUT then). 0 at once for
// anything that is not a pipe.
int host_wait_pipe_drained(int fd, std::int64_t limit_ms);

// Writes every byte to `fd` as host_write does, also when `fd` is set not
// to block (a node program's own connection to the user): then it waits
// until `fd` can take more, up to `limit_ms` milliseconds each time
// (ETIMEDOUT then).
int host_write_waiting(int fd, std::string_view bytes, std::int64_t limit_ms);

// Reads as host_read does, also when `fd` is set not to block: then it
// waits until there is something to read.
int host_read_waiting(int fd, char* buffer, std::size_t size, std::size_t& got);

// Starts the program at `path` (never looked up on the PATH, never handed to
// a shell) with `arguments` as its argv[1] onwards, in `directory`: standard
// input and output on /dev/null, standard error on `error_fd` (-1: /dev/null),
// every other descriptor closed. Before the start SIGCHLD is set to its
// default, so that the program can be waited for even under a host that
// ignores it; the program starts with this process's signal mask and every
// caught signal at its default. The child borrows this process's memory
// until its exec, which this process waits for (no copy of it is made). The program leads a process
// group of its own (its id), and is killed (SIGKILL) should the process that started it end first.
// 0 and the process id, or the code the start failed with: the exec's own (ENOENT, EACCES, ENOEXEC,
// ...) or ENOTDIR/ENOENT for `directory`. With `output_fd`, standard output goes there instead.
int host_start_program(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& directory, int error_fd, int& pid, int output_fd = -1);

// The entry of a program linked into this one, as its main would be called.
using ProgramEntry = int (*)(int argc, const char* const* argv);

// As host_start_program, but without a start of a program: the child is a
// copy of this process that runs `entry` with `path` and `arguments` as its
// argv, and ends with the status `entry` returns, after the end actions of
// a main's return (the module-wide objects' destructors). Its group, its
// death with this process, its directory, descriptors and signals are those
// host_start_program gives; the host layer's own per-process state is made
// new in it. For a process that has not used the module-wide state `entry`
// relies on, which the child would otherwise find as this process left it.
// 0 and the process id, or the code the start failed with (ENOTDIR/ENOENT
// for `directory`, or the fork's own).
int host_start_entry(ProgramEntry entry, const std::string& path,
                     const std::vector<std::string>& arguments, const std::string& directory,
                     int error_fd, int& pid);

// Waits up to `limit_ms` milliseconds for a started program. `ended` is false
// when the limit passed first (the program still runs). `status` is the exit
// status, or 128 plus the number of the signal that ended it. The wait
// sleeps until the program ends (a process descriptor polled), and what the
// program left running in its process group is killed once it has ended.
int host_wait_program(int pid, std::int64_t limit_ms, bool& ended, int& status);

// As host_wait_program, but also returns, the program still running, as
// soon as `input_fd` has something to read (or its end); `input` tells so.
int host_wait_program_or_input(int pid, std::int64_t limit_ms, int input_fd, bool& ended,
                               int& status, bool& input);

// Whether the other end of `fd` has gone (a pipe without reader, a closed
// connection).
bool host_hung_up(int fd);

// Ends a started program and its whole process group with SIGKILL, and waits
// for the program.
int host_kill_program(int pid);

// Opens a file without a name in `directory` for reading and writing (gone
// when closed), for a started program's standard error.
int host_open_scratch_file(const std::string& directory, int& fd);

// Appends `bytes` to the file at `path` (created when missing) as one record
// with host_append_record: whole with a single write, so that appends of other
// processes never fall inside it, or not at all (ENOSPC, the file as it was).
// ELOOP for a link under that name, which is never written through (the
// request log lies in a spool directory that others may write to), ENXIO for
// anything else that is not a regular file.
int host_append_whole(const std::string& path, std::string_view bytes);

// The effective user of the process (0: root), and the process's own id.
long host_effective_user();
int host_process_id();

// The owner and group of the entry at `path`, links followed.
int host_path_owner(const std::string& path, long& owner, long& group);

// Opens for reading a file that this process's user made and that nobody
// else holds a name of, judged on the opened descriptor: the entry at `path`
// itself (ELOOP for a symbolic link), a regular file (ENXIO otherwise),
// owned by the effective user (EPERM otherwise) and with one link (EMLINK
// otherwise).
int host_open_own_file(const std::string& path, int& fd);

// Splits the process in two joined by a stream channel: `pid` is the
// child's id in the parent and 0 in the child, `channel` each side's end
// (closed on exec).
int host_split_process(int& channel, int& pid);

// Takes on `user`, `group` and the supplementary `groups` for good (real,
// effective and saved ids alike, so that nothing can take root back), then
// asks to be killed (SIGKILL) when the process that started this one ends, and
// gives ESRCH when that one (`parent`) has ended already. 0 or the host
// code: on a failure the process must end without touching anything.
int host_become_user(long user, long group, const std::vector<long>& groups, int parent);

// Waits for a child made by host_split_process, however long it takes;
// `status` as host_wait_program gives it.
int host_wait_child(int pid, int& status);

// Sends every byte, or reads exactly `size` bytes (EPIPE when the other end
// closed first), on a channel of host_split_process.
int host_send(int fd, std::string_view bytes);
int host_receive(int fd, char* buffer, std::size_t size);

// ---------------------------------------------------------------------------
// kelvane-check, judging for the user who will run kelvane.
// ---------------------------------------------------------------------------

// Takes on `user`, `group` and the supplementary `groups` for good (real,
// effective and saved ids alike), so that everything after is judged by the
// kernel as for that user and root cannot be taken back. 0 or the host code;
// on a failure the process must end without judging anything.
int host_take_user(long user, long group, const std::vector<long>& groups);

// The first `limit` bytes of the regular file at `path` (links followed),
// for the small text files of the host: the account files, a settings file.
int host_read_text_file(const std::string& path, std::size_t limit, std::string& bytes);

// ---------------------------------------------------------------------------
// kelvane-fbb --hook-fbb: the symbolic links that put the adapter in the
// BBS's directories.
// ---------------------------------------------------------------------------

// Makes a symbolic link at `path` (nothing may be there yet: EEXIST) that
// points to `target`.
int host_make_symlink(const std::string& target, const std::string& path);

// What the symbolic link at `path` points to (EINVAL when it is no link).
int host_read_symlink(const std::string& path, std::string& target);

// ---------------------------------------------------------------------------
// kelvane-fbb --check: a scratch directory for a trial request, and the
// environment the trial adapter is started with.
// ---------------------------------------------------------------------------

// Makes a new directory of this process's own (mode 0700) with a name nobody
// can guess below `parent`; `path` is its path.
int host_make_scratch_directory(const std::string& parent, std::string& path);

// Removes the empty directory at `path`.
int host_remove_directory(const std::string& path);

// Sets the environment variable `name` for this process and the programs it
// starts.
int host_set_environment(const char* name, const std::string& value);

// Whether this process may open the existing entry at `path` for reading, or
// for writing when `write`, judged by opening it and closing it at once:
// never created, emptied or written, never through a symbolic link (ELOOP),
// never a pipe or device (ENXIO). `may` is false for access denied and a
// read-only file system; other failures are returned.
int host_may_open(const std::string& path, bool write, bool& may);

}  // namespace kelvane
