// Whole runs in this process over a small fixed database, in a spool
// directory of the fuzzer's own. Two kinds of input:
//  - a command line, split into arguments at byte 0;
//  - byte 1, a byte choosing one of a few fixed requests, and the content of
//    a database file FUZZ.TXT and an index file FUZZ.IDX (the same bytes).
// Every run must end with status 0 or 255 with no channel left open; write
// nothing outside the spool directory, nor into the database or the support
// directory; leave no temporary file; and whatever it leaves is whole: reply
// lines end with CR LF, a more file is the caller and a part name, and
// ERROR.LOG holds one whole record, only after a run that ended with 0.
//
// A reply base name may name another directory, where the run would delete
// and create reply files; inputs whose base name holds a separator or a drive
// are left out so that the fuzzer never touches files outside its own
// directory. Run with -close_fd_mask=3: every run writes to the screen.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "front/error_log.h"
#include "front/request.h"
#include "front/run.h"
#include "fuzz/fuzz_support.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/name_lock.h"
#include "services/process.h"
#include "services/screen.h"
#include "state/banner.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::map<std::string, std::string> database = {
    {"KELVANE.CFG", "Fuzz Site\r\nDB\\\r\nSUP\\\r\n12\r\n\r\n73 de N0CALL\r\n"},
    {"DB/RIG100.TXT", "RIG 100 modifications\r\nTuning kit\r\nContinued in file rig-100.2\r\n"},
    {"DB/RIG100.2", "This model was discontinued in May.\r\nPart two\r\nContinued in RIG100.3\r\n"},
    {"DB/RIG100.3", "Last part\r\n"},
    {"DB/LOOP.1", "Continued in LOOP.2\r\n"},
    {"DB/LOOP.2", "Continued in LOOP.1\r\n"},
    {"DB/TOBE.TXT", "To be continued...\r\n"},
    {"DB/ODD.TXT",
     "lone\nLF\n\rCR\0NUL\r\nafter\x1a"
     "never read\r\n"s},
    {"DB/rig200.txt", "lower case host name\r\n(continued)\r\n"},
    {"DB/EMPTY.TXT", ""},
    {"DB/RIGS.IDX",
     "RIG100.TXT   RIG 100 tuning kit\r\nRIG200.TXT   RIG 200 modifications\r\n\r\n"},
    {"DB/HANDHELD.IDX", "HT50.TXT   battery\r\nRIG100.TXT   handheld kit\r\n"},
    {"DB/BLANK.IDX", "\r\n\r\n"},
    {"SUP/KELVANE.REP", "Send MOD ? for help\r\nMOD W RIG*.* lists files\r\n"},
    {"SUP/KELVANE.TRL", "trail line\r\n"},
};
const std::string pending_more_file = "U1.MOR";
const std::string pending_more_text = "N0CALL\r\nRIG100.2\r\n";

// The requests over FUZZ.TXT and FUZZ.IDX; U1 finds FUZZ.TXT pending.
const std::vector<std::string> content_requests = {
    "@U1 <N0CALL> *D FUZZ.TXT",
    "@U1 <N0CALL> *A FUZZ.TXT",
    "@U1 <N0CALL> *N",
    "@U1 <N0CALL> *INDEX RIG",
    "@U1 <N0CALL> *INDEX",
    "@U1 <N0CALL> *INDEX ***",
    "@U1 <N0CALL> *W FUZZ*.* RIG",
    "@U1 <N0CALL> *W F*.*",
    "@U1 <N0CALL> *W FUZZ.TXT A",
    "@U1 <N0CALL> *? ",
    "@U1 <N0CALL> *D FUZZ.TXT X",
};
const std::string content_more_text = "N0CALL\r\nFUZZ.TXT\r\n";

fs::path spool;

struct Seen {
    std::uintmax_t size;
    fs::file_time_type written;
};

std::map<std::string, Seen> snapshot(const fs::path& top) {
    std::map<std::string, Seen> seen;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        seen[fs::relative(entry.path(), top).string()] = {
            entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
    }
    return seen;
}

std::map<std::string, Seen> database_seen;

void lay_spool() {
    for (const auto& [path, bytes] : database)
        fuzz::put(spool / path, bytes);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a text each ended by CR LF; false when its end is not one.
bool crlf_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return true;
}

bool is_part_name(const std::string& name) {
    return name.find('.') != std::string::npos &&
           name.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.") == std::string::npos;
}

