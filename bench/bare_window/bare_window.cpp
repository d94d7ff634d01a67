// The yardstick of bench/startup.sh: a bare Qt window with eight empty tabs,
// started and probed as kestrin is.
#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>

namespace {

// Milliseconds since the epoch to the microsecond, for bench/startup.sh.
double WallClockMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// The wall-clock moment a step of start-up ends, as kestrin prints it.
void Phase(const char* name) { std::fprintf(stderr, "kestrin-phase %s %.3f\n", name, WallClockMs()); }

}  // namespace

int main(int argc, char** argv) {
    Phase("main");
    QApplication application(argc, argv);
    Phase("qapplication");
    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    for (int i = 1; i <= 8; ++i) tabs->addTab(new QWidget, QStringLiteral("页面%1").arg(i));
    window.setCentralWidget(tabs);
    window.resize(829, 460);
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
