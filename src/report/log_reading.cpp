// Reading the request logs. See log_reading.h.
#include "report/log_reading.h"

#include <cerrno>

#include "services/directory.h"
#include "services/failure.h"
#include "services/whole_file.h"

#ifdef KELVANE_ZLIB
#include <zlib.h>
#endif

namespace kelvane {

// Loads a log whole into memory and gives back its text, choosing by the first two bytes whether
// to unpack it. read_log_file moves a plain file, even an empty one, straight into the result and
// sends the rest through gunzip, whose body depends on whether the build has zlib. After a failed
// unpacking the result can still hold the part that came out before the fault.
bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

#ifdef KELVANE_ZLIB
bool gunzip(std::string_view packed, std::string& bytes, std::string& problem) {
    z_stream stream{};
    // 16 + the largest window: a gzip header and trailer around the data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        problem = "zlib cannot be started";
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    char block[64 * 1024];
    int code = Z_OK;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        code = inflate(&stream, Z_NO_FLUSH);
        // Appended before the code is looked at, so output made just ahead of an error is kept.
        // With 65,000 bytes of the block left free, 536 are new.
        bytes.append(block, sizeof block - stream.avail_out);
        if (code == Z_STREAM_END) {
            if (stream.avail_in == 0)
                break;
            // Another member follows, as `cat a.gz b.gz` makes.
            if (inflateReset(&stream) != Z_OK)
                break;
            continue;
        }
        // Input that runs out early first gives Z_OK; the next pass can make no progress and
        // returns Z_BUF_ERROR, which is how a cut file is told from a damaged one.
        if (code != Z_OK) {
            problem = code == Z_BUF_ERROR ? "the compressed file is cut short"
                                          : "the compressed file is damaged";
            break;
        }
    }
    inflateEnd(&stream);
    return code == Z_STREAM_END;
}
#else
bool gunzip(std::string_view, std::string&, std::string& problem) {
    problem = "compressed, and this kelvane-report was built without zlib";
    return false;
}
#endif

bool read_log_file(const std::string& path, std::string& text, std::string& problem) {
    std::string bytes;
    int code = read_host_file(path, bytes);
    if (code != 0) {
        problem = code == ENOENT
                      ? "no such file"
                      : std::string(error_message(static_cast<int>(host_error_number(code, true))));
        return false;
    }
    if (!is_gzip(bytes)) {
        text = std::move(bytes);
        return true;
    }
    return gunzip(bytes, text, problem);
}

}  // namespace kelvane
