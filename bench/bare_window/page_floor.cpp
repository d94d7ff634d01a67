// The honest floor of bench/startup.sh: kestrin's main window with its eight
// pages, the same widgets and captions in the same places and the status
// bar, built from the same tables, and nothing else: no settings, data
// folder, font choice, skin, bindings or network. Probed as kestrin is.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gui/widget_factory.h"
#include "state/window_state.h"

namespace {

// Milliseconds since the epoch to the microsecond, for bench/startup.sh.
double WallClockMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// The wall-clock moment a step of start-up ends, as kestrin prints it.
void Phase(const char* name) {
    std::fprintf(stderr, "kestrin-phase %s %.3f\n", name, WallClockMs());
}

}  // namespace

int main(int argc, char** argv) {
    Phase("main");
    QApplication application(argc, argv);
    Phase("qapplication");
    kestrin::state::WindowState state;  // the default texts of the widgets
    QMainWindow window;
    QTabWidget* tabs = kestrin::gui::BuildMainPages(&window, state, {});
    window.setCentralWidget(tabs);
    auto* bar = new QStatusBar(&window);
    bar->addWidget(new QLabel(bar), 1);
    window.setStatusBar(bar);
    const kestrin::gui::Scale scale = kestrin::gui::Scale::ForApplicationFont(0);
    window.move(50, 50);
    window.resize(std::max(scale(829), tabs->sizeHint().width() + 4), tabs->sizeHint().height() + 24);
    Phase("widgets");
    window.show();
    Phase("show");
    auto* probe = new QTimer(&window);
    QObject::connect(probe, &QTimer::timeout, probe, [&window, probe] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
        probe->stop();
        std::fprintf(stderr, "kestrin-shown-at-ms %.3f\n", WallClockMs());
    });
    probe->start(1);
    return QApplication::exec();
}
