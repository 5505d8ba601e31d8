// The memory file of a search's workers: what is written is read back, a
// range given back leaves its neighbours alone, and every failure of the host
// is a false answer rather than a raised error.
#include "services/memory_file.h"

#include <gtest/gtest.h>

#include <string>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

class MemoryFileTest : public ScratchDirectory {};

TEST_F(MemoryFileTest, StretchesAreReadBackWhereTheyWereWritten) {
    MemoryFile file;
    ASSERT_TRUE(file.create());
    const std::string first(5000, 'a');
    const std::string second = "lines\r\nof a second stretch\r\n";
    ASSERT_TRUE(file.write(first, 0));
    ASSERT_TRUE(file.write(second, 8192));
    // The first stretch given back; the second, on a page of its own, stays.
    file.forget(0, static_cast<std::int64_t>(first.size()));
    std::string back(second.size(), '\0');
    ASSERT_TRUE(file.read(back.data(), back.size(), 8192));
    EXPECT_EQ(back, second);
    // A part beyond what was written is no stretch.
    EXPECT_FALSE(file.read(back.data(), back.size(), 8192 + 10));
}

TEST_F(MemoryFileTest, FaultHostFailuresAreFalseAnswers) {
    std::string byte = "x";
    {
        inject_faults("spill:1:EIO:create");
        MemoryFile file;
        EXPECT_FALSE(file.create());
        EXPECT_FALSE(file.is_open());
        EXPECT_FALSE(file.write(byte, 0));
        EXPECT_FALSE(file.read(byte.data(), 1, 0));
    }
    inject_faults("spill:2:ENOSPC:write,spill:1:EIO:read");
    MemoryFile file;
    ASSERT_TRUE(file.create());
    EXPECT_TRUE(file.write(byte, 0));
    EXPECT_FALSE(file.write(byte, 1));
    EXPECT_FALSE(file.read(byte.data(), 1, 0));
    EXPECT_TRUE(file.read(byte.data(), 1, 0));
}

}  // namespace
}  // namespace kelvane
