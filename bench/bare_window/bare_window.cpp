// The yardstick of bench/startup.sh: a bare Qt window with eight empty tabs,
// started and probed as kestrin is.
#include <QApplication>
#include <QDateTime>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    for (int i = 1; i <= 8; ++i) tabs->addTab(new QWidget, QStringLiteral("页面%1").arg(i));
    window.setCentralWidget(tabs);
    window.resize(829, 460);
    window.show();
    auto* probe = new QTimer(&window);
    QObject::connect(probe, &QTimer::timeout, probe, [&window, probe] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
        probe->stop();
        std::fprintf(stderr, "kestrin-shown-at-ms %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    });
    probe->start(1);
    return QApplication::exec();
}
