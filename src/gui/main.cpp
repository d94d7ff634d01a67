// kestrin: the desktop app.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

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

// The program's options; the help text is made from them before the GUI starts.
void AddOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Kestrin desktop assistant"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the settings and session files."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("config"), QStringLiteral("Configuration file (default DIR/config.ini)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("sandbox"),
                      QStringLiteral("Run against a private kestrin-sim in a throw-away data folder.")});
}

// "-h", "-?", "--help" or "--help-all" before any "--".
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "-h" || arg == "-?" || arg == "--help" || arg == "--help-all") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: no display, data folder or network is needed.
    if (kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine("kestrin").c_str(), stdout);
        return 0;
    }
    // A QCoreApplication needs no display, so the help prints where the GUI could not start.
    if (AsksForHelp(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("kestrin"));
        QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));
        QCommandLineParser parser;
        AddOptions(parser);
        parser.process(core);  // prints the help and exits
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
    AddOptions(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    kestrin::app::AppOptions options;
    if (parser.isSet(QStringLiteral("data-dir"))) options.dataDir = parser.value(QStringLiteral("data-dir")).toStdString();
    if (parser.isSet(QStringLiteral("config"))) options.configFile = parser.value(QStringLiteral("config")).toStdString();
    // Declared before the App, so the simulator outlives everything that talks to it.
    std::unique_ptr<kestrin::app::Sandbox> sandbox;
    if (parser.isSet(QStringLiteral("sandbox"))) {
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
