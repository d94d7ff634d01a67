// The honest floor of bench/startup.sh: kestrin's main window with its eight
// pages, the same widgets and captions in the same places and the status
// bar, built from the same tables, and nothing else: no settings, data
// folder, font choice, skin, bindings or network. Probed as kestrin is.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>

#include "gui/widget_factory.h"
#include "state/window_state.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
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
