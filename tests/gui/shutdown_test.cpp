// The real kestrin in a process of its own, against kestrin-sim on this X
// display: what its start sends and shows, and how it ends while a worker waits.
#include <QTest>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gui/main_window.h"
#include "startup_tests.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace kestrin::gui::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBoxCaption = "信息：";
constexpr const char* kNoticeCaption = "提示";  // the account-risk notice

// kestrin over a data directory of its own, with the simulator's settings.
class AppProcess {
public:
    bool Start(const std::filesystem::path& dataDir, const std::filesystem::path& config) {
        kestrin::testing::ChildProcess::Options options;
        options.environment = {"QT_QPA_PLATFORM=xcb"};
        return child_.Start(KESTRIN_APP_BINARY, {"--data-dir", dataDir.string(), "--config", config.string()},
                            options);
    }

    pid_t Pid() const { return child_.Pid(); }

    // The exit status once the process has ended within the time; -1 if not.
    int WaitExit(Clock::duration within) {
        const auto deadline = Clock::now() + within;
        do {
            if (child_.Ended()) return child_.TermSignal() ? 128 + child_.TermSignal() : child_.ExitCode();
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < deadline);
        return -1;
    }

private:
    kestrin::testing::ChildProcess child_;
};

template <class Condition>
bool WaitFor(Condition condition, Clock::duration within = 30s) {
    const auto deadline = Clock::now() + within;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

    kestrin::testing::SimProcess sim_;
    std::unique_ptr<kestrin::testing::TempDir> dir_;

    std::filesystem::path DataDir() const { return dir_->Path() / "data"; }
    void StoreToken(const std::string& token) {
        kestrin::testing::WriteFileBytes(DataDir() / "ac.ini",
                                         "[ac]\r\n1=" + token + "\r\n[rec]\r\n2=r\r\n[time]\r\n3=1765700000\r\n");
    }
    bool Requested(const std::string& part) const { return !sim_.Requests(part).empty(); }

private slots:
    void initTestCase() {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen") || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
        QVERIFY2(sim_.Start(), sim_.Error().c_str());
    }
    void init() {
        dir_ = std::make_unique<kestrin::testing::TempDir>();
        std::filesystem::create_directories(DataDir());
        QCOMPARE(sim_.Control("reset").status, 200L);
    }

    void closingTheWindowDuringALongWaitEndsAtOnce() {
        // The start-up position refresh waits on a reply that takes 60 s.
        QCOMPARE(sim_.Control("config", {{"openPlatform", {{"accessTokens", {"tok"}}}}}).status, 200L);
        QCOMPARE(sim_.Control("fault", {{"path", "/api/router*"}, {"action", "pass"}, {"delayMs", 60000}}).status,
                 200L);
        StoreToken("tok");
        XWindows x;
        QVERIFY(x.Connected());
        AppProcess app;
        QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
        QVERIFY(WaitFor([&] { return !x.Find(app.Pid(), kMainWindowTitle).empty(); }));
        QVERIFY(WaitFor([&] { return Requested("pdd.ddk.oauth.goods.pid.query"); }));

        const auto closed = Clock::now();
        QVERIFY(x.RequestClose(x.Find(app.Pid(), kMainWindowTitle).front()));
        QCOMPARE(app.WaitExit(10s), 0);
        QVERIFY(Clock::now() - closed < 2s);
    }

    void signalDuringABoxAWorkerHolds_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalDuringABoxAWorkerHolds() {
        QFETCH(int, signal);
        // A token the platform does not know: the refresh's worker shows why.
        StoreToken("unknown-token");
        XWindows x;
        AppProcess app;
        QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
        QVERIFY(WaitFor([&] { return !x.Find(app.Pid(), kBoxCaption).empty(); }));
        QVERIFY(!x.Find(app.Pid(), kMainWindowTitle).empty());

        const auto signalled = Clock::now();
        QCOMPARE(kill(app.Pid(), signal), 0);
        QCOMPARE(app.WaitExit(10s), 0);
        QVERIFY(Clock::now() - signalled < 2s);
    }

    // The account-risk notice beside the window at a data directory's start,
    // driven as a user does: closed as it is, it comes again at the next
    // start; with 不再提示 ticked (Tab from its OK button to the box, Space)
    // and closed (Return), account-notice.dismissed keeps it away.
    void accountNoticeComesBackUntilItsBoxIsTicked() {
        XWindows x;
        QVERIFY(x.Connected());
        const std::filesystem::path dismissed = DataDir() / "account-notice.dismissed";
        auto noticeOf = [&x](const AppProcess& app) {
            const std::vector<std::uint32_t> found = x.Find(app.Pid(), kNoticeCaption);
            return found.empty() ? 0u : found.front();
        };
        for (int start = 1; start <= 2; ++start) {
            AppProcess app;
            QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
            QVERIFY2(WaitFor([&] { return noticeOf(app) != 0; }), std::to_string(start).c_str());
            QVERIFY(!x.Find(app.Pid(), kMainWindowTitle).empty());
            QVERIFY(x.RequestClose(noticeOf(app)));
            QVERIFY(WaitFor([&] { return noticeOf(app) == 0; }, 10s));
            std::this_thread::sleep_for(200ms);
            QVERIFY(!std::filesystem::exists(dismissed));
            QVERIFY2(!x.Find(app.Pid(), kMainWindowTitle).empty(), "the run goes on");
            QCOMPARE(kill(app.Pid(), SIGTERM), 0);
            QCOMPARE(app.WaitExit(10s), 0);
        }
        {
            AppProcess app;
            QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
            QVERIFY(WaitFor([&] { return noticeOf(app) != 0; }));
            const std::uint32_t box = noticeOf(app);
            QVERIFY(x.Focus(box));
            std::this_thread::sleep_for(300ms);  // the box takes the keyboard
            QVERIFY(x.PressKey(box, 0xff09));    // Tab: from OK to 不再提示
            QVERIFY(x.PressKey(box, 0x20));      // Space: ticked
            QVERIFY(x.PressKey(box, 0xff0d));    // Return: OK
            QVERIFY(WaitFor([&] { return noticeOf(app) == 0; }, 10s));
            QVERIFY(WaitFor([&] { return std::filesystem::exists(dismissed); }, 5s));
            QCOMPARE(kill(app.Pid(), SIGTERM), 0);
            QCOMPARE(app.WaitExit(10s), 0);
        }
        AppProcess app;
        QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
        QVERIFY(WaitFor([&] { return !x.Find(app.Pid(), kMainWindowTitle).empty(); }));
        // The box would show with the window: a second later there is none.
        std::this_thread::sleep_for(1s);
        QCOMPARE(noticeOf(app), 0u);
        QCOMPARE(kill(app.Pid(), SIGTERM), 0);
        QCOMPARE(app.WaitExit(10s), 0);
    }

    void newerVersionSendsNothingAfterTheCheck() {
        QCOMPARE(sim_.Control("config", {{"pages", {{"versionText", "24"}}}}).status, 200L);
        QCOMPARE(sim_.Control("config", {{"openPlatform", {{"accessTokens", {"tok"}}}}}).status, 200L);
        StoreToken("tok");
        XWindows x;
        AppProcess app;
        QVERIFY(app.Start(DataDir(), sim_.ConfigFile()));
        QVERIFY(WaitFor([&] { return !x.Find(app.Pid(), kBoxCaption).empty(); }));
        // While the box is up: nothing but the version file and the notice
        // page, which the window loads as it is made, was asked for.
        std::this_thread::sleep_for(1s);
        bool askedVersion = false;
        for (const auto& entry : sim_.Journal()) {
            std::string path = entry["path"].get<std::string>();
            askedVersion = askedVersion || path == "/version.txt";
            QVERIFY2(path == "/version.txt" || path == "/notice.html", path.c_str());
        }
        QVERIFY(askedVersion);
        // The window came up while the version file was fetched; the box
        // stands over it.
        QVERIFY(!x.Find(app.Pid(), kMainWindowTitle).empty());
        QCOMPARE(kill(app.Pid(), SIGTERM), 0);
        QCOMPARE(app.WaitExit(10s), 0);
    }
};

int RunShutdownTests(int argc, char** argv) {
    ShutdownTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrin::gui::testing

#include "shutdown_test.moc"
