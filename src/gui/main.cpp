// kestrin: the desktop app.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/app.h"
#include "app/sandbox.h"
#include "data/clock.h"
#include "gui/app_font.h"
#include "gui/browser_helper_processors.h"
#include "gui/main_window.h"
#include "gui/qt_user_interface.h"
#include "data/version_option.h"
#include "gui/quit_signals.h"
#include "gui/skin_data.h"

namespace {

// For bench/startup.sh (KESTRIN_STARTUP_PROBE=auth): opens the authorization
// window as its button does, and closes it once its page has had time to load.
void ProbeAuthWindow(kestrin::gui::MainWindow& window) {
    QTimer::singleShot(1000, &window, [&window] {
        if (!window.OpenAuthWindow()) return;
        std::fputs("kestrin-auth-opened\n", stderr);
        QTimer::singleShot(6000, &window, [&window] {
            window.CloseAuthWindow();
            std::fputs("kestrin-auth-closed\n", stderr);
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: no display, data folder or network is needed.
    if (kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine("kestrin").c_str(), stdout);
        return 0;
    }
    // Before the app holds itself to one processor, and before Qt starts threads.
    const QString helpers = kestrin::gui::KeepStartProcessorsForBrowserHelpers();
    if (!helpers.isEmpty())
        std::fprintf(stderr, "kestrin: %s; the browser's processes will run on one processor\n", qPrintable(helpers));
    // No shared OpenGL context is asked for here: it would load the GL stack
    // at start for the sake of the authorization window's browser, which has
    // it made when it first opens (ShareOpenGLContextForBrowser).
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrin"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestrin desktop assistant"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the settings and session files."),
                               QStringLiteral("DIR"));
    QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Configuration file (default DIR/config.ini)."),
                              QStringLiteral("FILE"));
    QCommandLineOption sandboxOption(QStringLiteral("sandbox"),
                                     QStringLiteral("Run against a private kestrin-sim in a throw-away data folder."));
    parser.addOption(dataDir);
    parser.addOption(config);
    parser.addOption(sandboxOption);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    kestrin::app::AppOptions options;
    if (parser.isSet(dataDir)) options.dataDir = parser.value(dataDir).toStdString();
    if (parser.isSet(config)) options.configFile = parser.value(config).toStdString();
    // Declared before the App, so the simulator outlives everything that talks to it.
    std::unique_ptr<kestrin::app::Sandbox> sandbox;
    if (parser.isSet(sandboxOption)) {
        sandbox = kestrin::app::Sandbox::Open(
                kestrin::app::Sandbox::FindSimulator(QCoreApplication::applicationDirPath().toStdString(),
                                                     {KESTRIN_SIM_BUILD_PATH}),
                std::cerr);
        if (!sandbox) return 1;
        options = sandbox->Options();
    }
    options.restrictToFirstProcessor = true;

    kestrin::gui::ApplyApplicationFont();
    kestrin::SystemClock clock;
    kestrin::gui::QtUserInterface ui;
    kestrin::app::App app(options, clock, ui);
    app.Log().SetSink(kestrin::state::WriteLogLineToStderr);
    // The run ends at once, whatever a worker waits on (a long-poll, a box it
    // holds): nothing is saved at exit, so no thread is joined.
    auto endRun = [&app] {
        app.RequestStop();
        std::fflush(nullptr);
        _exit(0);
    };
    kestrin::gui::QuitSignals quitSignals(endRun);
    kestrin::gui::MainWindow window(app, ui);
    window.SetCloseHandler(endRun);
    kestrin::gui::AttachBuiltInSkin();
    if (!app.Start()) endRun();  // a newer version is published
    window.show();
    // For bench/startup.sh: the wall-clock moment the window is on screen.
    if (qEnvironmentVariableIsSet("KESTRIN_STARTUP_PROBE")) {
        auto* probe = new QTimer(&window);
        QObject::connect(probe, &QTimer::timeout, probe, [&window, probe] {
            if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
            probe->stop();
            std::fprintf(stderr, "kestrin-shown-at-ms %lld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            if (qEnvironmentVariable("KESTRIN_STARTUP_PROBE") == QLatin1String("auth")) ProbeAuthWindow(window);
        });
        probe->start(1);
    }
    QApplication::exec();
    endRun();
}
