// What one question "is there an entry of this name?" costs the host, asked
// by each system call that can ask it, in a directory of many entries where
// the answer is nearly always "no such file": every spelling in small and
// capital letters of a name of 8 letters, the way a run looks for a reply
// file or a more file that is not there.
//
//   lookup_calls_bench DIRECTORY [NAME] [ROUNDS]
//
// NAME defaults to N0CALL.MOR, ROUNDS to 2000. Prints the median cost of one
// question in nanoseconds for each call.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> spellings(const std::string& upper) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] >= 'A' && upper[i] <= 'Z')
            letters.push_back(i);
    }
    std::vector<std::string> names;
    for (unsigned smalls = 0; smalls < (1u << letters.size()); ++smalls) {
        std::string name = upper;
        for (std::size_t j = 0; j < letters.size(); ++j) {
            if (smalls >> j & 1)
                name[letters[j]] = static_cast<char>(name[letters[j]] + ('a' - 'A'));
        }
        names.push_back(name);
    }
    return names;
}

struct Call {
    const char* label;
    std::function<int(int, const char*)> ask;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [NAME] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string name = argc > 2 ? argv[2] : "N0CALL.MOR";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;
    int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<std::string> names = spellings(name);
    const std::vector<Call> calls = {
        {"fstatat AT_SYMLINK_NOFOLLOW",
         [](int d, const char* n) {
             struct stat info {};
             return ::fstatat(d, n, &info, AT_SYMLINK_NOFOLLOW);
         }},
        {"statx, mask 0",
         [](int d, const char* n) {
             struct statx info {};
             return ::statx(d, n, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &info);
         }},
        {"statx, mask STATX_TYPE",
         [](int d, const char* n) {
             struct statx info {};
             return ::statx(d, n, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &info);
         }},
        {"readlinkat",
         [](int d, const char* n) {
             char target[1];
             return static_cast<int>(::readlinkat(d, n, target, sizeof target));
         }},
        {"faccessat2 F_OK AT_EACCESS|NOFOLLOW",
         [](int d, const char* n) {
             return static_cast<int>(
                 ::syscall(SYS_faccessat2, d, n, F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW));
         }},
        {"faccessat F_OK",
         [](int d, const char* n) { return ::faccessat(d, n, F_OK, AT_SYMLINK_NOFOLLOW); }},
        {"openat O_PATH|O_NOFOLLOW",
         [](int d, const char* n) {
             int fd = ::openat(d, n, O_PATH | O_NOFOLLOW | O_CLOEXEC);
             if (fd >= 0)
                 ::close(fd);
             return fd;
         }},
        {"getpid (the cost of any call)", [](int, const char*) { return ::getpid() > 0 ? -1 : 0; }},
    };
    std::printf("%zu spellings of %s in %s, %d rounds; median ns per question:\n", names.size(),
                name.c_str(), argv[1], rounds);
    for (const Call& call : calls) {
        std::vector<double> per_question;
        int found = 0;
        for (int r = 0; r < rounds; ++r) {
            auto start = std::chrono::steady_clock::now();
            for (const std::string& n : names) {
                if (call.ask(dir, n.c_str()) >= 0)
                    ++found;
            }
            auto end = std::chrono::steady_clock::now();
            per_question.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                                   static_cast<double>(names.size()));
        }
        std::sort(per_question.begin(), per_question.end());
        std::printf("  %-38s %7.0f ns   (found %d)\n", call.label,
                    per_question[per_question.size() / 2], found / rounds);
    }
    ::close(dir);
    return 0;
}
