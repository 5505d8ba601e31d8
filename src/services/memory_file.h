// An anonymous file in memory where a search's worker threads keep the found
// lines that must wait for the reply to reach them, so that a worker goes on
// searching instead of waiting. It lies on no disk: a full disk gives the same
// reply with it as without it. A failure here is never raised: the caller
// keeps its lines the way it would without the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane {

class MemoryFile {
  public:
    MemoryFile() = default;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();  // closes the file, giving all its memory back

    // Creates the file; false when the host gives none. Threads that take
    // descriptor tables of their own must be started after it, to reach it.
    bool create();

    bool is_open() const { return fd_ >= 0; }

    // Writes all of `bytes` at `offset`; false when the host did not take
    // them (the bytes there are then not to be read).
    bool write(std::string_view bytes, std::int64_t offset);

    // Reads all `size` bytes at `offset`; false when they could not be had.
    bool read(char* buffer, std::size_t size, std::int64_t offset);

    // Gives back the memory of a range that will not be read again (of the
    // whole pages in it; the bytes around it stay as they are).
    void forget(std::int64_t offset, std::int64_t length);

  private:
    int fd_ = -1;
};

}  // namespace kelvane
