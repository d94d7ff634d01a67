// Not a test: renders each page of the main window and the authorization
// window to PNG files when KESTRIN_SCREENSHOT_DIR is set (scripts/screenshots).
#include "screenshots.h"

#include <QDir>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>
#include <fstream>

#include "gui_rig.h"

namespace kestrin::gui::testing {

namespace {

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
    QWidget* auth = window.OpenAuthWindow();
    if (!auth) return false;
    QSignalSpy loaded(auth->findChild<QWebEngineView*>(QStringLiteral("authBrowser")), &QWebEngineView::loadFinished);
    loaded.wait(10000);
    QTest::qWait(1500);  // the view paints a moment after loading
    ok &= auth->grab().save(folder + QStringLiteral("/9-auth.png"));
    return ok;
}

}  // namespace kestrin::gui::testing
