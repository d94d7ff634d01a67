// The authorization window against the simulator's pages: the real browser,
// its certificate check, the code caught from its address, and one cookie
// store shared with the HTTP engine and with kestrinctl.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/authorization.h"
#include "auth_window_test.h"
#include "gui_rig.h"
#include "jinbao/jinbao_web.h"
#include "net/shared_cookie_store.h"
#include "support/sim_process.h"

using kestrin::gui::testing::DismissMessagesDuring;
using kestrin::gui::testing::GuiRig;
using kestrin::testing::SimProcess;

namespace {

constexpr const char* kMobile = "13800138000";
constexpr const char* kPassword = "kestrin123";

// Runs a script in the page and waits for its value.
QVariant Evaluate(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) qWarning("script gave no value in time");
    return result;
}

bool HasCookie(const kestrin::net::HttpEngine& engine, const std::string& name) {
    for (const auto& cookie : engine.CookieStore().Cookies())
        if (cookie.name == name) return true;
    return false;
}

}  // namespace

class AuthWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<GuiRig> rig_;

    // A window over the simulator's config, started afresh.
    kestrin::gui::MainWindow& Start() {
        rig_ = std::make_unique<GuiRig>();
        rig_->WriteFile("config.ini", kestrin::testing::ReadFileBytes(sim_->ConfigFile()));
        return rig_->Restart();
    }

    QWebEngineView* OpenLoaded(kestrin::gui::MainWindow& window) {
        QWidget* auth = window.OpenAuthWindow();
        if (!auth) return nullptr;
        auto* view = auth->findChild<QWebEngineView*>(QStringLiteral("authBrowser"));
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        if (!loaded.wait(20000) || !loaded.first().first().toBool()) return nullptr;
        return view;
    }

private slots:
    void initTestCase() {
        sim_ = std::make_unique<SimProcess>();
        QVERIFY2(sim_->Start(), sim_->Error().c_str());
    }
    void cleanup() { rig_.reset(); }
    void cleanupTestCase() { sim_.reset(); }

    void loginInTheWindowServesTheEngineThenTheCodeAuthorizes();
    void aLoginByKestrinctlIsSeenByTheWindow();
    void hiddenPagesGoThroughTheEngine();
    void anotherCasCertificateIsRefused();
};

void AuthWindowTest::loginInTheWindowServesTheEngineThenTheCodeAuthorizes() {
    kestrin::gui::MainWindow& window = Start();
    auto& app = rig_->App();
    QWebEngineView* view = OpenLoaded(window);
    QVERIFY2(view, "the simulator's page did not load over its CA");
    QCOMPARE(view->title(), QStringLiteral("多多进宝授权"));

    // The site's login, made by the page itself.
    Evaluate(view, QStringLiteral("document.getElementById('mobile').value='%1';"
                                  "document.getElementById('password').value='%2';"
                                  "document.getElementById('login').requestSubmit();")
                           .arg(QLatin1String(kMobile), QLatin1String(kPassword)));
    QTRY_COMPARE_WITH_TIMEOUT(Evaluate(view, QStringLiteral("document.getElementById('loginResult').textContent"))
                                      .toString(),
                              QStringLiteral("登录成功"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(HasCookie(app.Engine(), "PASS_ID"), 5000);
    const kestrin::jinbao::JinbaoWebClient site(app.Engine(), app.Config().Get("JinbaoWebHost"));
    QCOMPARE(QString::fromStdString(kestrin::jinbao::QueryHotList(site).errorCode), QStringLiteral("1000000"));
    // The file keeps the session sealed: no cookie value in the clear.
    const std::string stored = kestrin::testing::ReadFileBytes(rig_->File("cookies.txt"));
    QVERIFY(stored.starts_with("KSEAL1:"));
    for (const auto& cookie : app.Engine().CookieStore().Cookies())
        QVERIFY2(stored.find(cookie.value) == std::string::npos, cookie.name.c_str());

    // Consent: the browser lands on the in-window redirect with a code, the
    // poll timer catches it, the exchange runs, and the window closes.
    QStringList messages = DismissMessagesDuring([&] {
        Evaluate(view, QStringLiteral("document.getElementById('authorize').click();"));
        (void)QTest::qWaitFor([&] { return !window.CurrentAuthWindow(); }, 20000);
    });
    QVERIFY(!window.CurrentAuthWindow());
    QCOMPARE(messages, QStringList{QStringLiteral("信息：|授权成功")});
    QCOMPARE(rig_->PositionRefreshes(), 1);
    QVERIFY(!app.Tokens().AccessToken().empty());
    QVERIFY(std::filesystem::exists(rig_->File("ac.ini")));
    QCOMPARE(app.Auth().ExchangesStarted(), 1);
}

void AuthWindowTest::aLoginByKestrinctlIsSeenByTheWindow() {
    kestrin::gui::MainWindow& window = Start();
    // Another process over the same data directory and key logs in.
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRIN_KEY_FILE"), QString::fromStdString(rig_->KeyFile().string()));
    environment.insert(QStringLiteral("KESTRIN_JINBAO_PASSWORD"), QLatin1String(kPassword));
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(KESTRINCTL_BINARY),
              {QStringLiteral("--data-dir"), QString::fromStdString(rig_->DataDir().string()), QStringLiteral("jinbao"),
               QStringLiteral("login"), QLatin1String(kMobile)});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);

    // The window's browser carries the session: the site offers no login form.
    QWebEngineView* view = OpenLoaded(window);
    QVERIFY(view);
    QCOMPARE(Evaluate(view, QStringLiteral("document.getElementById('authorize') !== null")).toBool(), true);
    QCOMPARE(Evaluate(view, QStringLiteral("document.getElementById('login') === null")).toBool(), true);
}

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
    QWidget* auth = window.OpenAuthWindow();
    QVERIFY(auth);
    auto* view = auth->findChild<QWebEngineView*>(QStringLiteral("authBrowser"));
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(loaded.first().first().toBool(), false);
    QVERIFY(view->title() != QStringLiteral("多多进宝授权"));
}

int RunAuthWindowTests(int argc, char** argv) {
    AuthWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "auth_window_test.moc"
