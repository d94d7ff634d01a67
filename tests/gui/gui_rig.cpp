#include "gui_rig.h"

#include <QTest>

namespace kestrin::gui::testing {

GuiRig::GuiRig() : clock_(ManualClock::AtUnixMilliseconds(1543640709000)) {
    std::filesystem::create_directories(DataDir());
    // Nothing may reach a real service from a test: the authorization page and
    // the router gateway are a closed loopback port, the help pages plain files.
    WriteFile("config.ini",
              "[kestrin]\r\nOAuthAuthorizeUrl=http://127.0.0.1:9/open.html\r\n"
              "OpenApiGatewayUrl=http://127.0.0.1:9/api/router\r\n"
              "InWindowRedirectUri=http://kestrin.localhost/cb\r\nOpenApiClientId=client1\r\n"
              "HelpPageUrl=file:///usr/share/kestrin/help.html\r\nPidHelpPageUrl=file:///usr/share/kestrin/pid.html\r\n");
}

GuiRig::~GuiRig() { Stop(); }

void GuiRig::CopyFixture(const char* name) {
    std::filesystem::copy_file(kestrin::testing::WindowsFixturesDir() / name, File(name),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(File(name), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

void GuiRig::WriteFile(const char* name, const std::string& bytes) { kestrin::testing::WriteFileBytes(File(name), bytes); }

void GuiRig::Stop() {
    window_.reset();
    app_.reset();
    ui_.reset();
}

MainWindow& GuiRig::Restart() {
    Stop();
    ui_ = std::make_unique<QtUserInterface>();
    ui_->SetUrlOpener([this](const std::string& url) { openedUrls_.push_back(url); });
    app::AppOptions options;
    options.dataDir = DataDir();
    options.keyFile = KeyFile();
    options.startSession = false;
    app_ = std::make_unique<app::App>(options, clock_, *ui_);
    window_ = std::make_unique<MainWindow>(*app_, *ui_);
    app_->Start();
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("main window not exposed");
    return *window_;
}

QStringList DismissMessagesDuring(const std::function<void()>& action) {
    return DismissMessagesAfter(action, 0, 0);
}

QStringList DismissMessagesAfter(const std::function<void()>& action, int count, int timeoutMs) {
    QStringList seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    poll.start();
    action();
    if (count > 0) {
        (void)QTest::qWaitFor([&] { return seen.size() >= count; }, timeoutMs);
        QTest::qWait(200);
    }
    QApplication::processEvents();
    return seen;
}

}  // namespace kestrin::gui::testing
