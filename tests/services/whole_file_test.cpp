/*
 * Checks reading a host file into a string, whole or up to a limit. The fixture makes a temporary
 * directory current, so the relative file names here resolve inside it.
 */
#include "services/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scratch_directory.h"

namespace kelvane {
namespace {

using WholeFile = ScratchDirectory;

// Bytes that differ from block to block, so that a block read twice or left
// out shows.
std::string numbered_bytes(std::size_t size) {
    std::string bytes;
    // Produces "0,1,2," and so on; the last number may overshoot the size, and the resize cuts it
    // back.
    for (std::size_t k = 0; bytes.size() < size; ++k)
        bytes += std::to_string(k) + ",";
    bytes.resize(size);
    return bytes;
}

TEST_F(WholeFile, ReadsEveryByteOfAFileLargerThanABlock) {
    const std::string content = numbered_bytes(200000);
    scratch::put("big.txt", content);
    // The text already present shows that reading appends and does not replace.
    std::string bytes = "before:";
    EXPECT_EQ(read_host_file("big.txt", bytes), 0);
    EXPECT_EQ(bytes, "before:" + content);
    EXPECT_EQ(read_host_file("missing.txt", bytes), ENOENT);
}

TEST_F(WholeFile, ReadToEndStopsAtTheLimitAndSaysSo) {
    const std::string content = numbered_bytes(100000);
    scratch::put("big.txt", content);
    struct Case {
        std::string before;
        std::size_t limit;
        bool cut;
    };
    // The limit covers the bytes already in the string: with "abc" and 13, ten file bytes are
    // added. A limit equal to the total, 100000 or 100003, is not a cut.
    for (const Case& c :
         {Case{"", 0, true}, Case{"", 10, true}, Case{"", 65536, true}, Case{"", 65537, true},
          Case{"", 99999, true}, Case{"", 100000, false}, Case{"", 200000, false},
          Case{"abc", 13, true}, Case{"abc", 100003, false}}) {
        // Opened anew for each case so that reading starts at the first byte.
        int fd = -1;
        ASSERT_EQ(host_open_file("big.txt", HostOpen::read, fd), 0);
        std::string bytes = c.before;
        bool cut = false;
        EXPECT_EQ(read_to_end(fd, c.limit, bytes, cut), 0) << c.limit;
        EXPECT_EQ(cut, c.cut) << c.limit;
        const std::size_t kept = std::min(c.limit, c.before.size() + content.size());
        EXPECT_EQ(bytes, (c.before + content).substr(0, kept)) << c.limit;
        host_close(fd);
    }
}

}  // namespace
}  // namespace kelvane
