// Not a test: renders each page of the main window, the owner's bind window
// and the authorization window to PNG files when KESTRIN_SCREENSHOT_DIR is set (scripts/screenshots).
#include "screenshots.h"

#include <QDir>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineView>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "app/sandbox.h"
#include "authproc/auth_window.h"
#include "gui/main_window.h"
#include "gui/owner_bind_window.h"
#include "poster/promotion_poster.h"
#include "gui/qt_user_interface.h"
#include "net/trust_store.h"
#include "gui_rig.h"
#include "net/trust_store.h"

namespace kestrin::gui::testing {

namespace {

// VmRSS of this process and of its children (the browser engine's helpers), in KiB.
std::pair<long, long> ResidentKiB() {
    auto rssOf = [](const std::filesystem::path& status) {
        std::ifstream in(status);
        std::string key;
        long value = 0;
        while (in >> key) {
            if (key == "VmRSS:") {
                in >> value;
                return value;
            }
            std::getline(in, key);
        }
        return 0L;
    };
    const long self = rssOf("/proc/self/status");
    long children = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == me) children += rssOf(entry.path() / "status");
    }
    return {self, children};
}

void ReportRss(const char* moment) {
    const auto [self, children] = ResidentKiB();
    std::cerr << "rss " << moment << ": kestrin " << self / 1024 << " MiB, child processes " << children / 1024
              << " MiB\n";
}

const char* const kPageFiles[] = {"1-basic", "2-guide", "3-rebate", "4-posting",
                                  "5-collect", "6-orders", "7-broadcast", "8-other"};

}  // namespace

bool RenderScreenshots(const QString& folder) {
    QDir().mkpath(folder);
    GuiRig rig;
    // A stand-in page for the authorization address, so nothing is fetched.
    std::filesystem::path page = rig.DataDir() / "open.html";
    std::ofstream(page) << "<html><body style='font-family:sans-serif'><h3>多多进宝 授权登录</h3>"
                           "<p>(本地示例页面)</p></body></html>";
    rig.WriteFile("config.ini", "[kestrin]\r\nOAuthAuthorizeUrl=file://" + page.string() + "\r\n");
    MainWindow& window = rig.Restart();
    auto* tabs = rig.Find<QTabWidget>("mainTabs");
    bool ok = true;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(100);
        ok &= window.grab().save(folder + QStringLiteral("/%1.png").arg(QString::fromUtf8(kPageFiles[i])));
    }
    // The owner's bind window, as a binding shows it while it waits for the scan.
    state::WindowState& state = rig.App().State();
    state.ownerBindQrPicture.SetBytes(
            poster::DrawQrPicture("https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=3f9c1e5a7b2d4c6e8f0a1b3c5d7e9f10&bot_type=3",
                                  app::WindowOwnerBinding::kQrModulePixels)
                    .value);
    state.ownerBindStatusLabel.SetText("等待扫码（请用主人的微信扫描）");
    window.OwnerBind().Open();
    QTest::qWait(100);
    ok &= window.OwnerBind().grab().save(folder + QStringLiteral("/owner-bind.png"));
    window.OwnerBind().close();
    rig.Stop();
    return RenderSandboxScreenshots(folder) && ok;
}

bool RenderSandboxScreenshots(const QString& folder) {
    // The app as `kestrin --sandbox` runs it: logged in, groups loaded, the
    // monitor running; then the authorization window on the simulator's page.
    auto sandbox = app::Sandbox::Open(app::Sandbox::FindSimulator(QCoreApplication::applicationDirPath().toStdString(), {KESTRIN_SIM_BINARY}), std::cerr);
    if (!sandbox) return false;
    SystemClock clock;
    QtUserInterface ui;
    ui.SetUrlOpener([](const std::string&) {});
    app::App app(sandbox->Options(), clock, ui);
    MainWindow window(app, ui);
    app.Start();
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    const bool monitoring = QTest::qWaitFor(
            [&] { return app.State().logEdit.Text().find("启动监控成功") != std::string::npos; }, 60000);
    QTest::qWait(3000);   // a few messages of the chatty groups reach the log
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("mainTabs"));
    tabs->setCurrentIndex(0);
    QTest::qWait(200);
    bool ok = monitoring && window.grab().save(folder + QStringLiteral("/sandbox-groups.png"));
    tabs->setCurrentIndex(tabs->count() - 1);
    QTest::qWait(200);
    ok &= window.grab().save(folder + QStringLiteral("/sandbox-log.png"));
    tabs->setCurrentIndex(0);
    QTest::qWait(3000);
    ReportRss("idle");

    // kestrin-auth's window, built here over the app's state so it can be grabbed.
    app.Auth().WindowOpened();
    {
        authproc::AuthWindow auth(app.State(), app.Actions(),
                                  QUrl(QString::fromStdString(app.Config().Get("OAuthAuthorizeUrl"))).host());
        auth.SetCertificateCheck([&app](QWebEngineCertificateError error) {
            std::vector<std::string> chain;
            for (const QSslCertificate& certificate : error.certificateChain())
                chain.push_back(certificate.toDer().toStdString());
            if (app.Engine().Trust().ChainFromExtraCa(chain, error.url().host().toStdString()))
                error.acceptCertificate();
            else
                error.rejectCertificate();
        });
        QSignalSpy loaded(auth.Browser(), &QWebEngineView::loadFinished);
        auth.show();
        loaded.wait(20000);
        QTest::qWait(1500);  // the view paints a moment after loading
        ok &= auth.grab().save(folder + QStringLiteral("/9-auth.png"));
    }
    app.Auth().WindowClosed();
    app.Driver().Stop();
    return ok;
}

}  // namespace kestrin::gui::testing
