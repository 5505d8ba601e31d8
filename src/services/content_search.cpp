// Case-insensitive fixed-string search. See content_search.h.
#include "services/content_search.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELVANE_HAVE_AVX2 1
#if __has_include(<sys/platform/x86.h>)
// glibc's record of what the processor can do, filled once at start-up.
// The header is written for C: clang's C++ does not know its _Bool.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define KELVANE_HAVE_CPU_RECORD 1
#endif
#endif

namespace kelvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_letter(unsigned char c) {
    return is_lower(c) || (c >= 'A' && c <= 'Z');
}

// Built at compile time and free of the locale: 'k' (0x6B) becomes 'K' (0x4B), while bytes from
// 0x80 up map to themselves, so accented letters match only their own byte.
constexpr std::array<unsigned char, 256> make_fold_table() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        auto b = static_cast<unsigned char>(c);
        table[c] = is_lower(b) ? static_cast<unsigned char>(b - 0x20) : b;
    }
    return table;
}
constexpr std::array<unsigned char, 256> fold_table = make_fold_table();

// How often a byte turns up in English text and index lines, per 100,000
// bytes; a letter counts both its cases, since the scan looks for both.
constexpr std::array<std::uint16_t, 256> make_frequencies() {
    // Every byte gets a low default first and the known ones are then written over it, so the
    // order of the steps matters. Only the ranking of the numbers counts: they choose which bytes
    // of a needle to scan for and never decide whether something matches.
    std::array<std::uint16_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = (c >= 0x20 && c < 0x7F) ? 5 : 1;
    constexpr std::uint16_t letters[26] = {
        6560, 1200, 2240, 3440, 10160, 1760, 1600, 4880, 5600, 120,  640, 3200, 1920,  // a-m
        5360, 6000, 1520, 80,   4800,  5040, 7280, 2240, 800,  1920, 120, 1600, 56,    // n-z
    };
    for (int i = 0; i < 26; ++i) {
        table['a' + i] = letters[i];
        table['A' + i] = letters[i];
    }
    table[' '] = 15000;
    table['\r'] = 1600;
    table['\n'] = 1600;
    table['\t'] = 50;
    table['.'] = 800;
    table[','] = 700;
    table['-'] = 300;
    table['\''] = 200;
    table['"'] = 150;
    table['/'] = 150;
    table['('] = 100;
    table[')'] = 100;
    table[':'] = 100;
    table['0'] = 600;
    table['1'] = 600;
    table['2'] = 400;
    for (int d = '3'; d <= '9'; ++d)
        table[d] = 250;
    for (char c : {';', '!', '?', '*', '&', '#', '=', '+', '_'})
        table[static_cast<unsigned char>(c)] = 30;
    return table;
}
constexpr std::array<std::uint16_t, 256> frequencies = make_frequencies();

// One byte of the needle as the scan tests it: (byte | mask) == value. For a
// letter the mask is 0x20 and the value its small form, which only the two
// cases of that letter meet; for any other byte the test is exact.
struct ByteTest {
    unsigned char value;
    unsigned char mask;
};

// 'K' gives value 0x6B and mask 0x20, met by 0x4B and 0x6B. The mask must stay 0 for other bytes:
// with 0x20, a '[' (0x5B) in the needle would also let '{' (0x7B) through.
ByteTest byte_test(unsigned char c) {
    if (is_letter(c))
        return {static_cast<unsigned char>(c | 0x20), 0x20};
    return {c, 0};
}

bool passes(ByteTest test, unsigned char c) {
    return (c | test.mask) == test.value;
}

// Only the haystack is folded here, as the needle already is. There is no bounds check: the caller
// must make sure that the needle's whole length can be read from `hay`.
bool matches_at(const unsigned char* hay, const FoldedNeedle& needle) {
    const auto* upper = reinterpret_cast<const unsigned char*>(needle.upper.data());
    for (std::size_t i = 0; i < needle.upper.size(); ++i) {
        if (fold_table[hay[i]] != upper[i])
            return false;
    }
    return true;
}

