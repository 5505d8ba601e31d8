// The directory search by DOS wildcard pattern, deleting by pattern, and the
// whole-file replacement used for the more file.
//
// What the search sees: regular files (symbolic links followed) whose
// upper-cased host name is a valid DOS 8.3 name; in the ascending byte order
// of those upper-case names; where several host names give the same upper-case
// name, the least host name in byte order.
//
// What the program reads of a host directory it keeps for the run: for a
// search pattern, the entries it matches, read once per pattern (the whole
// directory for *.*, and for a name that had to be looked up among all
// entries); for a name given in full, its entry when the host has it exactly
// as written (in upper case), which is then the one that counts and is found
// without reading the directory, however large; failing that, in a directory
// of many entries, the least of the name's spellings in small and capital
// letters that is there, asked for by name in byte order up to the first
// found. A lookup goes through what is
// kept when that holds the name. The program forgets all it kept of a
// directory in which it creates, renames or deletes a file. A directory that
// cannot be read searches as empty; a name given in full is then still looked
// up as it is written. A wildcard in a directory component matches no
// directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

// Starts the program-wide search; the bare upper-case name of the first match,
// or empty text when nothing matches or the directory does not exist. A
// pattern that is empty or ends with a separator (after "." and ".." are
// resolved) gets "*.*" added. 64, 68 as normalise_path.
std::string find_first_file(const std::string& pattern);

// find_first_file, telling `met` the host path of each file that it may
// return as the reading of the directory meets it, before the entries are
// sorted: a regular file with a DOS name that the pattern matches (another
// name differing only in case may still hide it). Nothing is told when the
// entries were read before. Lets a search start work on its files while the
// directory is still being read.
std::string find_first_file(const std::string& pattern,
                            const std::function<void(const std::string& host_path)>& met);

// The bare name of the next match, or empty text when there is none (the
// search then ends). 5 when no search is running.
std::string find_next_file();

// The host path of the file whose name the running search returned last, the
// same file that the searched directory followed by that name opens; empty
// when no search is running. Lets a long listing reach each file without
// looking its name up again.
std::string found_file_path();

// The host name (the last component of found_file_path) of the file whose
// name the running search returned last; empty when no search is running.
// Lets a long listing tell its files apart without building their paths.
std::string found_host_name();

// The same file as found_file_path, by a path relative to the host's current
// directory when it lies below it: the host then walks fewer directories to
// reach it. For the threads of a listing, which reach thousands of files
// while the current directory stays as it is.
std::string found_file_short_path();

// A host path made as found_file_short_path makes it: relative to the host's
// current directory when it lies below it, else as given. For the host paths
// that the reading of a directory tells of.
std::string short_host_path(std::string path);

// True when `prefix` joined directly to a bare name that the search for
// `prefix` followed by a pattern returned names the very file that search
// found: the prefix is empty or ends with a separator or a drive's colon.
// Otherwise (a directory written without its trailing separator, such as
// "DB") the search looks among the files beside that directory, and the
// joined name is another file, which only opening it by that name tells.
bool prefix_names_found_files(std::string_view prefix);

// True when the directory search for `directory` followed directly by `name`
// (a prefix with its trailing separator, or empty) gives exactly `name`: the
// file is there under that bare name, and nothing else is taken for it. That
// joined name becomes the file named last. 64, 68 as normalise_path.
bool file_present(std::string_view directory, const std::string& name);

// Deletes every ordinary file that matches, as the search sees them. 53
// nothing matches (a missing directory included); 55 a match is open on any
// channel (checked before any is deleted); 75 access denied; 64, 68 as
// normalise_path.
void delete_files(const std::string& pattern);

// Writes `content` whole under a temporary host name in the file's directory,
// then renames it into place, so that a failing write leaves the old file or
// none, never a partial one. The temporary name is the file's host name
// behind a point (so the directory search never sees it), a point and twelve
// random letters and digits; it is created exclusively, never through a link
// that someone planted, and removed on every failure and when a SIGTERM,
// SIGINT or SIGHUP stops the process. Beside it, while it exists, lies its
// mark: the file's host name in capitals behind a point (".U123.MOR"), an
// empty file made where nothing is yet and removed with the temporary, so
// that one left by a process killed outright can be found by name. An existing file is replaced
// only when this process may write it, as when it is written in place (75 otherwise: read-only, or
// another user's); a symbolic link under the name is replaced itself, never what it points to.
// Errors as open_file in output mode (52 empty name, 55 the file is open on a channel, 75 a
// directory or other non-file under the name). `name` becomes the file named last.
void replace_file(const std::string& name, std::string_view content);

