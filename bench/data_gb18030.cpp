// UTF-8 ⇄ GB18030 of 1 MB of mixed text, the size of a large ledger or
// contact copy written in the Windows code page.
#include <benchmark/benchmark.h>

#include <string>

#include "data/encoding.h"

namespace {

// Built on the first call and then shared by the benchmarks below, which only read it.
const std::string& MixedText() {
    // Whole lines are added until the text holds at least 1,048,576 bytes, so it overshoots by
    // less than one line and does not end inside a multi-byte character.
    static const std::string text = [] {
        const std::string line = "【商品名称】夏季新款T恤 Cotton tee 😀 券后9.9元丨链接 https://p.pinduoduo.com/abc\r\n";
        std::string out;
        while (out.size() < (1u << 20)) out += line;
        return out;
    }();
    return text;
}

void BM_Utf8ToGb18030(benchmark::State& state) {
    const std::string& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(kestrin::Utf8ToGb18030(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToGb18030)->Unit(benchmark::kMillisecond);

void BM_Gb18030ToUtf8(benchmark::State& state) {
    // The GB18030 input is made ahead of the loop, so only the way back to UTF-8 is timed. The
    // throughput then counts GB18030 bytes, while the benchmark above counts UTF-8 bytes, so the
    // two rates have different units.
    const std::string gb = *kestrin::Utf8ToGb18030(MixedText());
    for (auto _ : state) benchmark::DoNotOptimize(kestrin::Gb18030ToUtf8(gb));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gb.size()));
}
BENCHMARK(BM_Gb18030ToUtf8)->Unit(benchmark::kMillisecond);

void BM_Gb18030RoundTrip(benchmark::State& state) {
    const std::string& text = MixedText();
    for (auto _ : state) {
        auto back = kestrin::Gb18030ToUtf8(*kestrin::Utf8ToGb18030(text));
        // The comparison with the source runs in each timed round and is part of the cost
        // reported.
        if (!back || *back != text) state.SkipWithError("round trip changed the text");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Gb18030RoundTrip)->Unit(benchmark::kMillisecond);

void BM_SanitizeUtf8(benchmark::State& state) {
    // The text is well-formed UTF-8, so this is the cost on input with nothing to mend.
    const std::string& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(kestrin::SanitizeUtf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