// The plain loop: memchr for the rarest byte (both cases of a letter, keeping
// the nearer), then the second byte and the whole needle.
std::size_t find_portable(const unsigned char* hay, std::size_t size, const FoldedNeedle& needle,
                          std::size_t from) {
    std::size_t length = needle.upper.size();
    // The length is compared first because the sizes are unsigned: with a needle longer than the
    // buffer, size - length would wrap to a huge number and the second test would let it pass.
    if (size < length || from > size - length)
        return npos;
    std::size_t last_start = size - length;
    auto rare = static_cast<unsigned char>(needle.upper[needle.rare_at]);
    // For a rare byte that is no letter this value may be some unrelated byte; it is then never
    // sought, since next_lower stays null.
    auto small = static_cast<unsigned char>(rare | 0x20);
    bool letter = is_letter(rare);
    ByteTest second = byte_test(static_cast<unsigned char>(needle.upper[needle.second_at]));
    // Candidates for the rare byte lie in [low, high). They are sought a
    // window at a time, so that a case of the letter that never turns up
    // costs one pass per window rather than a pass over the rest of the
    // buffer on every call.
    const unsigned char* low = hay + from + needle.rare_at;
    // With 10 bytes, a needle of 4 and rare_at 2, the last start is 6 and high is offset 9: a rare
    // byte at offsets 2 to 8 gives starts 0 to 6, so the needle never runs past the buffer.
    const unsigned char* high = hay + last_start + needle.rare_at + 1;
    constexpr std::ptrdiff_t window = 16384;
    for (const unsigned char* begin = low; begin < high;) {
        // The distance left is compared, rather than begin + window with high, so that no pointer
        // beyond the buffer is ever formed.
        const unsigned char* end = high - begin > window ? begin + window : high;
        // After a hit on the window's last byte the search resumes at `end` itself, which counts
        // as nothing more to find.
        auto seek = [end](const unsigned char* at, unsigned char c) -> const unsigned char* {
            if (at >= end)
                return nullptr;
            return static_cast<const unsigned char*>(
                std::memchr(at, c, static_cast<std::size_t>(end - at)));
        };
        const unsigned char* next_upper = seek(begin, rare);
        const unsigned char* next_lower = letter ? seek(begin, small) : nullptr;
        while (next_upper != nullptr || next_lower != nullptr) {
            const unsigned char* at;
            // The two cases are merged in order of position, so the first full match met is the
            // leftmost one. They can never be at the same place, and when one has run out the loop
            // condition guarantees the other.
            if (next_lower == nullptr || (next_upper != nullptr && next_upper < next_lower)) {
                at = next_upper;
                next_upper = seek(at + 1, rare);
            } else {
                at = next_lower;
                next_lower = seek(at + 1, small);
            }
            const unsigned char* start = at - needle.rare_at;
            if (passes(second, start[needle.second_at]) && matches_at(start, needle))
                return static_cast<std::size_t>(start - hay);
        }
        // Only the rare byte has to lie inside the window; the rest of the needle may reach into
        // the next one, so a match across the border is not lost.
        begin = end;
    }
    return npos;
}

#if defined(__SSE2__)
std::size_t find_sse2(const unsigned char* hay, std::size_t size, const FoldedNeedle& needle,
                      std::size_t from) {
    std::size_t length = needle.upper.size();
    if (size < length || from > size - length)
        return npos;
    ByteTest first = byte_test(static_cast<unsigned char>(needle.upper[needle.rare_at]));
    ByteTest second = byte_test(static_cast<unsigned char>(needle.upper[needle.second_at]));
    const __m128i first_value = _mm_set1_epi8(static_cast<char>(first.value));
    const __m128i first_mask = _mm_set1_epi8(static_cast<char>(first.mask));
    const __m128i second_value = _mm_set1_epi8(static_cast<char>(second.value));
    const __m128i second_mask = _mm_set1_epi8(static_cast<char>(second.mask));
    // The farther of the two tested offsets decides how far a step reads: the last byte loaded is
    // start + reach + 15.
    std::size_t reach = needle.rare_at > needle.second_at ? needle.rare_at : needle.second_at;
    std::size_t start = from;
    // Each step tests the 16 starts from `start` on; both loads stay inside.
    while (start + reach + 16 <= size) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + start + needle.rare_at));
        __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + start + needle.second_at));
        // Each load is shifted by its own offset in the needle, so bit i of both comparisons
        // speaks of the same start, start + i. A bit survives only where both bytes fit.
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_mask), first_value),
                                    _mm_cmpeq_epi8(_mm_or_si128(b, second_mask), second_value));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (bits != 0) {
            std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(bits));
            // The reach can be shorter than the needle, so a step may cover starts too near the
            // end. With 20 bytes, a needle of 10 and offsets 0 and 1, the first step tests starts
            // 0 to 15, but only 0 to 10 leave room. Candidates come in rising order, so the first
            // one too far ends the search.
            if (candidate > size - length)
                return npos;
            if (matches_at(hay + candidate, needle))
                return candidate;
            // Clears the lowest set bit, which moves on to the next candidate: 10100 becomes
            // 10000.
            bits &= bits - 1;
        }
        start += 16;
    }
    // Every start before this one has been ruled out, so the plain loop finishes the tail; it also
    // returns npos when no start is left there.
    return find_portable(hay, size, needle, start);
}
#endif

