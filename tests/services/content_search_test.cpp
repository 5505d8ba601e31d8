#include "services/content_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::size_t naive_find(std::string_view hay, std::string_view needle, std::size_t from) {
    if (from > hay.size())
        return npos;
    for (std::size_t start = from; start + needle.size() <= hay.size(); ++start) {
        std::size_t i = 0;
        while (i < needle.size() && fold(hay[start + i]) == fold(needle[i]))
            ++i;
        if (i == needle.size())
            return start;
    }
    return npos;
}

// Every kernel the processor has; the search is left on the best one after.
std::vector<ScanKernel> kernels() {
    std::vector<ScanKernel> found;
    for (ScanKernel kernel : {ScanKernel::portable, ScanKernel::sse2, ScanKernel::avx2}) {
        if (use_scan_kernel(kernel) == kernel)
            found.push_back(kernel);
    }
    use_scan_kernel(best_scan_kernel());
    return found;
}

const char* kernel_name(ScanKernel kernel) {
    switch (kernel) {
        case ScanKernel::portable:
            return "portable";
        case ScanKernel::sse2:
            return "sse2";
        case ScanKernel::avx2:
            return "avx2";
    }
    return "?";
}

class ContentSearch : public testing::TestWithParam<ScanKernel> {
  protected:
    void SetUp() override { use_scan_kernel(GetParam()); }
    void TearDown() override { use_scan_kernel(best_scan_kernel()); }

    // All matches from `from` on, one find after the other, against the
    // reference. The haystack is a vector of its exact size, so that a read
    // past its end shows under the address sanitizer.
    static void expect_same_matches(const std::vector<char>& buffer, std::string_view needle,
                                    std::size_t from = 0) {
        std::string_view hay(buffer.data(), buffer.size());
        FoldedNeedle folded = fold_needle(needle);
        for (;;) {
            std::size_t expected = naive_find(hay, needle, from);
            ASSERT_EQ(find_folded(hay, folded, from), expected)
                << "needle \"" << needle << "\" from " << from << " in \"" << hay << '"';
            if (expected == npos)
                return;
            from = expected + 1;
        }
    }

