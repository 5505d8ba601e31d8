// A buffer that starts on a page boundary, for the searches that read whole
// files in large blocks: the host copies a page of its file cache several
// times slower to an address that is not at the same offset in its page as
// the bytes have in the file, so a block read from a page boundary of the
// file goes to a page boundary of the buffer.
#pragma once

#include <cstddef>
#include <memory>

namespace kelvane {

inline constexpr std::size_t page_size = 4096;

class PageBuffer {
  public:
    // The start of at least `size` bytes, on a page boundary. Asking for more
    // than before moves the buffer, and what it held is not kept.
    char* reserve(std::size_t size);

  private:
    std::unique_ptr<char[]> storage_;
    char* start_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kelvane