#if defined(KELVANE_HAVE_AVX2)
// The same method as find_sse2 with 64 starts a step. It may be called only once the processor is
// known to have AVX2, which the choice of kernel sees to.
__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* hay, std::size_t size,
                                                      const FoldedNeedle& needle,
                                                      std::size_t from) {
    std::size_t length = needle.upper.size();
    if (size < length || from > size - length)
        return npos;
    ByteTest first = byte_test(static_cast<unsigned char>(needle.upper[needle.rare_at]));
    ByteTest second = byte_test(static_cast<unsigned char>(needle.upper[needle.second_at]));
    const __m256i first_value = _mm256_set1_epi8(static_cast<char>(first.value));
    const __m256i first_mask = _mm256_set1_epi8(static_cast<char>(first.mask));
    const __m256i second_value = _mm256_set1_epi8(static_cast<char>(second.value));
    const __m256i second_mask = _mm256_set1_epi8(static_cast<char>(second.mask));
    std::size_t reach = needle.rare_at > needle.second_at ? needle.rare_at : needle.second_at;
    // The lambda is a function of its own and does not take over the target of the one around it,
    // so it needs the attribute again for the AVX2 intrinsics to compile.
    auto hits_at = [&](std::size_t at) __attribute__((target("avx2"))) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + at + needle.rare_at));
        __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + at + needle.second_at));
        __m256i hit =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_mask), first_value),
                             _mm256_cmpeq_epi8(_mm256_or_si256(b, second_mask), second_value));
        // Unsigned, so that a hit in the top bit is not spread over the upper half when the caller
        // widens the value to 64 bits.
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    };
    std::size_t start = from;
    // Each step tests the 64 starts from `start` on; all loads stay inside.
    while (start + reach + 64 <= size) {
        // The low half holds the first 32 starts and the high half the next 32, so the lowest set
        // bit is still the nearest: bit 40 is start + 40, found by the second load.
        std::uint64_t bits = hits_at(start) | std::uint64_t{hits_at(start + 32)} << 32;
        while (bits != 0) {
            std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctzll(bits));
            if (candidate > size - length)
                return npos;
            if (matches_at(hay + candidate, needle))
                return candidate;
            bits &= bits - 1;
        }
        start += 64;
    }
    return find_portable(hay, size, needle, start);
}
#endif

std::size_t find_either_portable(const unsigned char* hay, std::size_t size, unsigned char a,
                                 unsigned char b, std::size_t from) {
    for (std::size_t at = from; at < size; ++at) {
        if (hay[at] == a || hay[at] == b)
            return at;
    }
    return npos;
}

#if defined(__SSE2__)
std::size_t find_either_sse2(const unsigned char* hay, std::size_t size, unsigned char a,
                             unsigned char b, std::size_t from) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    std::size_t at = from;
    for (; at + 16 <= size; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at));
        auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        // The lowest set bit is the nearest byte, whichever of the two values it matched.
        if (bits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(bits));
    }
    return find_either_portable(hay, size, a, b, at);
}
#endif

#if defined(KELVANE_HAVE_AVX2)
__attribute__((target("avx2"))) std::size_t find_either_avx2(const unsigned char* hay,
                                                             std::size_t size, unsigned char a,
                                                             unsigned char b, std::size_t from) {
    const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
    const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
    auto either = [&](std::size_t at) __attribute__((target("avx2"))) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + at));
        return _mm256_or_si256(_mm256_cmpeq_epi8(v, va), _mm256_cmpeq_epi8(v, vb));
    };
    std::size_t at = from;
    // 128 bytes a step, tested at once; the step that holds one is looked
    // at again 32 bytes at a time.
    for (; at + 128 <= size; at += 128) {
        // The combined vector tells only that one of the 128 bytes matched, not where, so the
        // break leaves `at` at the beginning of the step.
        __m256i any = _mm256_or_si256(_mm256_or_si256(either(at), either(at + 32)),
                                      _mm256_or_si256(either(at + 64), either(at + 96)));
        if (!_mm256_testz_si256(any, any))
            break;
    }
    // Serves both ways out of the loop above: after a break it finds the place within at most four
    // turns, otherwise it goes through what is left, under 128 bytes.
    for (; at + 32 <= size; at += 32) {
        auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(either(at)));
        if (bits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(bits));
    }
    return find_either_portable(hay, size, a, b, at);
}
#endif

// The kernel in use, chosen at the first search. The searches of worker
// threads read it at the same time.
std::atomic<int> chosen_kernel{-1};

ScanKernel current_kernel() {
    // Relaxed order is enough, since the number stands alone and no other data is handed over with
    // it. Threads that both find it negative work out the same best kernel.
    int kernel = chosen_kernel.load(std::memory_order_relaxed);
    if (kernel < 0) {
        kernel = static_cast<int>(best_scan_kernel());
        chosen_kernel.store(kernel, std::memory_order_relaxed);
    }
    return static_cast<ScanKernel>(kernel);
}

}  // namespace

