// The searches with worker threads against the searches in the program's
// thread alone, over fuzzed index files: INDEX, and W with the text filter
// over the same files, must leave the same reply byte for byte, end with the
// same failure and name the same last file either way.
//
// Input: a flags byte (bits 0-2: index files less one, bit 3: the W request
// too, bit 4: small letters in the names, bit 5: max files without limit), a
// max files byte, a pattern length byte, a threads byte (bit 7: files under
// 64 bytes searched by the program's thread), the pattern, then the
// files' bytes, one after the other, separated by FE FE; each pair FF FF
// stands for 32,760 bytes "x", so that lines too long to read are within the
// fuzzer's reach.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "search/search.h"
#include "search/worker_threads.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace {

namespace fs = std::filesystem;

// Dates and times "MM-DD-YYYY at HH:MM:SS" masked: two runs a second apart
// write different ones.
std::string masked(std::string text) {
    return scratch::mask_moments(std::move(text), "##-##-#### at ##:##:##");
}

struct Outcome {
    std::string reply;
    int error = 0;
    std::string last_opened;
    bool operator==(const Outcome&) const = default;
};

Outcome search_with(int threads, const std::string& word, const std::string& mode) {
    kelvane::set_search_threads(threads);
    kelvane::reset_directory_cache();
    std::error_code ignored;
    fs::remove("U1.OUT", ignored);
    kelvane::forget_file_named_last();
    Outcome outcome;
    try {
        std::string search_mode = mode;
        kelvane::search_database(word, search_mode);
    } catch (const kelvane::Failure& failure) {
        outcome.error = failure.number;
    }
    try {
        kelvane::close_all_files();
    } catch (const kelvane::Failure&) {
    }
    outcome.reply = masked(scratch::contents("U1.OUT"));
    outcome.last_opened = kelvane::file_named_last();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    static const fs::path directory = fuzz::scratch_directory();
    static const bool entered = [] {
        fs::current_path(directory);
        kelvane::host_forget_current_directory();
        return true;
    }();
    (void)entered;

    std::size_t file_count = 1 + (data[0] & 7);
    bool listing_too = data[0] & 8;
    bool small_letters = data[0] & 16;
    float max_files = data[0] & 32 ? 1e9f : 12.0f + data[1] % 64;
    std::size_t pattern_size = std::min<std::size_t>(data[2] % 8, size - 4);
    int threads = 1 + (data[3] & 0x7f) % 8;
    std::string pattern(fuzz::as_text(data + 4, pattern_size));
    std::string_view rest = fuzz::as_text(data + 4 + pattern_size, size - 4 - pattern_size);

    std::error_code ignored;
    fs::remove_all(directory / "DB", ignored);
    fs::create_directory(directory / "DB");
    for (std::size_t i = 0; i < file_count; ++i) {
        std::size_t end = std::min(rest.find("\xfe\xfe"), rest.size());
        std::string name = std::string(1, static_cast<char>('A' + i)) + ".IDX";
        if (small_letters && i % 2 == 1)
            name = std::string(1, static_cast<char>('a' + i - 1)) + ".idx";  // a twin in case
        fuzz::put(directory / "DB" / name, fuzz::expand_long_lines(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 2, rest.size()));
    }

    kelvane::config = kelvane::Configuration{};
    kelvane::config.site_name = "FUZZ SITE";
    kelvane::config.database_dir = "DB\\";
    kelvane::config.max_files = max_files;
    kelvane::request = kelvane::RequestState{};
    kelvane::request.reply_file_name = "U1.OUT";

    // The request line is upper-cased, and a word holds no blank.
    std::string word;
    for (char c : pattern) {
        if (c != ' ' && c != '\0')
            word += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    // Every file handed to a worker, or those of 64 bytes and more.
    kelvane::set_smallest_handed_over(data[3] & 0x80 ? 64 : 0);
    Outcome alone = search_with(0, word, "INDEX");
    FUZZ_CHECK(search_with(threads, word, "INDEX") == alone, "INDEX: the same either way");
    if (listing_too && !word.empty()) {
        kelvane::request.request_words[2] = word;
        Outcome listed = search_with(0, "?*.IDX", "TEXT");
        FUZZ_CHECK(search_with(threads, "?*.IDX", "TEXT") == listed, "W: the same either way");
    }
    kelvane::set_search_threads(-1);
    kelvane::set_smallest_handed_over(-1);
    return 0;
}
