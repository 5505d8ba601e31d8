// Case-insensitive search for a fixed string in a large byte buffer, for the
// content matches of the index search and of the listing's text filter: the
// letters a-z and A-Z match either case, every other byte only itself.
//
// The search runs at memory speed over hundreds of megabytes of index lines:
// it scans for the needle's two rarest bytes at once (by the frequencies of
// English text), with SSE2 or AVX2 when the processor has them, and compares
// the whole needle only where both stand in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// A needle prepared for repeated searches.
struct FoldedNeedle {
    std::string upper;      // the needle with a-z changed to A-Z
    std::size_t rare_at;    // offset of its rarest byte
    std::size_t second_at;  // offset of the next rarest byte (rare_at for one byte)
};

// Prepares a needle; its letters may be given in either case.
FoldedNeedle fold_needle(std::string_view needle);

// The offset of the first match at or after `from`, or npos when there is
// none. An empty needle matches at `from` (npos when `from` is past the end).
std::size_t find_folded(std::string_view haystack, const FoldedNeedle& needle,
                        std::size_t from = 0);
std::size_t find_folded(std::string_view haystack, std::string_view upper_needle,
                        std::size_t from = 0);

// The offset of the first byte at or after `from` that is `a` or `b`, or npos:
// one pass at memory speed for both, where two byte searches would read the
// buffer twice.
std::size_t find_either_byte(std::string_view haystack, char a, char b, std::size_t from = 0);

// The scanning loops, from the plainest up. The search uses the best that the
// processor has; tests and benchmarks may hold it to a plainer one.
enum class ScanKernel { portable, sse2, avx2 };
ScanKernel best_scan_kernel();
// Uses `kernel`, or the best available when the processor lacks it. Returns
// the kernel now in use. Searches may run in several threads meanwhile; the
// choice is for tests, made before they start.
ScanKernel use_scan_kernel(ScanKernel kernel);

}  // namespace kelvane
