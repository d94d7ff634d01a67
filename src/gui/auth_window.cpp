#include "gui/auth_window.h"

#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "app/app.h"
#include "gui/page_layout.h"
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

    browser_ = new QWebEngineView(this);
    browser_->setObjectName(QStringLiteral("authBrowser"));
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

AuthWindow::~AuthWindow() { app_.AuthWindowClosed(); }

}  // namespace kestrin::gui
