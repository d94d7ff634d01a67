// The real kestrin with its authorization window: the browser engine runs in
// kestrin-auth only, which keeps every processor while kestrin holds to one;
// a code caught from the simulator's page authorizes; and once the window
// has closed nothing of the engine is left, in memory or as a process.
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "platform/affinity.h"
#include "proc_tree.h"
#include "startup_tests.h"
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
    const QString data = QString::fromStdString((dir.Path() / "data").string());
    // copy_file does not create missing folders, so data has to exist first.
    std::filesystem::create_directories(dir.Path() / "data");
    std::filesystem::copy_file(sim.ConfigFile(), dir.Path() / "data" / "config.ini");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRIN_KEY_FILE"), QString::fromStdString((dir.Path() / "seal.key").string()));
    // Logged in beforehand, so the page offers its consent button at once.
    QProcess cli;
    // Copied once the key file is set, so both programs use the same one; the password goes to the
    // command-line tool alone.
    QProcessEnvironment cliEnv = env;
    cliEnv.insert(QStringLiteral("KESTRIN_JINBAO_PASSWORD"), QStringLiteral("kestrin123"));
    cli.setProcessEnvironment(cliEnv);
    cli.start(QStringLiteral(KESTRINCTL_BINARY), {QStringLiteral("--data-dir"), data, QStringLiteral("jinbao"),
                                                  QStringLiteral("login"), QStringLiteral("13800138000")});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);

    // A failed check returns from this function; QProcess's destructor then kills a kestrin that
    // still runs, before dir and sim are destroyed.
    QProcess app;
    env.insert(QStringLiteral("KESTRIN_STARTUP_PROBE"), QStringLiteral("auth"));
    env.insert(QStringLiteral("KESTRIN_STARTUP_PROBE_SCRIPT"), QStringLiteral("document.getElementById('authorize').click()"));
    env.insert(QStringLiteral("KESTRIN_AUTH_TEST_DRIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KESTRIN_APP_BINARY), {QStringLiteral("--data-dir"), data});
    QVERIFY(app.waitForStarted());
    const pid_t pid = static_cast<pid_t>(app.processId());

    // kestrin's memory map, read all along: no browser-engine library ever.
    QString engineMapped;
    // Fires only while events are processed, which the qWaitFor and qWait calls below do; the
    // first library found is kept for the check at the end.
    QTimer maps;
    QObject::connect(&maps, &QTimer::timeout, [&] {
        const std::string text = ReadProcText("/proc/" + std::to_string(pid) + "/maps");
        for (const char* library : {"libQt6WebEngine", "QtWebEngineProcess"})
            if (engineMapped.isEmpty() && text.find(library) != std::string::npos) engineMapped = QString::fromLatin1(library);
    });
    maps.start(50);

    QByteArray err;
    // Gathers stderr in err, which is searched again later, so nothing read is dropped. It also
    // answers true once kestrin has stopped, so that a wait ends at once instead of running out
    // its time; a true result alone therefore does not prove that the line came.
    auto saw = [&](const char* line) {
        err += app.readAllStandardError();
        return err.contains(line) || app.state() != QProcess::Running;
    };
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-shown-at-ms"); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-opened"); }, 30000));
    const long before = RssKiB(pid);  // idle, just before the window opens
    // The marker with its space is 20 characters long, and the pid runs from there to the line's
    // end: in "kestrin-auth-opened 4321" with at 0 the newline is at 24, which leaves 4 digits.
    const int at = err.indexOf("kestrin-auth-opened ");
    const pid_t auth = static_cast<pid_t>(err.mid(at + 20, err.indexOf('\n', at) - at - 20).toLong());
    QVERIFY(auth > 0);
    QVERIFY(QTest::qWaitFor([&] { return saw("kestrin-auth-loaded"); }, 60000));
    // The wait accepts any loaded line, or kestrin's end; this asks for the one that reports 1.
    QVERIFY2(err.contains("kestrin-auth-loaded 1"), err.right(2000).constData());
    const long with = RssKiB(pid);

    // kestrin holds to its first processor; the engine's processes keep them all.
    const std::string start = platform::AllowedProcessorList();
    // Cuts at the first comma or dash: "0-7" and "0,2-3" both give "0", and a lone "3" stays
    // whole.
    const std::string first = start.substr(0, start.find_first_of(",-"));
    // Linux keeps affinity per thread, so each task is checked, not just the main one. A thread
    // that ends during the loop reads as empty and is passed over.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string allowed = AllowedList(task.path());
        if (!allowed.empty()) QCOMPARE(QString::fromStdString(allowed), QString::fromStdString(first));
    }
    std::vector<pid_t> engine = Descendants(auth);
    // Descendants leaves out its root, so kestrin-auth is added by hand; a size above 1 then means
    // at least one helper was found.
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
    // Counts grandchildren too, so a helper still running under kestrin-auth keeps this waiting.
    QVERIFY(QTest::qWaitFor([&] { return Descendants(pid).empty(); }, 10000));
    // Lets memory settle before the last reading, while the maps timer goes on sampling.
    QTest::qWait(3000);
    const long after = RssKiB(pid);
    maps.stop();
    qInfo("kestrin RSS: %ld KiB before, %ld KiB with, %ld KiB after the authorization window", before, with, after);
    QVERIFY2(engineMapped.isEmpty(), qPrintable(engineMapped));
    // The limit is 8192 KiB: growing from 50000 to 57000 passes, to 58192 fails. A drop gives a
    // negative difference and passes.
    QVERIFY2(after - before < 8 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));

    // The waits above also end when kestrin dies, so its survival is checked here.
    QVERIFY2(app.state() == QProcess::Running, err.right(2000).constData());
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    // terminate sends SIGTERM; dying of the signal itself would count as CrashExit, so kestrin has
    // to catch it and exit with 0.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

int RunRealAppAuthTests(int argc, char** argv) {
    RealAppAuthTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrin::gui::testing

#include "real_app_auth_test.moc"
