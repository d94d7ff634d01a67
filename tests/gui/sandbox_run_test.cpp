// `kestrin --sandbox` as a user starts it: a private simulator, a data
// folder authorized and logged in before the window, and nothing left
// running once kestrin ends, however it ends.
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <fstream>

#include "auth_window_test.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Gone, or a zombie nobody reaped yet: either way no longer running.
bool Running(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

class SandboxRunTest : public QObject {
    Q_OBJECT

private slots:
    void endingKestrinEndsTheSimulator_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void endingKestrinEndsTheSimulator();
};

void SandboxRunTest::endingKestrinEndsTheSimulator() {
    QFETCH(int, signal);
    kestrin::testing::TempDir tmp;
    kestrin::testing::ChildProcess kestrin;
    kestrin::testing::ChildProcess::Options options;
    options.environment = {"TMPDIR=" + tmp.Path().string(), "KESTRIN_STARTUP_PROBE=1", "QT_QPA_PLATFORM=offscreen"};
    QVERIFY2(kestrin.Start(KESTRIN_GUI_BINARY, {"--sandbox"}, options), kestrin.Error().c_str());

    QString err;
    // The log reaches the monitor's start with no message box in the way:
    // WeChat login by the simulator's scan, groups, positions of the token.
    QTRY_VERIFY_WITH_TIMEOUT((err = QString::fromStdString(kestrin.Err()),
                              err.contains(QStringLiteral("kestrin-shown-at-ms")) &&
                                      err.contains(QStringLiteral("——启动监控成功"))),
                             90000);
    const auto pidMatch = QRegularExpression(QStringLiteral("\\(pid (\\d+)\\)")).match(err);
    QVERIFY2(pidMatch.hasMatch(), qPrintable(err));
    const qint64 simPid = pidMatch.captured(1).toLongLong();
    QVERIFY(Running(simPid));
    const auto dataMatch = QRegularExpression(QStringLiteral("data directory (\\S+)")).match(err);
    QVERIFY2(dataMatch.hasMatch(), qPrintable(err));
    const std::filesystem::path data = dataMatch.captured(1).toStdString();
    // Authorized before the window came, kept sealed. With the open platform
    // as the source (the default) there is no web site login to keep; any
    // cookie the run did keep is sealed.
    QVERIFY(data.string().starts_with(tmp.Path().string()));
    const std::string cookies = kestrin::testing::ReadFileBytes(data / "cookies.txt");
    QVERIFY(cookies.empty() || cookies.starts_with("KSEAL1:"));
    QVERIFY(kestrin::testing::ReadFileBytes(data / "ac.ini").find("KSEAL1:") != std::string::npos);

    kestrin.Signal(signal);
    QVERIFY(kestrin.Wait(std::chrono::seconds(10)));
    QTRY_VERIFY_WITH_TIMEOUT(!Running(simPid), 10000);
}

int RunSandboxTests(int argc, char** argv) {
    SandboxRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "sandbox_run_test.moc"
