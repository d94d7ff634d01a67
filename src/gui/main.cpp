// kestrin: the desktop app.
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QJsonValue>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/first_run_notice.h"
#include "app/sandbox.h"
#include "data/clock.h"
#include "data/version_option.h"
#include "gui/app_font.h"
#include "gui/auth_window_process.h"
#include "gui/main_window.h"
#include "gui/qt_user_interface.h"
#include "gui/quit_signals.h"
#include "gui/skin_data.h"

namespace {

// Milliseconds since the epoch to the microsecond, for bench/startup.sh.
double WallClockMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// For bench/startup.sh and the tests of the real program
// (KESTRIN_STARTUP_PROBE=auth): opens the authorization window as its button
// does, runs $KESTRIN_STARTUP_PROBE_SCRIPT in its page once loaded (in a
// build with the test hooks, when kestrin-auth lets tests drive it), and
// closes it 6 s after the load.
void ProbeAuthWindow(kestrin::gui::MainWindow& window) {
    QTimer::singleShot(1000, &window, [&window] {
        kestrin::gui::AuthWindowProcess& auth = window.AuthWindow();
        const double opening = WallClockMs();
        QObject::connect(&auth, &kestrin::gui::AuthWindowProcess::PageLoaded, &window,
                         [&window, opening](bool ok) {
                             std::fprintf(stderr, "kestrin-auth-loaded %d after-ms %.1f\n", ok ? 1 : 0,
                                          WallClockMs() - opening);
                             QTimer::singleShot(6000, &window, [&window] {
                                 window.CloseAuthWindow();
                                 std::fputs("kestrin-auth-closing\n", stderr);
                             });
                         }, Qt::SingleShotConnection);
#ifdef KESTRIN_TEST_HOOKS
        QObject::connect(&auth, &kestrin::gui::AuthWindowProcess::PageLoaded, &window, [&auth] {
            const QString script = qEnvironmentVariable("KESTRIN_STARTUP_PROBE_SCRIPT");
            if (!script.isEmpty()) auth.Evaluate(script, [](const QJsonValue&) {});
        }, Qt::SingleShotConnection);
#endif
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
        std::fprintf(stderr, "kestrin-phase %s %.3f\n", name, WallClockMs());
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

// The help, printed with a QCoreApplication: it needs no display, so the help
// prints where the GUI could not start.
int PrintHelp(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));
    QCommandLineParser parser;
    AddOptions(parser);
    parser.process(core);  // prints the help and exits
    return 0;
}

// The App's options from the command line; nullopt, with the reason on
// stderr, when it does not parse. --help and --version end the run here.
std::optional<kestrin::app::AppOptions> ReadOptions(QCommandLineParser& parser) {
    AddOptions(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(parser.errorText()));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    kestrin::app::AppOptions options;
    if (parser.isSet(QStringLiteral("data-dir"))) options.dataDir = parser.value(QStringLiteral("data-dir")).toStdString();
    if (parser.isSet(QStringLiteral("config"))) options.configFile = parser.value(QStringLiteral("config")).toStdString();
    return options;
}

// --sandbox: a private kestrin-sim over a throw-away data folder. Null, with
// the reason on stderr, when it could not start.
std::unique_ptr<kestrin::app::Sandbox> OpenSandbox() {
    // Collected and written with stdio: the window's process sets up no
    // standard C++ streams (setting them up keeps some 300 KiB for the whole run).
    std::ostringstream lines;
    std::unique_ptr<kestrin::app::Sandbox> sandbox = kestrin::app::Sandbox::Open(
            kestrin::app::Sandbox::FindSimulator(QCoreApplication::applicationDirPath().toStdString(),
                                                 {KESTRIN_SIM_BUILD_PATH}),
            lines);
    std::fputs(lines.str().c_str(), stderr);
    return sandbox;
}

// The version file's request never holds the window back: it is fetched on
// a worker while the window shows, and the start goes on (or the run ends,
// when a newer version is published) once it has answered.
std::jthread FetchVersionThenStart(kestrin::app::App& app, kestrin::gui::MainWindow& window,
                                   const std::function<void()>& endRun) {
    return std::jthread([&app, &window, endRun](std::stop_token stop) {
        const kestrin::app::VersionCheckResult version = app.FetchPublishedVersion(stop);
        QMetaObject::invokeMethod(
                &window, [&app, version, endRun] {
                    if (!app.Start(version)) endRun();
                },
                Qt::QueuedConnection);
    });
}

// For bench/startup.sh: the wall-clock moment the window is on screen.
void WatchStartupProbe(kestrin::gui::MainWindow& window) {
    if (!qEnvironmentVariableIsSet("KESTRIN_STARTUP_PROBE")) return;
    auto* probe = new QTimer(&window);
    QObject::connect(probe, &QTimer::timeout, probe, [&window, probe] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
        probe->stop();
        std::fprintf(stderr, "kestrin-shown-at-ms %.3f\n", WallClockMs());
        if (qEnvironmentVariable("KESTRIN_STARTUP_PROBE") == QLatin1String("auth")) ProbeAuthWindow(window);
    });
    probe->start(1);
}

// The account-risk notice beside the window, never in its way: a box that
// does not block, until "不再提示" is ticked for this data directory.
void ShowAccountNotice(QWidget& window, const std::filesystem::path& dataDir) {
    if (kestrin::app::AccountNoticeDismissed(dataDir)) return;
    const std::string text = kestrin::app::AccountRiskNotice();
    if (text.empty()) return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), QString::fromStdString(text),
                                QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setCheckBox(new QCheckBox(QStringLiteral("不再提示"), box));
    QObject::connect(box, &QMessageBox::finished, box, [box, dataDir] {
        if (box->checkBox()->isChecked()) kestrin::app::DismissAccountNotice(dataDir);
    });
    box->show();
}

