// A day's and a week's log: 100,000 lines appended through the log writer to
// logEdit, which keeps its last lines only. Reported per block of 10,000
// lines: the time per line and the process's resident memory after the
// block. Both stay flat once the bound is reached; a log that kept
// everything, or copied it per line, would grow in both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "proc_rss.h"
#include "data/clock.h"
#include "state/log_line.h"
#include "state/window_state.h"

namespace {

void BM_LogAppend100kLines(benchmark::State& state) {
    constexpr int kLines = 100000;
    constexpr int kBlock = 10000;
    for (auto _ : state) {
        kestrin::state::WindowState window;
        const kestrin::ManualClock clock = kestrin::ManualClock::AtUnixMilliseconds(1543640709000);
        kestrin::state::LogWriter log(window, clock);
        // A reader like the window's binding: takes only what was added.
        kestrin::state::TextField::Mark shown;
        for (int block = 0; block < kLines / kBlock; ++block) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i) {
                log.Line("——群「测试群" + std::to_string(i % 97) + "」发送失败，" + std::to_string(block * kBlock + i) +
                         "号商品稍后重发");
                shown = window.logEdit.TextSince(shown).mark;
            }
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            const std::string name = "block" + std::to_string(block + 1);
            state.counters[name + "_ns_per_line"] = ns / kBlock;
            state.counters[name + "_rss_kib"] = static_cast<double>(RssKiB());
        }
        benchmark::DoNotOptimize(shown);
        state.counters["kept_kib"] = static_cast<double>(window.logEdit.Text().size()) / 1024.0;
    }
}
BENCHMARK(BM_LogAppend100kLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
