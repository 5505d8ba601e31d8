// The page-aligned buffer. See page_buffer.h.
#include "services/page_buffer.h"

#include <cstdint>

namespace kelvane {

char* PageBuffer::reserve(std::size_t size) {
    if (start_ == nullptr || size > size_) {
        // Nothing is read from the buffer before it has been written, so it
        // is not cleared.
        storage_ = std::make_unique_for_overwrite<char[]>(size + page_size);
        auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
        start_ = storage_.get() + (page_size - address % page_size) % page_size;
        size_ = size;
    }
    return start_;
}

}  // namespace kelvane
