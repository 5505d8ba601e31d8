// Throughput of the case-insensitive content search over 200 MB of synthetic
// index lines, for a rare and a common word, with each scanning kernel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/content_search.h"

namespace {

using kelvane::ScanKernel;

constexpr std::size_t text_size = 200u * 1024 * 1024;

// Lines like those of an index file: words drawn with falling frequency, in
// upper case mostly, a model number here and there, CR LF at the end. The
// rare word turns up about once in a megabyte.
const std::string& index_text() {
    static const std::string text = [] {
        const std::vector<std::string> words = {
            "THE",     "OF",        "AND",   "TO",       "IN",          "FOR",      "WITH",
            "ON",      "POWER",     "RX",    "TX",       "MOD",         "FILTER",   "AUDIO",
            "the",     "and",       "and",   "Receiver", "Transmitter", "improved", "BIAS",
            "STAGE",   "FINAL",     "LOW",   "NOISE",    "AMPLIFIER",   "VFO",      "DRIFT",
            "DISPLAY", "LAMP",      "SWR",   "METER",    "ANTENNA",     "TUNER",    "SUPPLY",
            "VOLTAGE", "REGULATOR", "RELAY", "SQUELCH",  "TONE",
        };
        std::mt19937 random(20240601);
        std::string out;
        out.reserve(text_size + 256);
        int column = 0;
        while (out.size() < text_size) {
            // A rough Zipf draw: small indices far more often.
            std::size_t pick = static_cast<std::size_t>(
                words.size() * std::pow(static_cast<double>(random() % 10000) / 10000.0, 2.5));
            if (random() % 12 == 0) {
                out += "VNX-";
                out += std::to_string(100 + random() % 900);
            } else if (random() % 150000 == 0) {
                out += "QUARTZ";
            } else {
                out += words[pick];
            }
            column += 8;
            if (column > 64) {
                out += "\r\n";
                column = 0;
            } else {
                out += ' ';
            }
        }
        out.resize(text_size);
        return out;
    }();
    return text;
}

void count_matches(benchmark::State& state, ScanKernel kernel, const char* word) {
    const std::string& text = index_text();
    if (kelvane::use_scan_kernel(kernel) != kernel) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    kelvane::FoldedNeedle needle = kelvane::fold_needle(word);
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        std::size_t at = kelvane::find_folded(text, needle, 0);
        while (at != std::string_view::npos) {
            ++matches;
            at = kelvane::find_folded(text, needle, at + 1);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    kelvane::use_scan_kernel(kelvane::best_scan_kernel());
}

// The memory speed to measure against: memchr for a byte that is not there.
void memchr_absent(benchmark::State& state) {
    const std::string& text = index_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

BENCHMARK(memchr_absent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, rare_avx2, ScanKernel::avx2, "quartz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, rare_sse2, ScanKernel::sse2, "quartz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, rare_portable, ScanKernel::portable, "quartz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, common_avx2, ScanKernel::avx2, "the")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, common_sse2, ScanKernel::sse2, "the")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, common_portable, ScanKernel::portable, "the")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, model_avx2, ScanKernel::avx2, "vnx-7")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_matches, medium_avx2, ScanKernel::avx2, "filter")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
