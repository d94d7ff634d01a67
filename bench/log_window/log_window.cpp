// The window's log: 100,000 lines through the log writer into logEdit and
// its bound widget (offscreen). Reported per block of 10,000 lines: the time
// per line and the resident memory after the block; both stay flat once
// the kept lines are reached.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <string>

#include "../proc_rss.h"
#include "data/clock.h"
#include "gui/state_binding.h"
#include "state/action_table.h"
#include "state/log_line.h"
#include "state/window_state.h"

namespace {

void BM_WindowLog100kLines(benchmark::State& state) {
    constexpr int kLines = 100000;
    constexpr int kBlock = 10000;
    for (auto _ : state) {
        kestrin::state::WindowState window;
        kestrin::state::ActionTable actions;
        // The clock is const and is not advanced, so the lines are all logged at the same moment.
        const kestrin::ManualClock clock = kestrin::ManualClock::AtUnixMilliseconds(1543640709000);
        kestrin::state::LogWriter log(window, clock);
        // Declared after the window state and the actions, so the widgets are destroyed before the
        // objects they are bound to. root owns edit as its parent.
        QWidget root;
        auto* edit = new QPlainTextEdit(&root);
        // BindControls is handed only root, so the edit must already be its child and carry its
        // name when the call is made.
        edit->setObjectName(QStringLiteral("logEdit"));
        kestrin::gui::BindControls(&root, window, actions);
        root.show();
        for (int block = 0; block < kLines / kBlock; ++block) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i) {
                log.Line("——群「测试群" + std::to_string(i % 97) + "」发送失败，" + std::to_string(block * kBlock + i) +
                         "号商品稍后重发");
                if (i % 100 == 0) QApplication::processEvents();
            }
            // Handles what the last lines of the block left pending before the clock is read, so
            // that cost is not charged to the next block.
            QApplication::processEvents();
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            const std::string name = "block" + std::to_string(block + 1);
            state.counters[name + "_ns_per_line"] = ns / kBlock;
            state.counters[name + "_rss_kib"] = static_cast<double>(RssKiB());
        }
        state.counters["widget_lines"] = edit->document()->blockCount();
    }
}
BENCHMARK(BM_WindowLog100kLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, since the platform plugin is chosen there.
    // With it no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a living QApplication, so it is created here, ahead of the benchmarks and for
    // as long as they run.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