    static std::vector<char> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

// Letters of both cases beside the bytes one bit away from them (@ ` [ { ^ ~
// and two high bytes), so a fold that is too wide shows.
const std::string alphabet = "aAbBzZ@`[{^~ -\xc1\xe1";

TEST_P(ContentSearch, AgreesWithTheReferenceOnRandomBuffers) {
    std::mt19937 random(4711);
    for (int round = 0; round < 3000; ++round) {
        std::vector<char> buffer(random() % 300);
        for (char& c : buffer)
            c = alphabet[random() % alphabet.size()];
        std::string needle(1 + random() % 6, ' ');
        for (char& c : needle)
            c = alphabet[random() % alphabet.size()];
        // Half the needles are cut from the buffer itself, so they match.
        if (round % 2 == 0 && buffer.size() >= needle.size()) {
            std::size_t at = random() % (buffer.size() - needle.size() + 1);
            needle.assign(buffer.data() + at, needle.size());
        }
        expect_same_matches(buffer, needle);
        if (!buffer.empty())
            expect_same_matches(buffer, needle, random() % buffer.size());
    }
}

TEST_P(ContentSearch, FindsMatchesAtBothEndsOfEveryLength) {
    for (std::size_t size = 5; size < 140; ++size) {
        std::vector<char> buffer(size, '.');
        std::string_view hay(buffer.data(), buffer.size());
        buffer[0] = 'q';
        buffer[1] = 'Z';
        buffer[size - 3] = '#';
        buffer[size - 2] = 'x';
        buffer[size - 1] = 'Y';
        EXPECT_EQ(find_folded(hay, "QZ"), 0u) << size;
        EXPECT_EQ(find_folded(hay, "XY"), size - 2) << size;
        EXPECT_EQ(find_folded(hay, "#XY"), size - 3) << size;
        // Needles whose rare bytes stand in the buffer but that run past its end.
        EXPECT_EQ(find_folded(hay, "#XY."), npos) << size;
        EXPECT_EQ(find_folded(hay, "XYEE"), npos) << size;
        EXPECT_EQ(find_folded(hay, "Y", size - 1), size - 1) << size;
    }
}

TEST_P(ContentSearch, FindsOverlappingMatchesOneAfterTheOther) {
    expect_same_matches(bytes("aAaAaAaA"), "AAAA");
    expect_same_matches(bytes("abababababababababababababababababababab"), "ABAB");
    expect_same_matches(bytes(std::string(100, 'e') + "E"), "EEEEEEEEEEEEEEEEEEEE");
}

TEST_P(ContentSearch, HandlesNeedlesLongerThanAScanStep) {
    std::string needle = "MODIFICATION-OF-THE-FINAL-STAGE-BIAS-FOR-LOWER-DISTORTION-AT-QRP";
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += needle.substr(0, 20 + i) + "|";
    std::string lower = needle;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    text += lower + "|" + needle;
    expect_same_matches(bytes(text), needle);
    expect_same_matches(bytes(text), lower);
}

TEST_P(ContentSearch, OnlyLettersFoldAndOtherBytesMatchExactly) {
    std::string text = "@[`{^~\xc1 abc";
    std::string_view hay(text);
    EXPECT_EQ(find_folded(hay, "`"), 2u);
    EXPECT_EQ(find_folded(hay, "{"), 3u);
    EXPECT_EQ(find_folded(hay, "\xe1"), npos);
    EXPECT_EQ(find_folded(hay, "ABC"), 8u);
    EXPECT_EQ(find_folded(hay, " aBc"), 7u);
}

TEST_P(ContentSearch, EmptyNeedleAndStartsPastTheEnd) {
    std::string_view hay("ABC");
    EXPECT_EQ(find_folded(hay, "", 0), 0u);
    EXPECT_EQ(find_folded(hay, "", 3), 3u);
    EXPECT_EQ(find_folded(hay, "", 4), npos);
    EXPECT_EQ(find_folded(hay, "C", 4), npos);
    EXPECT_EQ(find_folded(std::string_view(), "A"), npos);
    EXPECT_EQ(find_folded(std::string_view(), ""), 0u);
}

// The first of two bytes, at every place and every start in buffers of every
// length up to a few scan steps, the other byte before or after it or absent.
TEST_P(ContentSearch, FindEitherByteGivesTheFirstOfTheTwo) {
    std::mt19937 random(26);
    for (std::size_t size = 0; size < 300; ++size) {
        for (int round = 0; round < 6; ++round) {
            std::vector<char> buffer(size, 'x');
            for (char& c : buffer)
                c = "x\x1b\x01\x19y"[random() % 5];  // neighbours of the bytes sought
            std::size_t first = size == 0 ? 0 : random() % size;
            std::size_t second = size == 0 ? 0 : random() % size;
            if (size > 0 && round % 3 != 2)
                buffer[first] = '\0';
            if (size > 0 && round % 3 != 1)
                buffer[second] = '\x1a';
            std::string_view hay(buffer.data(), buffer.size());
            for (std::size_t from : {std::size_t{0}, size / 2, size}) {
                std::size_t expected =
                    hay.substr(from).find_first_of(std::string_view("\0\x1a", 2));
                if (expected != npos)
                    expected += from;
                ASSERT_EQ(find_either_byte(hay, '\0', '\x1a', from), expected)
                    << "size " << size << " from " << from;
            }
        }
    }
}

// The kernel chosen is the widest the processor runs, however the program
// learns what it can do.
TEST(ScanKernels, TheBestIsTheWidestTheProcessorRuns) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    EXPECT_EQ(best_scan_kernel() == ScanKernel::avx2, __builtin_cpu_supports("avx2") != 0);
#endif
#if defined(__SSE2__)
    EXPECT_NE(best_scan_kernel(), ScanKernel::portable);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kernels, ContentSearch, testing::ValuesIn(kernels()),
                         [](const testing::TestParamInfo<ScanKernel>& info) {
                             return std::string(kernel_name(info.param));
                         });

}  // namespace
}  // namespace kelvane
