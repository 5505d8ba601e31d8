#include "services/page_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace kelvane {
namespace {

TEST(PageBuffer, StartsOnAPageBoundaryAndHoldsWhatWasAskedFor) {
    PageBuffer buffer;
    for (std::size_t size : {std::size_t{1}, page_size, 3 * page_size + 5, std::size_t{2}}) {
        char* start = buffer.reserve(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % page_size, 0u) << size;
        std::memset(start, 'x', size);  // the sanitizers see a short buffer here
    }
    char* large = buffer.reserve(64 * 1024);
    EXPECT_EQ(buffer.reserve(100), large);  // a smaller request keeps the buffer
}

}  // namespace
}  // namespace kelvane
