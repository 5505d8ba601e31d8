// The spool directory as the user who runs kelvane may use it. See
// spool_access.h.
#include "check/spool_access.h"

#include <algorithm>
#include <string>
#include <vector>

#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// A path as a sysop would type it in a mend: quoted when the shell would
// split or expand it.
std::string typed(const std::string& path) {
    // A character outside this list, such as a blank, "$" or "~", sends the path to the quoting
    // below. An empty path has none and comes back as it is.
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "/._-+,@%=:") == std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path) {
        // A single quote cannot stand inside single quotes, so the quoted stretch is closed, an
        // escaped quote put in and a new stretch opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Stops at one character, so "/" stays "/", while "/srv/spool//" becomes "/srv/spool".
std::string without_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Gathers the refusals found for one directory. check_directory must run before a check_file call
// with `removed` set, since deletable decides by the three fields that it fills in. The two
// references are not copies: what they refer to must outlive the Judge.
struct Judge {
    const std::string& spool;  // ends in "/"
    const JudgedUser& judged;
    std::vector<CheckProblem> problems;
    bool spool_writable = false;
    bool sticky = false;
    long spool_owner = -1;

    void problem(const std::string& name, const std::string& text) {
        problems.push_back({name, text});
    }

    std::string chown_mend(const std::string& path) const {
        return "chown " + typed(judged.name) + " " + typed(path);
    }

    void check_directory() {
        HostEntryFacts facts;
        const std::string dir = without_slash(spool);
        // The "/." makes the host look through a symbolic link, so that owner and mode are those
        // of the directory itself. When the facts cannot be had, nothing is reported here.
        if (host_entry_facts(dir + "/.", facts) != 0)
            return;
        spool_owner = facts.owner;
        sticky = (facts.mode & 01000) != 0;
        bool may = false;
        host_may_write(dir, may);
        spool_writable = may;
        if (may)
            return;
        // The owner needs only the mode bits. Another user must own the directory first, because
        // u+rwx speaks of whoever owns it when chmod runs; hence chown comes before chmod.
        std::string mend = facts.owner == judged.user
                               ? "chmod u+rwx " + typed(dir)
                               : chown_mend(dir) + " && chmod u+rwx " + typed(dir);
        problem(dir, judged.name +
                         " may not create or delete files in the spool directory: no request "
                         "gets a reply (kelvane cannot write the reply file, nor ERROR.LOG; "
                         "kelvane-fbb answers every request with an apology); mend: " +
                         mend);
    }

    // An entry that a run deletes or replaces: a sticky spool directory
    // lets only its owner and the file's owner do that.
    bool deletable(const HostEntryFacts& facts) const {
        // In a writable sticky directory of user 0, judged user 1000 may delete a file of user
        // 1000 but not one of user 1001.
        return spool_writable &&
               (!sticky || facts.owner == judged.user || spool_owner == judged.user);
    }

    // Adds at most one problem per call. The three flags say which rights the file must grant, and
    // `effect` is the consequence told to the sysop. A file that is not there is no problem.
    void check_file(const std::string& name, bool read, bool write, bool removed,
                    const std::string& effect) {
        const std::string path = spool + name;
        HostEntryFacts facts;
        if (host_entry_facts(path, facts) != 0)
            return;
        // The target of a link is not judged: the link itself is the problem where kelvane would
        // write, and is passed over otherwise.
        if (facts.symbolic_link) {
            if (write) {
                problem(name, "a symbolic link, which kelvane never writes through: " + effect +
                                  "; mend: rm " + typed(path) +
                                  " (it is made anew as a plain file)");
            }
            return;
        }
        if (facts.kind != HostKind::regular)
            return;
        // Both begin as true, so a right not asked for counts as granted: ERROR.LOG, asked for
        // writing alone, can be refused with "write" but not with "read".
        bool may_read = true, may_write = true;
        if (read)
            host_may_open(path, false, may_read);
        if (write)
            host_may_open(path, true, may_write);
        if (!may_read || !may_write) {
            std::string what = !may_read && !may_write ? "read or write"
                               : !may_read             ? "read"
                                                       : "write";
            problem(name, judged.name + " may not " + what + " it: " + effect +
                              "; mend: " + chown_mend(path));
            return;
        }
        // Reached only when the opens asked for were granted. An old reply file asks for neither,
        // so for a plain one this is the deciding test.
        if (removed && !deletable(facts)) {
            problem(name, judged.name +
                              " may not delete it (the spool directory is sticky and the file "
                              "is another user's): " +
                              effect + "; mend: " + chown_mend(path));
        }
    }
};

// `suffix` must be given in upper case; a host file "u123.mor" then matches ".MOR".
bool ends_with_upper(const std::string& name, const char* suffix) {
    return upper_case(name).ends_with(suffix);
}

}  // namespace

std::string read_mend(const std::string& host_path, bool directory) {
    return std::string(directory ? "chmod a+rx " : "chmod a+r ") + typed(without_slash(host_path));
}

std::vector<CheckProblem> spool_access_problems(const std::string& spool, const JudgedUser& judged,
                                                const std::string& request_log) {
    Judge judge{spool, judged, {}};
    judge.check_directory();
    judge.check_file("ERROR.LOG", false, true, false,
                     "no failure is recorded in it, so the sysop never learns why a request "
                     "failed");
    // A relative log path is joined to the spool directory here. An absolute one waits for the
    // end, where a Judge without a directory prefix takes it.
    if (!request_log.empty() && request_log.front() != '/') {
        judge.check_file(request_log, false, true, false,
                         "kelvane-fbb writes no line of the request log, and says so in the "
                         "BBS's log for every request");
    }
    std::vector<HostEntry> entries;
    host_read_directory(without_slash(spool), entries);
    // Sorted so that the order of the problems does not depend on the order in which the host
    // lists the directory.
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    for (const HostEntry& entry : entries) {
        const std::string& name = entry.name;
        // Dot names other than locks are passed over by the branches below, so ".X.MOR" is not
        // judged. The ".lock" must match in lower case, while the suffixes below match in either
        // case.
        if (name.front() == '.' && name.ends_with(".lock")) {
            // A lock file is only ever read (the lock is taken on it).
            judge.check_file(name, true, false, false,
                             "every request with that name fails, as the lock cannot be taken");
        } else if (name.front() != '.' && ends_with_upper(name, ".MOR")) {
            judge.check_file(name, true, true, true,
                             "every request with that reply base name fails with error 75 or "
                             "ends with status 255, and NEXT never moves on");
        } else if (name.front() != '.' && ends_with_upper(name, ".OUT")) {
            judge.check_file(name, false, false, true,
                             "every request with that reply base name fails, as the old reply "
                             "cannot be deleted");
        }
    }
    if (!request_log.empty() && request_log.front() == '/') {
        // `root` stays empty, so that check_file's spool + name gives the absolute path unchanged.
        const std::string root;
        Judge elsewhere{root, judged, {}};
        elsewhere.spool_writable = true;
        elsewhere.check_file(request_log, false, true, false,
                             "kelvane-fbb writes no line of the request log");
        for (CheckProblem& problem : elsewhere.problems)
            judge.problems.push_back(std::move(problem));
    }
    return judge.problems;
}

}  // namespace kelvane
