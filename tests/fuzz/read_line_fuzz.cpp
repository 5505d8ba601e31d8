// Line reading over arbitrary bytes: the lines read, joined back with the
// line ends they consumed, give back every byte of the file but the dropped
// ones (byte 0 everywhere, everything from the first Ctrl-Z on), and each line
// ends where the rules say. The first byte of the input may put the bytes
// after lines that fill all but the last few bytes of a read block, so that
// they straddle the block's end.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace {

constexpr int channel = 3;
constexpr std::size_t block = 64 * 1024;  // the channels' read block
constexpr char ctrl_z = 0x1A;

// Lines of up to 1,000 bytes, each ended by CR LF, `size` bytes in all (at
// least 2).
std::vector<std::string> filler_lines(std::size_t size) {
    std::vector<std::string> lines;
    while (size >= 1002) {
        lines.emplace_back(998, 'F');
        size -= 1000;
    }
    lines.emplace_back(size - 2, 'F');
    return lines;
}

// The lines of the bytes as the rules read them: a CR ends a line (an LF
// directly after it goes with it) unless it directly follows an LF that did
// not directly follow a CR; "directly" on the bytes of the file, byte 0
// included; byte 0 dropped; the end or a Ctrl-Z ends the last line.
std::vector<std::string> model_lines(const std::string& file) {
    std::string text = file.substr(0, file.find(ctrl_z));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::string line;
        char before = 0;  // the byte before, in the file; none at a line's start
        bool before_is_lone_lf = false;
        for (;;) {
            if (at == text.size())
                break;
            char c = text[at++];
            if (c == '\r' && !before_is_lone_lf) {
                if (at < text.size() && text[at] == '\n')
                    ++at;
                break;
            }
            if (c != 0)
                line += c;
            before_is_lone_lf = c == '\n' && before != '\r';
            before = c;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> read_lines(const std::string& name) {
    std::vector<std::string> lines;
    kelvane::open_file(name, channel, kelvane::OpenMode::input);
    while (!kelvane::at_end(channel))
        lines.push_back(kelvane::read_line(channel));
    int error = 0;
    try {
        kelvane::read_line(channel);
    } catch (const kelvane::Failure& failure) {
        error = failure.number;
    }
    FUZZ_CHECK(error == 62, "reading past the end raises 62");
    FUZZ_CHECK(kelvane::at_end(channel), "at the end stays at the end");
    kelvane::close_file(channel);
    return lines;
}

// Walks the lines back over the file: each line's bytes (byte 0 skipped
// between them), then CR and an optional LF, or the end of what is read.
void check_join(const std::string& file, const std::vector<std::string>& lines) {
    std::string text = file.substr(0, file.find(ctrl_z));
    std::size_t at = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        for (char c : lines[n]) {
            while (at < text.size() && text[at] == 0)
                ++at;
            FUZZ_CHECK(at < text.size() && text[at] == c, "line bytes come from the file");
            ++at;
        }
        while (at < text.size() && text[at] == 0)
            ++at;
        if (at == text.size()) {
            FUZZ_CHECK(n + 1 == lines.size(), "only the last line ends at the end");
            break;
        }
        FUZZ_CHECK(text[at] == '\r', "a line ends at a CR");
        ++at;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    FUZZ_CHECK(at == text.size(), "every byte before the Ctrl-Z is read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::filesystem::path directory = fuzz::scratch_directory();
    static const bool entered = [] {
        std::filesystem::current_path(directory);
        kelvane::host_forget_current_directory();
        return true;
    }();
    (void)entered;

    std::string bytes(fuzz::as_text(data + 1, size - 1));
    // Reading through a whole block is slow under the sanitizers: only the
    // inputs that begin with 0xF0 or more take the way past the block's end.
    std::vector<std::string> filler;
    std::string file;
    if (data[0] >= 0xF0) {
        filler = filler_lines(block - (data[0] - 0xF0) * 8);
        for (const std::string& line : filler)
            file += line + "\r\n";
    }
    file += bytes;
    fuzz::put(directory / "LINES.TXT", file);
    kelvane::reset_directory_cache();

    std::vector<std::string> lines;
    try {
        lines = read_lines("LINES.TXT");
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 5, "only an overlong line fails");
        kelvane::close_all_files();
        return 0;
    }
    // The filler ends with a line end, so the bytes after it begin a line.
    FUZZ_CHECK(
        lines.size() >= filler.size() && std::equal(filler.begin(), filler.end(), lines.begin()),
        "the filler lines come first");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(filler.size()));
    check_join(bytes, lines);
    FUZZ_CHECK(lines == model_lines(bytes), "lines end where the rules say");
    return 0;
}
