#include "gui/auth_window.h"

#include <QLineEdit>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <iostream>

#include "app/app.h"
#include "gui/auth_browser_cookies.h"
#include "gui/page_layout.h"
#include "net/http_engine.h"
#include "net/trust_store.h"
#include "gui/state_binding.h"
#include "gui/widget_factory.h"

namespace kestrin::gui {

AuthWindow::AuthWindow(app::App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AuthWindow"));
    setWindowTitle(QStringLiteral(" "));
    Scale scale = Scale::ForApplicationFont(0);

    QMap<QString, QString> marks;
    marks.insert(QStringLiteral("{授权主机}"),
                 QUrl(QString::fromStdString(app_.Config().Get("OAuthAuthorizeUrl"))).host());
    BuildWidgets(this, AuthWindowWidgets(), scale, app_.State(), marks);
    // The password is typed, never shown.
    if (auto* password = findChild<QLineEdit*>(QStringLiteral("loginPasswordEdit")))
        password->setEchoMode(QLineEdit::Password);

    profile_ = new QWebEngineProfile(this);   // no storage name: off the record
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    new AuthBrowserCookies(app_.Engine(), profile_->cookieStore(), profile_);
    browser_ = new QWebEngineView(this);
    browser_->setObjectName(QStringLiteral("authBrowser"));
    auto* page = new QWebEnginePage(profile_, browser_);
    connect(page, &QWebEnginePage::certificateError, this, &AuthWindow::OnCertificateError);
    browser_->setPage(page);
    browser_->setGeometry(0, scale(60), scale(458), scale(260));
    auto* pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("authPollTimer"));

    BindControls(this, app_.State(), app_.Actions());
    state::BrowserField& field = app_.State().authBrowser;
    auto shown = std::make_shared<std::uint64_t>(0);
    new Binding(browser_, field, [this, &field, shown] {
        if (field.NavigationCount() == *shown) return;
        *shown = field.NavigationCount();
        browser_->setUrl(QUrl(QString::fromStdString(field.RequestedUrl())));
    });
    connect(browser_, &QWebEngineView::urlChanged, this,
            [&field](const QUrl& url) { field.SetCurrentUrl(url.toString().toStdString()); });

    setFixedSize(scale(458), scale(448));
    app_.AuthWindowOpened();
}

AuthWindow::~AuthWindow() {
    // The page goes before the profile it runs on.
    delete browser_;
    delete profile_;
    app_.AuthWindowClosed();
}

void AuthWindow::OnCertificateError(const QWebEngineCertificateError& error) {
    // Only a chain of the configured extra CA is let through; every other
    // certificate problem stops the page, as in any browser.
    std::vector<std::string> chain;
    for (const QSslCertificate& certificate : error.certificateChain())
        chain.push_back(certificate.toDer().toStdString());
    QWebEngineCertificateError decision = error;
    if (app_.Engine().Trust().ChainFromExtraCa(chain, error.url().host().toStdString())) {
        decision.acceptCertificate();
    } else {
        std::cerr << "kestrin: certificate refused for " << error.url().host().toStdString() << ": "
                  << error.description().toStdString() << '\n';
        decision.rejectCertificate();
    }
}

}  // namespace kestrin::gui