// The App and its window, until the run ends; sandbox: over a throw-away
// data folder, where the notice is not shown.
int RunWindow(const kestrin::app::AppOptions& options, bool sandbox) {
    kestrin::gui::ApplyApplicationFont();
    Phase("font");
    kestrin::SystemClock clock;
    kestrin::gui::QtUserInterface ui;
    kestrin::app::App app(options, clock, ui);
    Phase("app");
    app.Log().SetSink(kestrin::state::WriteLogLineToStderr);
    // The run ends at once, whatever a worker waits on (a long-poll, a box it
    // holds): nothing is saved at exit, so no thread is joined but the owner channel's.
    const std::function<void()> endRun = [&app] {
        // The owner hears what is still to be said, and the server that the
        // bot is going (notifystop), within a short bound: the exit joins nothing.
        app.Owner().StopWithin(std::chrono::seconds(2));
        app.RequestStop();
        std::fflush(nullptr);
        _exit(0);
    };
    kestrin::gui::QuitSignals quitSignals(endRun);
    // The skin before the widgets: a style set once they exist would polish
    // every one of them a second time. Nothing is shown before either.
    kestrin::gui::AttachBuiltInSkin();
    Phase("skin");
    kestrin::gui::MainWindow window(app, ui);
    Phase("widgets");
    window.SetCloseHandler(endRun);
    // Without a version address the start is made before the window shows.
    const bool fetchVersion = app.NeedsVersionRequest();
    if (!fetchVersion && !app.Start()) endRun();
    Phase("start");
    window.show();
    Phase("show");
    std::jthread versionFetch;  // never joined: the run ends by endRun
    if (fetchVersion) versionFetch = FetchVersionThenStart(app, window, endRun);
    WatchStartupProbe(window);
    if (!sandbox) ShowAccountNotice(window, app.DataDir());
    QApplication::exec();
    endRun();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: no display, data folder or network is needed.
    if (kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine("kestrin").c_str(), stdout);
        return 0;
    }
    if (AsksForHelp(argc, argv)) return PrintHelp(argc, argv);
    // Before the app holds itself to one processor: the authorization
    // window's program gets them all back.
    kestrin::gui::AuthWindowProcess::KeepStartProcessors();
    Phase("main");
    QApplication application(argc, argv);
    Phase("qapplication");
    QApplication::setApplicationName(QStringLiteral("kestrin"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));

    QCommandLineParser parser;
    std::optional<kestrin::app::AppOptions> options = ReadOptions(parser);
    if (!options) return 2;
    // Declared before the App, so the simulator outlives everything that talks to it.
    std::unique_ptr<kestrin::app::Sandbox> sandbox;
    if (parser.isSet(QStringLiteral("sandbox"))) {
        sandbox = OpenSandbox();
        if (!sandbox) return 1;
        options = sandbox->Options();
    }
    options->restrictToFirstProcessor = true;
    return RunWindow(*options, sandbox != nullptr);
}
