// The authorization window against the simulator's pages, shown by
// kestrin-auth: the real browser, its certificate check through kestrin, the
// code caught from its address, the typed code and the account login run by
// kestrin, one cookie store shared with the HTTP engine and with kestrinctl,
// and what the main window does when the window's process goes wrong.
#include <QJsonValue>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

#include "auth_window_test.h"
#include "gui/auth_window_process.h"
#include "support/sim_client.h"
#include "gui/auth_wire.h"
#include "gui_rig.h"
#include "jinbao/jinbao_web.h"
#include "net/shared_cookie_store.h"
#include "proc_tree.h"
#include "support/child_process.h"
#include "support/sim_process.h"

using kestrin::gui::AuthWindowProcess;
using kestrin::gui::testing::DismissMessagesAfter;
using kestrin::gui::testing::DismissMessagesDuring;
using kestrin::gui::testing::GuiRig;
using kestrin::testing::SimProcess;

namespace {

#ifdef KESTRIN_TEST_HOOKS
constexpr const char* kMobile = "13800138000";
constexpr const char* kPassword = "kestrin123";

bool HasCookie(const kestrin::net::HttpEngine& engine, const std::string& name) {
    for (const auto& cookie : engine.CookieStore().Cookies())
        if (cookie.name == name) return true;
    return false;
}

int TokenRequests(const SimProcess& sim, std::size_t since) {
    int count = 0;
    for (const auto& entry : sim.Journal(since))
        if (entry.value("path", "") == "/oauth/token") ++count;
    return count;
}
#endif

int CountLines(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

class AuthWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<GuiRig> rig_;

    // A window over the simulator's config, started afresh.
    kestrin::gui::MainWindow& Start() {
        rig_ = std::make_unique<GuiRig>();
        // The web site as the source: these tests run its account login.
        rig_->WriteFile("config.ini", kestrin::testing::ReadFileBytes(sim_->ConfigFile()) +
                                              kestrin::testing::kJinbaoWebSourceLine);
        // The gateway checks a call's timestamp against its own clock (the
        // position list an authorization asks for).
        rig_->Clock().Set(std::chrono::system_clock::now());
        return rig_->Restart();
    }

    // Opens the window and waits for its page: whether it loaded, and its title.
    std::pair<bool, QString> OpenLoaded(kestrin::gui::MainWindow& window) {
        QSignalSpy loaded(&window.AuthWindow(), &AuthWindowProcess::PageLoaded);
        if (!window.OpenAuthWindow() || !loaded.wait(30000)) return {false, QString()};
        return {loaded.first().at(0).toBool(), loaded.first().at(1).toString()};
    }

#ifdef KESTRIN_TEST_HOOKS
    // Runs a script in kestrin-auth's page and waits for its value.
    static QJsonValue Evaluate(kestrin::gui::MainWindow& window, const QString& script) {
        QJsonValue result;
        bool done = false;
        window.AuthWindow().Evaluate(script, [&](const QJsonValue& value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000)) qWarning("script gave no value in time");
        return result;
    }
#endif

private slots:
    void initTestCase() {
#ifdef KESTRIN_TEST_HOOKS
        qputenv(kestrin::gui::authwire::kTestDriveVariable, "1");
#endif
        sim_ = std::make_unique<SimProcess>();
        QVERIFY2(sim_->Start(), sim_->Error().c_str());
    }
    void cleanup() { rig_.reset(); }
    void cleanupTestCase() {
        sim_.reset();
#ifdef KESTRIN_TEST_HOOKS
        qunsetenv(kestrin::gui::authwire::kTestDriveVariable);
#endif
    }

#ifdef KESTRIN_TEST_HOOKS
    // These drive kestrin-auth's page and boxes.
    void loginInTheWindowServesTheEngineThenTheCodeAuthorizes();
    void aLoginByKestrinctlIsSeenByTheWindow();
    void typedCodeAndAccountLoginRunInKestrin();
#endif
    void hiddenPagesGoThroughTheEngine();
    void anotherCasCertificateIsRefused();
    void theWindowGoingWrongLeavesTheMainWindowRunning_data();
    void theWindowGoingWrongLeavesTheMainWindowRunning();
};

#ifdef KESTRIN_TEST_HOOKS
void AuthWindowTest::loginInTheWindowServesTheEngineThenTheCodeAuthorizes() {
    const std::size_t journalStart = sim_->Journal().size();
    kestrin::gui::MainWindow& window = Start();
    auto& app = rig_->App();
    const auto [ok, title] = OpenLoaded(window);
    QVERIFY2(ok, "the simulator's page did not load over its CA");
    QCOMPARE(title, QStringLiteral("多多进宝授权"));

    // The site's login, made by the page itself in kestrin-auth.
    Evaluate(window, QStringLiteral("document.getElementById('mobile').value='%1';"
                                    "document.getElementById('password').value='%2';"
                                    "document.getElementById('login').requestSubmit();")
                             .arg(QLatin1String(kMobile), QLatin1String(kPassword)));
    QTRY_COMPARE_WITH_TIMEOUT(
            Evaluate(window, QStringLiteral("document.getElementById('loginResult').textContent")).toString(),
            QStringLiteral("登录成功"), 10000);
    // Its cookies reach kestrin's engine, which serves its own requests with them.
    QTRY_VERIFY_WITH_TIMEOUT(HasCookie(app.Engine(), "PASS_ID"), 5000);
    const kestrin::jinbao::JinbaoWebClient site(app.Engine(), app.Config().Get("JinbaoWebHost"));
    QVERIFY(kestrin::jinbao::QueryHotList(site).outcome.Ok());
    // The file keeps the session sealed: no cookie value in the clear.
    const std::string stored = kestrin::testing::ReadFileBytes(rig_->File("cookies.txt"));
    QVERIFY(stored.starts_with("KSEAL1:"));
    for (const auto& cookie : app.Engine().CookieStore().Cookies())
        QVERIFY2(stored.find(cookie.value) == std::string::npos, cookie.name.c_str());

    // Consent: the browser lands on the in-window redirect with a code, the
    // poll timer catches it, kestrin exchanges it, and the window closes.
    QStringList messages = DismissMessagesDuring([&] {
        Evaluate(window, QStringLiteral("document.getElementById('authorize').click();"));
        (void)QTest::qWaitFor([&] { return !window.AuthWindowOpen(); }, 20000);
    });
    QVERIFY(!window.AuthWindowOpen());
    QCOMPARE(messages, QStringList{QStringLiteral("信息：|授权成功")});
    // The new token lists the positions once (on its worker).
    QTRY_COMPARE_WITH_TIMEOUT(sim_->Requests("pdd.ddk.oauth.goods.pid.query").size(), std::size_t(1), 10000);
    QVERIFY(!app.Routers().Tokens().AccessToken().empty());
    QVERIFY(std::filesystem::exists(rig_->File("ac.ini")));
    QCOMPARE(TokenRequests(*sim_, journalStart), 1);  // one exchange, however many ticks saw the code
    // A window that closed as asked leaves nothing in the log.
    QCOMPARE(QString::fromStdString(app.State().logEdit.Text()).contains(QStringLiteral("授权窗口")), false);
}

void AuthWindowTest::aLoginByKestrinctlIsSeenByTheWindow() {
    kestrin::gui::MainWindow& window = Start();
    // Another process over the same data directory and key logs in.
    kestrin::testing::ChildProcess cli;
    kestrin::testing::ChildProcess::Options options;
    options.environment = {"KESTRIN_KEY_FILE=" + rig_->KeyFile().string(),
                           std::string("KESTRIN_JINBAO_PASSWORD=") + kPassword};
    QVERIFY2(cli.Start(KESTRINCTL_BINARY, {"--data-dir", rig_->DataDir().string(), "jinbao", "login", kMobile}, options),
             cli.Error().c_str());
    QVERIFY(cli.Wait(std::chrono::seconds(30)));
    QCOMPARE(cli.ExitCode(), 0);

    // The window's browser carries the session: the site offers no login form.
    QVERIFY(OpenLoaded(window).first);
    QCOMPARE(Evaluate(window, QStringLiteral("document.getElementById('authorize') !== null")).toBool(), true);
    QCOMPARE(Evaluate(window, QStringLiteral("document.getElementById('login') === null")).toBool(), true);
}

void AuthWindowTest::typedCodeAndAccountLoginRunInKestrin() {
    kestrin::gui::MainWindow& window = Start();
    auto& app = rig_->App();
    QVERIFY(OpenLoaded(window).first);
    AuthWindowProcess& auth = window.AuthWindow();

    // The account login typed in kestrin-auth's boxes runs in kestrin; its
    // session cookie then reaches the open page, which drops its login form.
    auth.Type(QStringLiteral("loginMobileEdit"), QLatin1String(kMobile));
    auth.Type(QStringLiteral("loginPasswordEdit"), QLatin1String(kPassword));
    QTRY_COMPARE(app.State().loginPasswordEdit.Text(), std::string(kPassword));
    // The login ends in its message.
    QStringList messages = DismissMessagesAfter([&] { auth.Click(QStringLiteral("passwordLoginButton")); }, 1);
    QCOMPARE(messages, QStringList{QStringLiteral("信息：|登陆成功")});
    QVERIFY(HasCookie(app.Engine(), "PASS_ID"));
    QSignalSpy reloaded(&auth, &AuthWindowProcess::PageLoaded);
    app.State().authBrowser.Navigate(app.State().authBrowser.RequestedUrl());
    QVERIFY(reloaded.wait(20000));
    QCOMPARE(Evaluate(window, QStringLiteral("document.getElementById('login') === null")).toBool(), true);

    // A code typed into the box and sent with its button authorizes.
    const std::string code = sim_->ControlJson("auth-code")["code"].get<std::string>();
    auth.Type(QStringLiteral("authCodeEdit"), QString::fromStdString(code));
    QTRY_COMPARE(app.State().authCodeEdit.Text(), code);
    messages = DismissMessagesDuring([&] {
        auth.Click(QStringLiteral("authByCodeButton"));
        (void)QTest::qWaitFor([&] { return !window.AuthWindowOpen(); }, 20000);
    });
    QCOMPARE(messages, QStringList{QStringLiteral("信息：|授权成功")});
    QVERIFY(!app.Routers().Tokens().AccessToken().empty());
    QVERIFY(std::filesystem::exists(rig_->File("ac.ini")));
}
#endif

void AuthWindowTest::hiddenPagesGoThroughTheEngine() {
    const std::size_t before = sim_->Journal().size();
    Start();
    const std::string notice = rig_->App().Config().Get("NoticePageUrl");
    QVERIFY(!notice.empty());
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(rig_->App().State().noticeBrowser.CurrentUrl()),
                              QString::fromStdString(notice), 10000);
    int fetched = 0;
    for (const auto& entry : sim_->Journal(before)) {
        if (entry.value("path", "") != "/notice.html") continue;
        ++fetched;
        // The engine sends no agent of its own; Qt's network stack always would.
        for (const auto& header : entry["headers"]) QVERIFY(header.dump().find("User-Agent") == std::string::npos);
    }
    QCOMPARE(fetched, 1);
}

