#include "authproc/auth_window.h"

#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "gui/page_layout.h"
#include "gui/state_binding.h"
#include "gui/widget_factory.h"
#include "state/window_state.h"

namespace kestrin::authproc {

AuthWindow::AuthWindow(state::WindowState& window, const state::ActionTable& actions, const QString& authorizeHost,
                       QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("AuthWindow"));
    setWindowTitle(QStringLiteral(" "));
    gui::Scale scale = gui::Scale::ForApplicationFont(0);

    QMap<QString, QString> marks;
    marks.insert(QStringLiteral("{授权主机}"), authorizeHost);
    gui::BuildWidgets(this, gui::AuthWindowWidgets(), scale, window, marks);
    // The password is typed, never shown.
    if (auto* password = findChild<QLineEdit*>(QStringLiteral("loginPasswordEdit")))
        password->setEchoMode(QLineEdit::Password);

    profile_ = new QWebEngineProfile(this);   // no storage name: off the record
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    browser_ = new QWebEngineView(this);
    browser_->setObjectName(QStringLiteral("authBrowser"));
    auto* page = new QWebEnginePage(profile_, browser_);
    connect(page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError decision = error;
        if (check_)
            check_(decision);
        else
            decision.rejectCertificate();
    });
    browser_->setPage(page);
    browser_->setGeometry(0, scale(60), scale(458), scale(260));
    auto* pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("authPollTimer"));

    gui::BindControls(this, window, actions);
    state::BrowserField& field = window.authBrowser;
    auto shown = std::make_shared<std::uint64_t>(0);
    new gui::Binding(browser_, field, [this, &field, shown] {
        if (field.NavigationCount() == *shown) return;
        *shown = field.NavigationCount();
        browser_->setUrl(QUrl(QString::fromStdString(field.RequestedUrl())));
    });
    connect(browser_, &QWebEngineView::urlChanged, this,
            [&field](const QUrl& url) { field.SetCurrentUrl(url.toString().toStdString()); });

    setFixedSize(scale(458), scale(448));
}

AuthWindow::~AuthWindow() {
    // The page goes before the profile it runs on.
    delete browser_;
    delete profile_;
}

}  // namespace kestrin::authproc