// replace_file in two steps, for a file that is to move on only once
// something else has been written whole. `prepare` is replace_file up to the
// rename, with its checks and failures: the temporary is created and written
// whole, and the file is one it may replace. `complete` renames it into
// place (failures as the host gives them for the rename, the temporary then
// removed); the name becomes the file named last again. A temporary that was
// not renamed is removed when the object goes, so that a failure between the
// two steps leaves the file as it was and no temporary beside it. One at a
// time in a process.
class FileReplacement {
  public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement() { abandon(); }

    // Abandons a replacement still prepared, then prepares this one.
    void prepare(const std::string& name, std::string_view content);
    // True from a successful prepare to complete or abandon.
    bool prepared() const { return !temporary_.empty(); }
    // Nothing when none is prepared.
    void complete();
    // Removes the temporary of a prepared replacement; the file stays as it was.
    void abandon() noexcept;

  private:
    std::string name_;
    std::string temporary_;  // host path
    std::string target_;     // host path
    std::string mark_;       // host path of the mark this one made, or empty
};

// Removes the temporaries of replace_file for `name` that a process killed
// outright (SIGKILL) left behind: where the mark of replace_file lies, the
// entries of the file's directory named as replace_file names them (in any
// letter case) that were last changed more than ten minutes ago, and the
// mark with the last of them. Without the mark nothing is looked for, and
// the directory is not read. Best effort: a name that does not resolve, or
// an entry that cannot be removed, is passed over. 64, 68 as normalise_path.
void remove_stale_replacements(const std::string& name);

// Removes a symbolic link that `name` finds, dangling or not; what it points
// to is left alone. The directory search sees a link to a file, but not one
// that points nowhere, so a link planted under a reply file's name would
// outlive the start of a run. Nothing happens when the name finds no link
// or no directory. 75 when the link cannot be removed; 64, 68 as
// normalise_path.
void remove_link(const std::string& name);

// Forgets every directory read so far, the current one included, and ends any
// running search. For tests.
void reset_directory_cache();

// Where a name given to open a file lies on the host.
struct HostFile {
    std::string path;       // the host path of the entry the name finds; for a
                            // file not there yet, the path it is created under
    std::string directory;  // the host path of the directory it lies in
    HostKind kind;          // missing when there is no entry yet
};

// Looks a name up as open_file does, every component case-insensitively. A
// name ending in a separator, "." or ".." gives its directory (kind directory).
// 64, 68 as normalise_path with wildcards refused; 76 a directory on the way
// does not exist. `where` names the service for the raised failure.
HostFile resolve_file(const std::string& name, const char* where);

// How far the directories of a normalised name lead on the host, each looked
// up as open_file looks it up (exact text first, then without regard to
// case). For the configuration check, which says where a prefix points.
struct DirectoryTrail {
    std::string reached;                      // the host path of the last directory found (the
                                              // name's starting directory when none was)
    std::size_t found = 0;                    // how many of the name's directories were found
    bool complete = false;                    // all were: `reached` is the name's directory
    HostKind blocked_by = HostKind::missing;  // what stands under the first
                                              // name not found, when anything
    int read_error = 0;                       // the host error code of reading `reached`, or 0
};
DirectoryTrail follow_directories(const DosName& dos);

// Forgets the entries kept for one host directory; called after the program
// created, renamed or deleted a file in it.
void forget_directory(const std::string& host_directory);

// The error number for a host error code: ENOENT 53 when reading, else 76 (a
// directory on the way went missing); ENOTDIR 76; ENOSPC, EDQUOT 61; EMFILE,
// ENFILE 67; EIO 57; everything else (access denied, read-only file system, not
// a regular file) 75.
ErrorNumber host_error_number(int code, bool reading);

}  // namespace kelvane
