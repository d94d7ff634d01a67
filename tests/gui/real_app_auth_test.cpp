// The real kestrin with its authorization window: the browser engine runs in
// kestrin-auth only, which keeps every processor while kestrin holds to one;
// a code caught from the simulator's page authorizes; and once the window
// has closed nothing of the engine is left, in memory or as a process.
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/affinity.h"
#include "proc_tree.h"
#include "startup_tests.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace kestrin::gui::testing {

class RealAppAuthTest : public QObject {
    Q_OBJECT

private slots:
    // A skip raised here skips the whole class, not just one test.
    void initTestCase() {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen") || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
    }

    void theEngineStaysOutOfKestrin();
};

void RealAppAuthTest::theEngineStaysOutOfKestrin() {
    kestrin::testing::SimProcess sim;
    QVERIFY2(sim.Start(), sim.Error().c_str());
    kestrin::testing::TempDir dir;
    const std::string data = (dir.Path() / "data").string();
    std::filesystem::create_directories(dir.Path() / "data");
    std::filesystem::copy_file(sim.ConfigFile(), dir.Path() / "data" / "config.ini");
    const std::string keyFile = "KESTRIN_KEY_FILE=" + (dir.Path() / "seal.key").string();
    // Logged in beforehand, so the page offers its consent button at once.
    kestrin::testing::ChildProcess cli;
    kestrin::testing::ChildProcess::Options cliOptions;
    cliOptions.environment = {keyFile, "KESTRIN_JINBAO_PASSWORD=kestrin123"};
    QVERIFY2(cli.Start(KESTRINCTL_BINARY, {"--data-dir", data, "jinbao", "login", "13800138000"}, cliOptions),
             cli.Error().c_str());
    QVERIFY(cli.Wait(std::chrono::seconds(30)));
    QCOMPARE(cli.ExitCode(), 0);

    kestrin::testing::ChildProcess app;
    kestrin::testing::ChildProcess::Options appOptions;
    appOptions.environment = {keyFile, "KESTRIN_STARTUP_PROBE=auth",
                              "KESTRIN_STARTUP_PROBE_SCRIPT=document.getElementById('authorize').click()",
                              "KESTRIN_AUTH_TEST_DRIVE=1", "QT_QPA_PLATFORM=xcb"};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine holds on to freed memory, which is what the
    // resident sizes below measure.
    const char* asan = std::getenv("ASAN_OPTIONS");
    appOptions.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                     "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
    QVERIFY2(app.Start(KESTRIN_APP_BINARY, {"--data-dir", data}, appOptions), app.Error().c_str());
    const pid_t pid = app.Pid();

    // kestrin's memory map, read all along: no browser-engine library ever.
    QString engineMapped;
    QTimer maps;
    QObject::connect(&maps, &QTimer::timeout, [&] {
        const std::string text = ReadProcText("/proc/" + std::to_string(pid) + "/maps");
        for (const char* library : {"libQt6WebEngine", "QtWebEngineProcess"})
            if (engineMapped.isEmpty() && text.find(library) != std::string::npos) engineMapped = QString::fromLatin1(library);
    });
    maps.start(50);

    QByteArray err;
    auto saw = [&](const char* line) {
        err = QByteArray::fromStdString(app.Err());
        return err.contains(line) || app.Ended();
    };
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-shown-at-ms"); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-opened"); }, 30000));
    const long before = RssKiB(pid);  // idle, just before the window opens
    const int at = err.indexOf("kestrin-auth-opened ");
    const pid_t auth = static_cast<pid_t>(err.mid(at + 20, err.indexOf('\n', at) - at - 20).toLong());
    QVERIFY(auth > 0);
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-loaded"); }, 60000));
    QVERIFY2(err.contains("kestrin-auth-loaded 1"), err.right(2000).constData());
    const long with = RssKiB(pid);

    // kestrin holds to its first processor; the engine's processes keep them all.
    const std::string start = platform::AllowedProcessorList();
    const std::string first = start.substr(0, start.find_first_of(",-"));
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string allowed = AllowedList(task.path());
        if (!allowed.empty()) QCOMPARE(QString::fromStdString(allowed), QString::fromStdString(first));
    }
    std::vector<pid_t> engine = Descendants(auth);
    engine.push_back(auth);
    QVERIFY2(engine.size() > 1, "kestrin-auth started no helper");
    for (pid_t process : engine) {
        const std::string allowed = AllowedList("/proc/" + std::to_string(process));
        if (!allowed.empty()) QCOMPARE(QString::fromStdString(allowed), QString::fromStdString(start));
    }

    // The probe's script consents; kestrin catches the code and exchanges it,
    // then says so in a box.
    const std::filesystem::path acIni = dir.Path() / "data" / "ac.ini";
    QVERIFY2(QTest::qWaitFor([&] { return std::filesystem::exists(acIni); }, 30000), err.right(2000).constData());
    XWindows x;
    QVERIFY(x.Connected());
    QVERIFY(QTest::qWaitFor([&] { return !x.Find(pid, "信息：").empty(); }, 10000));
    for (std::uint32_t box : x.Find(pid, "信息：")) x.RequestClose(box);
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-closed"); }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return Descendants(pid).empty(); }, 10000));
    QTest::qWait(3000);
    const long after = RssKiB(pid);
    maps.stop();
    qInfo("kestrin RSS: %ld KiB before, %ld KiB with, %ld KiB after the authorization window", before, with, after);
    QVERIFY2(engineMapped.isEmpty(), qPrintable(engineMapped));
    QVERIFY2(after - before < 8 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));

    QVERIFY2(!app.Ended(), err.right(2000).constData());
    app.Signal(SIGTERM);
    QVERIFY(app.Wait(std::chrono::seconds(10)));
    QCOMPARE(app.TermSignal(), 0);   // it ended by itself, not by the signal
    QCOMPARE(app.ExitCode(), 0);
}

int RunRealAppAuthTests(int argc, char** argv) {
    RealAppAuthTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrin::gui::testing

#include "real_app_auth_test.moc"
