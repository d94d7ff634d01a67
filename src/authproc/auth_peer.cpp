#include "authproc/auth_peer.h"

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "authproc/auth_window.h"
#include "authproc/browser_cookies.h"
#include "gui/auth_wire.h"
#include "platform/skin_library.h"

namespace kestrin::authproc {

namespace {

QString S(const QJsonObject& message, const char* key) { return message.value(QLatin1String(key)).toString(); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Tells the peer when the window closes, by the user or by kestrin.
class CloseWatch : public QObject {
public:
    CloseWatch(std::function<void()> closed, QObject* parent) : QObject(parent), closed_(std::move(closed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) closed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closed_;
};

}  // namespace

AuthPeer::AuthPeer(QObject* parent) : QObject(parent) {
    // Every button, link and tick is kestrin's to run.
    for (const std::string& name : gui::authwire::AuthActions(state_))
        actions_.Set(name, [this, name] {
            Send({{QStringLiteral("kind"), QStringLiteral("action")}, {QStringLiteral("name"), Q(name)}});
        });
    for (state::TextField* field : gui::authwire::AuthTexts(state_))
        field->Subscribe([this, field] {
            if (applying_ == field->Name()) return;
            Send({{QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("name"), Q(field->Name())},
                  {QStringLiteral("text"), Q(field->Text())}});
        });
    state_.authBrowser.Subscribe([this, sent = std::make_shared<std::string>()] {
        const std::string url = state_.authBrowser.CurrentUrl();
        if (url == *sent) return;
        *sent = url;
        Send({{QStringLiteral("kind"), QStringLiteral("url")}, {QStringLiteral("url"), Q(url)}});
    });
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input_, &QSocketNotifier::activated, this, &AuthPeer::ReadInput);
}

AuthPeer::~AuthPeer() {
    // The window's bindings go before the state they watch.
    window_.reset();
}

void AuthPeer::ReadInput() {
    char chunk[65536];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
        // kestrin has gone: so does its window.
        input_->setEnabled(false);
        ended_ = true;
        QApplication::quit();
        return;
    }
    buffer_.append(chunk, got);
    for (const QJsonObject& message : gui::authwire::TakeMessages(buffer_)) Handle(message);
}

void AuthPeer::Send(const QJsonObject& message) {
    if (ended_) return;
    const QByteArray line = gui::authwire::Encode(message);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void AuthPeer::SetText(const std::string& name, const std::string& text) {
    for (state::TextField* field : gui::authwire::AuthTexts(state_)) {
        if (field->Name() != name) continue;
        applying_ = name;
        field->SetText(text);
        applying_.clear();
    }
}

void AuthPeer::Start(const QJsonObject& message) {
    if (window_) return;
    const QJsonObject texts = message.value(QLatin1String("texts")).toObject();
    for (auto it = texts.begin(); it != texts.end(); ++it) SetText(it.key().toStdString(), it.value().toString().toStdString());
    state_.authPollTimer.SetPeriodMs(message.value(QLatin1String("periodMs")).toInt());

    // The skin kestrin attached, from the same library: the window looks the same.
    if (const std::string library = S(message, "skinLibrary").toStdString(); !library.empty()) {
        std::string problem;
        if (!platform::AttachSkin(library, S(message, "skin").toStdString(), "", 0, 0, 0, &problem))
            std::cerr << "kestrin-auth: skin: " << problem << '\n';
    }
    window_ = std::make_unique<AuthWindow>(state_, actions_, S(message, "host"));
    window_->installEventFilter(new CloseWatch([this] { WindowClosed(); }, window_.get()));
    window_->SetCertificateCheck([this](QWebEngineCertificateError error) {
        // kestrin knows the configured extra CA: it decides, the page waits.
        error.defer();
        const int id = nextCertificate_++;
        QJsonArray chain;
        for (const QSslCertificate& certificate : error.certificateChain())
            chain.append(QString::fromLatin1(certificate.toDer().toBase64()));
        certificates_.emplace(id, error);
        Send({{QStringLiteral("kind"), QStringLiteral("certificate")}, {QStringLiteral("id"), id},
              {QStringLiteral("host"), error.url().host()}, {QStringLiteral("chain"), chain},
              {QStringLiteral("description"), error.description()}});
    });
    cookies_ = new BrowserCookies(
            window_->Profile()->cookieStore(),
            [this](const net::StoredCookie& cookie, bool removed) {
                Send({{QStringLiteral("kind"), QStringLiteral("cookie")},
                      {QStringLiteral("op"), removed ? QStringLiteral("remove") : QStringLiteral("set")},
                      {QStringLiteral("line"), gui::authwire::CookieLines({cookie}).first()}});
            },
            window_->Profile());
    cookies_->Take(gui::authwire::CookiesOf(message.value(QLatin1String("cookies")).toArray()));
    connect(window_->Browser(), &QWebEngineView::loadFinished, this, [this](bool ok) {
        Send({{QStringLiteral("kind"), QStringLiteral("loaded")}, {QStringLiteral("ok"), ok},
              {QStringLiteral("title"), window_->Browser()->title()}});
    });
    // A page whose renderer died shows nothing more: the window goes, and
    // kestrin hears of it from the exit code.
    connect(window_->Browser()->page(), &QWebEnginePage::renderProcessTerminated, this,
            [](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus) return;
                std::fputs("kestrin-auth: the page's renderer ended abnormally\n", stderr);
                QApplication::exit(3);
            });
    state_.authBrowser.Navigate(S(message, "url").toStdString());
    window_->move(message.value(QLatin1String("x")).toInt(), message.value(QLatin1String("y")).toInt());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AuthPeer::WindowClosed() {
    if (ended_) return;
    Send({{QStringLiteral("kind"), QStringLiteral("closed")}});
    ended_ = true;
    QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
}

void AuthPeer::Handle(const QJsonObject& message) {
    const QString kind = S(message, "kind");
    if (kind == QLatin1String("start")) {
        Start(message);
        return;
    }
    if (!window_) return;
    if (kind == QLatin1String("text")) {
        SetText(S(message, "name").toStdString(), S(message, "text").toStdString());
    } else if (kind == QLatin1String("timer")) {
        state_.authPollTimer.SetPeriodMs(message.value(QLatin1String("periodMs")).toInt());
    } else if (kind == QLatin1String("navigate")) {
        state_.authBrowser.Navigate(S(message, "url").toStdString());
    } else if (kind == QLatin1String("cookies")) {
        cookies_->Take(gui::authwire::CookiesOf(message.value(QLatin1String("lines")).toArray()));
    } else if (kind == QLatin1String("certificate")) {
        auto it = certificates_.find(message.value(QLatin1String("id")).toInt());
        if (it == certificates_.end()) return;
        if (message.value(QLatin1String("accept")).toBool())
            it->second.acceptCertificate();
        else
            it->second.rejectCertificate();
        certificates_.erase(it);
    } else if (kind == QLatin1String("raise")) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    } else if (kind == QLatin1String("close")) {
        window_->close();
#ifdef KESTRIN_TEST_HOOKS
    } else if (testDrive_ && kind == QLatin1String("evaluate")) {
        const QJsonValue id = message.value(QLatin1String("id"));
        window_->Browser()->page()->runJavaScript(S(message, "script"), [this, id](const QVariant& value) {
            Send({{QStringLiteral("kind"), QStringLiteral("evaluated")}, {QStringLiteral("id"), id},
                  {QStringLiteral("value"), QJsonValue::fromVariant(value)}});
        });
    } else if (testDrive_ && kind == QLatin1String("type")) {
        // As the user's typing: kestrin hears of it.
        for (state::TextField* field : gui::authwire::AuthTexts(state_))
            if (field->Name() == S(message, "name").toStdString()) field->SetText(S(message, "text").toStdString());
    } else if (testDrive_ && kind == QLatin1String("click")) {
        actions_.Run(S(message, "name").toStdString());
#endif
    }
}

}  // namespace kestrin::authproc
