// kelvane's own replies to a caller's requests, for the tests that compare
// what a user of a real BBS or node receives with them: the built kelvane
// run once per request, one after the other, in a spool directory of its own
// laid out with the example database (and more files for DB/).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch.h"

namespace scratch {

inline std::vector<std::string> direct_replies(
    const std::string& kelvane, const std::string& examples,
    const std::map<std::string, std::string>& database_extra, const std::string& caller,
    const std::vector<std::vector<std::string>>& requests) {
    namespace fs = std::filesystem;
    fs::path spool = make_directory("direct");
    if (spool.empty())
        return {};
    lay_out_examples(examples, spool, database_extra);
    std::vector<std::string> replies;
    for (const std::vector<std::string>& words : requests) {
        std::vector<std::string> args{kelvane, "@" + caller, "<" + caller + ">", "*" + words.at(0)};
        args.insert(args.end(), words.begin() + 1, words.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string dir = spool.string();
        pid_t pid = ::fork();
        if (pid == 0) {
            int nothing = ::open("/dev/null", O_RDWR);
            if (::chdir(dir.c_str()) != 0 || ::dup2(nothing, 0) < 0 || ::dup2(nothing, 1) < 0 ||
                ::dup2(nothing, 2) < 0) {
                ::_exit(127);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
        replies.push_back(contents(spool / (caller + ".OUT")));
    }
    fs::remove_all(spool);
    return replies;
}

}  // namespace scratch