ScanKernel best_scan_kernel() {
    // Asked once, whichever thread asks first.
    static const ScanKernel best = [] {
#if defined(KELVANE_HAVE_CPU_RECORD)
        // Read from what the C library asked the processor at start-up:
        // libgcc's own query would ask again in every run, searching or not,
        // and under a hypervisor each question costs microseconds.
        if (CPU_FEATURE_ACTIVE(AVX2))
            return ScanKernel::avx2;
#elif defined(KELVANE_HAVE_AVX2)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return ScanKernel::avx2;
#endif
#if defined(__SSE2__)
        return ScanKernel::sse2;
#else
        return ScanKernel::portable;
#endif
    }();
    return best;
}

ScanKernel use_scan_kernel(ScanKernel kernel) {
    ScanKernel best = best_scan_kernel();
    // Relies on the enum running from the plainest kernel up: asking for avx2 (2) where the best
    // is sse2 (1) gives sse2.
    ScanKernel used = static_cast<int>(kernel) <= static_cast<int>(best) ? kernel : best;
    chosen_kernel.store(static_cast<int>(used), std::memory_order_relaxed);
    return used;
}

FoldedNeedle fold_needle(std::string_view needle) {
    FoldedNeedle folded{std::string(needle), 0, 0};
    for (char& c : folded.upper)
        c = static_cast<char>(fold_table[static_cast<unsigned char>(c)]);
    const std::string& upper = folded.upper;
    auto frequency = [&upper](std::size_t i) {
        return frequencies[static_cast<unsigned char>(upper[i])];
    };
    // On equal frequencies the earlier offset stays. For "the king" this picks K (640) at offset
    // 4, and the next loop picks G (1600) at offset 7.
    for (std::size_t i = 1; i < upper.size(); ++i) {
        if (frequency(i) < frequency(folded.rare_at))
            folded.rare_at = i;
    }
    // The second byte filters best when it differs from the first; a needle
    // of one repeated byte takes the position farthest from the first.
    bool found = false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] == upper[folded.rare_at])
            continue;
        // The flag is needed because second_at starts at 0, which may be the rarest byte itself;
        // nothing would then count as rarer, and no second byte would be chosen.
        if (!found || frequency(i) < frequency(folded.second_at)) {
            folded.second_at = i;
            found = true;
        }
    }
    // For "AAAA" the offsets are 0 and 3, for a single byte both are 0. An empty needle keeps 0
    // and 0, as its size less one would wrap.
    if (!found && !upper.empty()) {
        folded.second_at = folded.rare_at == 0 ? upper.size() - 1 : 0;
    }
    return folded;
}

std::size_t find_folded(std::string_view haystack, const FoldedNeedle& needle, std::size_t from) {
    if (from > haystack.size())
        return npos;
    // Settled before any kernel runs: with a length of 0 the last start would be the end of the
    // buffer, and the scan would read the byte there.
    if (needle.upper.empty())
        return from;
    const auto* hay = reinterpret_cast<const unsigned char*>(haystack.data());
    switch (current_kernel()) {
#if defined(KELVANE_HAVE_AVX2)
        case ScanKernel::avx2:
            return find_avx2(hay, haystack.size(), needle, from);
#endif
#if defined(__SSE2__)
        case ScanKernel::sse2:
            return find_sse2(hay, haystack.size(), needle, from);
#endif
        default:
            return find_portable(hay, haystack.size(), needle, from);
    }
}

// A `from` past the end needs no check here: no loop is entered, and the plain one returns npos.
std::size_t find_either_byte(std::string_view haystack, char a, char b, std::size_t from) {
    const auto* hay = reinterpret_cast<const unsigned char*>(haystack.data());
    auto ua = static_cast<unsigned char>(a);
    auto ub = static_cast<unsigned char>(b);
    switch (current_kernel()) {
#if defined(KELVANE_HAVE_AVX2)
        case ScanKernel::avx2:
            return find_either_avx2(hay, haystack.size(), ua, ub, from);
#endif
#if defined(__SSE2__)
        case ScanKernel::sse2:
            return find_either_sse2(hay, haystack.size(), ua, ub, from);
#endif
        default:
            return find_either_portable(hay, haystack.size(), ua, ub, from);
    }
}

// Folds the needle on every call, so either case is accepted; for repeated searches the needle is
// better prepared once with fold_needle.
std::size_t find_folded(std::string_view haystack, std::string_view upper_needle,
                        std::size_t from) {
    return find_folded(haystack, fold_needle(upper_needle), from);
}

}  // namespace kelvane
