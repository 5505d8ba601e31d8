// What the user who runs kelvane must be allowed to do in the spool
// directory: create and delete files there (the reply file, the more file
// and its temporary, ERROR.LOG, the lock files), append to ERROR.LOG and the
// request log, read, rewrite and delete the more files, delete old reply
// files, and read the lock files (.N0CALL.lock, .U123.OUT.lock). The check runs as that user, so the kernel itself
// judges; each refusal is reported with the command that mends it.
#pragma once

#include <string>
#include <vector>

#include "check/database_check.h"

namespace kelvane {

// The user judged for, as the mends name it.
struct JudgedUser {
    std::string name;
    long user = -1;
};

// The problems of the spool directory `spool` (a host path ending in "/")
// for `judged`, the process's own user: the directory itself, ERROR.LOG,
// `request_log` (relative to the spool directory unless absolute; empty:
// none), the more files (*.MOR), old reply files (*.OUT) and lock files
// (.*.lock) that are there. Names as the host has them.
std::vector<CheckProblem> spool_access_problems(const std::string& spool, const JudgedUser& judged,
                                                const std::string& request_log);

// "chmod a+r PATH" for a file, "chmod a+rx PATH" for a directory: the mend
// for something the judged user may not read.
std::string read_mend(const std::string& host_path, bool directory);

}  // namespace kelvane