void AuthWindowTest::anotherCasCertificateIsRefused() {
    // The configured extra CA is another simulator's: the page's chain is not its.
    SimProcess other;
    QVERIFY2(other.Start(), other.Error().c_str());
    rig_ = std::make_unique<GuiRig>();
    std::string config = kestrin::testing::ReadFileBytes(sim_->ConfigFile());
    const std::string ours = sim_->CaFile().string();
    config.replace(config.find(ours), ours.size(), other.CaFile().string());
    rig_->WriteFile("config.ini", config);
    kestrin::gui::MainWindow& window = rig_->Restart();
    const auto [ok, title] = OpenLoaded(window);
    QCOMPARE(ok, false);
    QVERIFY(title != QStringLiteral("多多进宝授权"));
}

void AuthWindowTest::theWindowGoingWrongLeavesTheMainWindowRunning_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("killed") << "SIGKILL";
    QTest::newRow("crashed") << "SIGSEGV";
    QTest::newRow("its page's renderer killed") << "renderer";
    QTest::newRow("missing") << "missing";
}

void AuthWindowTest::theWindowGoingWrongLeavesTheMainWindowRunning() {
    QFETCH(QString, how);
    kestrin::gui::MainWindow& window = Start();
    auto& app = rig_->App();
    if (how == QLatin1String("missing")) {
        qputenv("KESTRIN_AUTH_PROGRAM", "/nonexistent/kestrin-auth");
        QVERIFY(!window.OpenAuthWindow());
        qunsetenv("KESTRIN_AUTH_PROGRAM");
    } else {
        // Mid-flow: the page has loaded and the poll timer runs.
        QVERIFY(OpenLoaded(window).first);
        QCOMPARE(app.State().authPollTimer.PeriodMs(), 1000);
        const pid_t pid = static_cast<pid_t>(window.AuthWindow().ProcessId());
        if (how == QLatin1String("renderer")) {
            // Renderers are forked by the zygotes and keep their command line.
            int killed = 0;
            for (pid_t helper : kestrin::gui::testing::Descendants(pid))
                if (kestrin::gui::testing::HelperType(helper) == "zygote")
                    for (pid_t forked : kestrin::gui::testing::Descendants(helper)) killed += ::kill(forked, SIGKILL) == 0;
            QVERIFY(killed > 0);
        } else {
            ::kill(pid, how == QLatin1String("SIGKILL") ? SIGKILL : SIGSEGV);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.AuthWindowOpen(), 10000);
    }
    // One log line, the timer stopped, and the main window carries on.
    QCOMPARE(CountLines(app.State().logEdit.Text(), "——授权窗口"), 1);
    QCOMPARE(app.State().authPollTimer.PeriodMs(), 0);
    QVERIFY(window.isVisible() && window.isEnabled());
    // The button opens the window again, and a second click raises that one.
    auto* button = rig_->Find<QPushButton>("authorizeButton");
    QVERIFY(button->isEnabled());
    button->click();
    QVERIFY(window.AuthWindowOpen());
    const qint64 pid = window.AuthWindow().ProcessId();
    button->click();
    QCOMPARE(window.AuthWindow().ProcessId(), pid);
    window.CloseAuthWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!window.AuthWindowOpen(), 10000);
    QCOMPARE(CountLines(app.State().logEdit.Text(), "——授权窗口"), 1);
}

int RunAuthWindowTests(int argc, char** argv) {
    AuthWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "auth_window_test.moc"
