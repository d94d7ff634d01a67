// kestrin: the desktop app.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonValue>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/app.h"
#include "app/sandbox.h"
#include "data/clock.h"
#include "gui/app_font.h"
#include "gui/auth_window_process.h"
#include "gui/main_window.h"
#include "gui/qt_user_interface.h"
#include "data/version_option.h"
#include "gui/quit_signals.h"
#include "gui/skin_data.h"

namespace {

// For bench/startup.sh and the tests of the real program
// (KESTRIN_STARTUP_PROBE=auth): opens the authorization window as its button
// does, runs $KESTRIN_STARTUP_PROBE_SCRIPT in its page once loaded (when
// kestrin-auth lets tests drive it), and closes it 6 s after the load.
void ProbeAuthWindow(kestrin::gui::MainWindow& window) {
    QTimer::singleShot(1000, &window, [&window] {
        kestrin::gui::AuthWindowProcess& auth = window.AuthWindow();
        QObject::connect(&auth, &kestrin::gui::AuthWindowProcess::PageLoaded, &window,
                         [&window, &auth](bool ok) {
                             std::fprintf(stderr, "kestrin-auth-loaded %d\n", ok ? 1 : 0);
                             const QString script = qEnvironmentVariable("KESTRIN_STARTUP_PROBE_SCRIPT");
                             if (!script.isEmpty()) auth.Evaluate(script, [](const QJsonValue&) {});
                             QTimer::singleShot(6000, &window, [&window] {
                                 window.CloseAuthWindow();
                                 std::fputs("kestrin-auth-closing\n", stderr);
                             });
                         }, Qt::SingleShotConnection);
        QObject::connect(&auth, &kestrin::gui::AuthWindowProcess::Closed, &window,
                         [] { std::fputs("kestrin-auth-closed\n", stderr); });
        if (!window.OpenAuthWindow()) return;
        std::fprintf(stderr, "kestrin-auth-opened %lld\n", static_cast<long long>(window.AuthWindow().ProcessId()));
    });
}

// For bench/startup.sh: the wall-clock moment each step of start-up ends.
void Phase(const char* name) {
    static const bool probing = qEnvironmentVariableIsSet("KESTRIN_STARTUP_PROBE");
    if (probing)
        std::fprintf(stderr, "kestrin-phase %s %lld\n", name, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: no display, data folder or network is needed.
    if (kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine("kestrin").c_str(), stdout);
        return 0;
    }
    // Before the app holds itself to one processor: the authorization
    // window's program gets them all back.
    kestrin::gui::AuthWindowProcess::KeepStartProcessors();
    Phase("main");
    QApplication application(argc, argv);
    Phase("qapplication");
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
    Phase("font");
    kestrin::SystemClock clock;
    kestrin::gui::QtUserInterface ui;
    kestrin::app::App app(options, clock, ui);
    Phase("app");
    app.Log().SetSink(kestrin::state::WriteLogLineToStderr);
    // The run ends at once, whatever a worker waits on (a long-poll, a box it
    // holds): nothing is saved at exit, so no thread is joined.
    auto endRun = [&app] {
        app.RequestStop();
        std::fflush(nullptr);
        _exit(0);
    };
    kestrin::gui::QuitSignals quitSignals(endRun);
    // The skin before the widgets: a style sheet set once they exist would
    // style every one of them a second time. Nothing is shown before either.
    kestrin::gui::AttachBuiltInSkin();
    Phase("skin");
    kestrin::gui::MainWindow window(app, ui);
    Phase("widgets");
    window.SetCloseHandler(endRun);
    if (!app.Start()) endRun();  // a newer version is published
    Phase("start");
    window.show();
    Phase("show");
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
