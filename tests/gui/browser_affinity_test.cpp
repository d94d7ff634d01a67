// The browser engine's processes: started late, when the authorization window
// first opens, they keep every processor the app had at start while the app
// holds itself to one; and the real app survives loading the engine then.
#include "browser_affinity_test.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QWebEngineView>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gui/browser_helper_processors.h"
#include "gui_rig.h"
#include "platform/affinity.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::gui::testing {

namespace {

// A file that cannot be opened gives an empty string rather than an error. The callers rely on
// that: a process or thread can end between being listed and being read, and its entry is then
// skipped.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Cpus_allowed_list of a /proc/PID or /proc/PID/task/TID folder.
std::string AllowedList(const std::filesystem::path& proc) {
    std::istringstream status(ReadText(proc / "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Cpus_allowed_list:")) {
            // For "Cpus_allowed_list:\t0-3" the colon is at index 17, the search starts at 18,
            // skips the tab and returns "0-3" from index 19.
            const size_t value = line.find_first_not_of(" \t", line.find(':') + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return {};
}

struct Helper {
    pid_t pid;
    pid_t parent;
};

// Every process below `root`, children of children included.
std::vector<Helper> Descendants(pid_t root) {
    // One pass over /proc fills a table from child to parent, and the walk below uses that table
    // alone, so it never mixes two readings of a changing process tree.
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have names made of digits alone; entries such as "self" or "meminfo" are
        // passed over, which also keeps std::stoi from throwing on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
        const std::string stat = ReadText(entry.path() / "stat");
        // The search runs from the end: in "412 (a) b) S 400" it stops at the second parenthesis,
        // leaving " S 400", from which the state S and the parent 400 are read.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) parents[std::stoi(name)] = parent;
    }
    std::vector<Helper> found;
    // Each pid taken from the list adds its own children, so every depth is reached. The root
    // itself is not in the result, and a process has one parent, so it is found once at most.
    std::vector<pid_t> next = {root};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        for (const auto& [pid, itsParent] : parents)
            if (itsParent == parent) {
                found.push_back({pid, parent});
                next.push_back(pid);
            }
    }
    return found;
}

// The --type=... argument of a browser helper's command line.
std::string HelperType(pid_t pid) {
    std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel separates the arguments with NUL bytes, so the string is split at '\0'.
    // "--type=zygote" gives "zygote"; a process without the argument gives an empty string.
    std::istringstream args(cmdline);
    for (std::string arg; std::getline(args, arg, '\0');)
        if (arg.starts_with("--type=")) return arg.substr(7);
    return {};
}

}  // namespace

// The order matters: the helpers' processors are settled before anything narrows the mask, and the
// window with the browser opens after the narrowing, so the engine starts its processes from an
// app that already holds a single processor. The result is 2 when the setup fails, 3 when the page
// does not finish within 30 seconds and 0 after a normal end.
int RunBrowserAffinityChild(int argc, char** argv) {
    const QString helpers = KeepStartProcessorsForBrowserHelpers();
    if (!helpers.isEmpty()) {
        std::fprintf(stderr, "browser affinity child: %s\n", qPrintable(helpers));
        return 2;
    }
    QApplication application(argc, argv);
    GuiRig rig;
    MainWindow& window = rig.Restart();
    std::string error;
    if (!platform::RestrictToFirstProcessor(&error)) {
        std::fprintf(stderr, "browser affinity child: %s\n", error.c_str());
        return 2;
    }
    QWidget* auth = window.OpenAuthWindow();
    if (!auth) return 2;
    // The page is a closed loopback port: the load fails, in a renderer.
    QSignalSpy loaded(auth->findChild<QWebEngineView*>(QStringLiteral("authBrowser")), &QWebEngineView::loadFinished);
    // The wait is for the signal and not for its success flag, because a failed load also ends in
    // loadFinished.
    if (!loaded.wait(30000)) return 3;
    std::fputs("ready\n", stdout);
    // Output to a pipe is buffered in blocks, so without the flush the parent would not see
    // "ready" while this process runs on.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char byte;
        // Zero means end of input and a negative result an error; both end the run, while real
        // bytes are read and dropped. The notifier is switched off first because a closed pipe
        // stays readable and would keep firing.
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    QApplication::exec();
    return 0;
}

class BrowserAffinityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Both tests start processes on the xcb platform, so a skip here leaves out the whole
        // suite.
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen") || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
    }

    void browserHelpersKeepTheStartProcessorsWhileTheAppRunsOnOne() {
        if (platform::AllowedProcessorCount() < 2)
            QSKIP("this process may run on one processor only: the app's mask and its start mask are the same");
        const std::string start = platform::AllowedProcessorList();
        // The text up to the first separator is the first processor: "0-7" gives "0", "2,5" gives
        // "2", and a lone "3" stays as it is.
        const std::string first = start.substr(0, start.find_first_of(",-"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child is this same test program; main sees the variable and takes the child's path
        // instead of running the suites.
        env.insert(QString::fromLatin1(kBrowserAffinityChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.setProcessEnvironment(env);
        // The child's error messages go straight to the test's own output, while its standard
        // output stays a pipe for the "ready" line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // The wait also ends when the child dies, and the comparison with "ready" then fails at
        // once instead of after a minute. The limit is longer than the child's own 30 seconds for
        // the page.
        QVERIFY2(QTest::qWaitFor([&] { return child.canReadLine() || child.state() != QProcess::Running; }, 60000),
                 "the authorization window did not load in time");
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        const pid_t pid = static_cast<pid_t>(child.processId());

        // The app itself: every thread, the browser engine's own included.
        int threads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            const std::string allowed = AllowedList(task.path());
            if (allowed.empty()) continue;  // the thread has just ended
            QCOMPARE(QString::fromStdString(allowed), QString::fromStdString(first));
            ++threads;
        }
        // A single thread would mean that the engine's threads were not covered by the loop above.
        QVERIFY(threads > 1);

        // Its helpers: the zygotes it starts, the renderers they fork (which
        // keep the zygote's command line), and any GPU or utility process.
        int zygotes = 0;
        int forked = 0;
        for (const Helper& helper : Descendants(pid)) {
            const std::string allowed = AllowedList("/proc/" + std::to_string(helper.pid));
            if (allowed.empty()) continue;  // the process has just ended
            const std::string type = HelperType(helper.pid);
            QVERIFY2(allowed == start, (type + " " + std::to_string(helper.pid) + ": " + allowed).c_str());
            // A direct child counts when its type is zygote; any process further down counts as
            // forked, whatever its type. Both counts must be above zero, or the mask check could
            // pass with no helper to look at.
            if (helper.parent == pid) zygotes += type == "zygote";
            else forked += 1;
        }
        QVERIFY2(zygotes > 0, "no zygote was started");
        QVERIFY2(forked > 0, "no renderer was forked");

        // Closing the pipe is the child's signal to quit: its read returns 0 and it leaves its
        // event loop with code 0.
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
    }

    // The real app loads the browser engine as a module, after its
    // QApplication exists: opening the window must not bring it down.
    void theRealAppOpensAndClosesTheAuthorizationWindow() {
        kestrin::testing::SimProcess sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        kestrin::testing::TempDir dir;
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRIN_STARTUP_PROBE"), QStringLiteral("auth"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(KESTRIN_APP_BINARY),
                  {QStringLiteral("--data-dir"), QString::fromStdString((dir.Path() / "data").string()),
                   QStringLiteral("--config"), QString::fromStdString(sim.ConfigFile().string())});
        QVERIFY(app.waitForStarted());
        QByteArray err;
        // Each read empties the pipe, so the output is collected in one buffer: if both markers
        // arrive in one piece, the second wait still finds its own. An app that has ended also
        // stops the wait, which is why its state is checked afterwards.
        auto saw = [&](const char* line) {
            err += app.readAllStandardError();
            return err.contains(line) || app.state() != QProcess::Running;
        };
        QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-opened"); }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-closed"); }, 30000));
        // The app is given another second after the close, so that a crash while the browser is
        // torn down shows before the state is checked.
        QTest::qWait(1000);
        QVERIFY2(app.state() == QProcess::Running, err.right(2000).constData());
        QVERIFY(err.contains("kestrin-auth-closed"));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        // terminate sends SIGTERM, and a process killed by it would be reported as a crash; the
        // app has to catch it and leave by itself with code 0.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

int RunBrowserAffinityTests(int argc, char** argv) {
    BrowserAffinityTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrin::gui::testing

#include "browser_affinity_test.moc"
