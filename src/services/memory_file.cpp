// The memory file of a search's workers. See memory_file.h.
#include "services/memory_file.h"

#include "services/host.h"

namespace kelvane {

// Each method tests the one descriptor first, so without an open file write and read return false
// and forget does nothing.
MemoryFile::~MemoryFile() {
    if (fd_ >= 0)
        host_close_memory_file(fd_);
}

// A repeated call keeps the file already open and its bytes, and returns true.
bool MemoryFile::create() {
    return fd_ >= 0 || host_create_memory_file(fd_) == 0;
}

bool MemoryFile::write(std::string_view bytes, std::int64_t offset) {
    return fd_ >= 0 && host_write_memory_file(fd_, bytes, offset) == 0;
}

bool MemoryFile::read(char* buffer, std::size_t size, std::int64_t offset) {
    return fd_ >= 0 && host_read_memory_file(fd_, buffer, size, offset) == 0;
}

void MemoryFile::forget(std::int64_t offset, std::int64_t length) {
    if (fd_ >= 0)
        host_free_memory_file_range(fd_, offset, length);
}

}  // namespace kelvane