// What a run leaves in the spool directory itself is whole.
void check_left(int status, const std::string& laid_more_text) {
    for (const auto& entry : fs::directory_iterator(spool)) {
        std::string name = entry.path().filename().string();
        if (name == "DB" || name == "SUP" || name == "KELVANE.CFG")
            continue;
        FUZZ_CHECK(name.front() != '.', "no temporary file left");
        FUZZ_CHECK(entry.is_regular_file(), "only files made");
        std::string text = contents(entry.path());
        std::vector<std::string> lines;
        FUZZ_CHECK(crlf_lines(text, lines), "every line ends with CR LF");
        if (name == "ERROR.LOG") {
            FUZZ_CHECK(status == 0, "a record only after a trapped failure");
            FUZZ_CHECK(lines.size() == 4 || lines.size() == 5, "one record");
            FUZZ_CHECK(lines[0].rfind("*** Kelvane *** Execution error #", 0) == 0, "record head");
            FUZZ_CHECK(lines[1].empty() && lines[2].empty(), "two empty lines");
            FUZZ_CHECK(lines.size() == 4 || lines[3].rfind("Last file opened ", 0) == 0,
                       "last file opened");
            FUZZ_CHECK(lines.back() == std::string(66, '-'), "hyphens end the record");
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".MOR") == 0 &&
                   text != laid_more_text) {
            FUZZ_CHECK(lines.size() == 2 && is_part_name(lines[1]),
                       "a more file is the caller and a part name");
        }
    }
}

// Everything a run may leave in the spool directory itself goes.
void tidy_spool() {
    for (const auto& entry : fs::directory_iterator(spool)) {
        std::string name = entry.path().filename().string();
        if (name == "DB" || name == "SUP" || name == "KELVANE.CFG")
            continue;
        fs::remove_all(entry.path());
    }
}

void reset_state() {
    kelvane::reset_traps();
    kelvane::reset_error_log();
    kelvane::reset_directory_cache();
    kelvane::reset_screen();
    kelvane::request = kelvane::RequestState{};
    kelvane::forget_file_named_last();
    kelvane::config = kelvane::Configuration{};
    kelvane::banner.clear();
}

bool leaves_the_spool(const std::vector<const char*>& argv) {
    kelvane::set_command_line(static_cast<int>(argv.size()), argv.data());
    std::string tail;
    try {
        tail = kelvane::command_tail();
    } catch (const kelvane::Failure&) {
        return false;  // ends before any file is named
    }
    std::string base = kelvane::parse_request_line(tail).reply_base_name;
    return base.find_first_of("\\/:") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::report_fd = ::dup(2);
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        std::string variable = std::string("KELVANE_DRIVE_") + drive;
        ::unsetenv(variable.c_str());
    }
    ::unsetenv("KELVANE_FAULT");
    spool = fuzz::scratch_directory() / "SPOOL";
    fs::create_directories(spool);
    lay_spool();
    fs::current_path(spool);
    kelvane::host_forget_current_directory();
    database_seen = snapshot(spool / "DB");
    for (const auto& [path, seen] : snapshot(spool / "SUP"))
        database_seen["SUP/" + path] = seen;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::as_text(data, size);
    std::vector<std::string> arguments{"kelvane"};
    bool content_mode = size >= 2 && data[0] == 0x01;
    std::string content;
    if (content_mode) {
        arguments.push_back(content_requests[data[1] % content_requests.size()]);
        content = std::string(bytes.substr(2));
    } else {
        for (std::size_t start = 0; start <= bytes.size();) {
            std::size_t end = std::min(bytes.find('\0', start), bytes.size());
            arguments.emplace_back(bytes.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    if (leaves_the_spool(argv))
        return 0;

    const std::string& more_text = content_mode ? content_more_text : pending_more_text;
    fuzz::put(spool / pending_more_file, more_text);
    if (content_mode) {
        fuzz::put(spool / "DB/FUZZ.TXT", content);
        fuzz::put(spool / "DB/FUZZ.IDX", content);
    }
    reset_state();
    int status = kelvane::serve_request(static_cast<int>(argv.size()), argv.data());
    // The lock file goes as the process ends; this process goes on.
    kelvane::unlock_file_name();
    FUZZ_CHECK(status == 0 || status == 255, "exit status 0 or 255");
    FUZZ_CHECK(kelvane::free_channel() == 1, "every channel closed at the end");

    if (content_mode) {
        FUZZ_CHECK(contents(spool / "DB/FUZZ.TXT") == content &&
                       contents(spool / "DB/FUZZ.IDX") == content,
                   "the database files are left as they were");
        fs::remove(spool / "DB/FUZZ.TXT");
        fs::remove(spool / "DB/FUZZ.IDX");
    }
    std::map<std::string, Seen> now = snapshot(spool / "DB");
    for (const auto& [path, seen] : snapshot(spool / "SUP"))
        now["SUP/" + path] = seen;
    FUZZ_CHECK(now.size() == database_seen.size(), "no file made or removed in the database");
    for (const auto& [path, seen] : database_seen) {
        auto it = now.find(path);
        FUZZ_CHECK(
            it != now.end() && it->second.size == seen.size && it->second.written == seen.written,
            "the database and support files are left as they were");
    }
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(spool.parent_path())) {
        beside.push_back(entry.path().filename().string());
    }
    FUZZ_CHECK(beside == std::vector<std::string>{"SPOOL"}, "nothing written beside the spool");
    check_left(status, more_text);
    tidy_spool();
    return 0;
}
