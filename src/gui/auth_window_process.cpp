#include "gui/auth_window_process.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "gui/auth_wire.h"
#include "gui/skin_data.h"
#include "net/shared_cookie_store.h"
#include "net/trust_store.h"
#include "platform/affinity.h"
#include "platform/install_layout.h"

namespace kestrin::gui {

namespace {

constexpr const char* kProgramName = "kestrin-auth";
// How long a window asked to close may take before its process is killed.
constexpr int kCloseGraceMs = 5000;

QString& StartProcessors() {
    static QString processors;
    return processors;
}

bool IsExecutable(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString S(const QJsonObject& message, const char* key) { return message.value(QLatin1String(key)).toString(); }

}  // namespace

void AuthWindowProcess::KeepStartProcessors() {
    StartProcessors() = QString::fromStdString(platform::AllowedProcessorList());
}

QString AuthWindowProcess::FindProgram() {
    if (qEnvironmentVariableIsSet("KESTRIN_AUTH_PROGRAM")) {
        const QString program = qEnvironmentVariable("KESTRIN_AUTH_PROGRAM");
        return IsExecutable(program) ? QFileInfo(program).absoluteFilePath() : QString();
    }
    QStringList candidates;
    candidates << QString::fromStdString((platform::ExecutableDir() / kProgramName).string())
               << QString::fromStdString((platform::InstalledLibexecDir() / kProgramName).string());
#ifdef KESTRIN_AUTH_BUILD_PATH
    candidates << QStringLiteral(KESTRIN_AUTH_BUILD_PATH);
#endif
    for (const QString& candidate : candidates)
        if (IsExecutable(candidate)) return QFileInfo(candidate).absoluteFilePath();
    return {};
}

AuthWindowProcess::AuthWindowProcess(app::App& app, QObject* parent) : QObject(parent), app_(app) {}

AuthWindowProcess::~AuthWindowProcess() {
    Unwatch();
    if (process_) {
        process_->disconnect(this);
        // Its stdin closes with us: kestrin-auth ends on its own; this only
        // makes sure of it.
        process_->kill();
        process_->waitForFinished(2000);
    }
}

qint64 AuthWindowProcess::ProcessId() const { return process_ ? process_->processId() : 0; }

bool AuthWindowProcess::Open(QPoint at) {
    if (process_) {
        Send({{QStringLiteral("kind"), QStringLiteral("raise")}});
        return true;
    }
    const QString program = FindProgram();
    if (program.isEmpty()) {
        app_.Log().Line("——授权窗口无法打开：找不到kestrin-auth");
        return false;
    }
    process_ = new QProcess(this);
    // The engine's own complaints go where kestrin's go.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments;
    if (!StartProcessors().isEmpty()) arguments << QStringLiteral("--processors") << StartProcessors();
    connect(process_, &QProcess::readyReadStandardOutput, this, &AuthWindowProcess::Read);
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Once the window has closed, how its process ends tells the user nothing.
        if (closing_)
            Ended({});
        else if (status == QProcess::CrashExit)
            Ended(QStringLiteral("意外退出"));
        else
            Ended(code == 0 ? QString() : QStringLiteral("意外退出（%1）").arg(code));
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) Ended(QStringLiteral("kestrin-auth无法启动"));
    });
    closing_ = false;
    input_.clear();
    process_->start(program, arguments);
    if (!process_) return false;  // ended inside start()
    Watch();
    app_.Auth().WindowOpened();
    navigationsSent_ = app_.State().authBrowser.NavigationCount();
    Send(StartMessage(at));
    return true;
}

QJsonObject AuthWindowProcess::StartMessage(QPoint at) const {
    state::WindowState& window = app_.State();
    QJsonObject texts;
    for (state::TextField* field : authwire::AuthTexts(window))
        texts.insert(QString::fromStdString(field->Name()), QString::fromStdString(field->Text()));
    app_.Engine().CookieStore().Reload();  // a login another process made counts
    return {{QStringLiteral("kind"), QStringLiteral("start")},
            {QStringLiteral("host"), QUrl(QString::fromStdString(app_.Config().Get("OAuthAuthorizeUrl"))).host()},
            {QStringLiteral("skinLibrary"), QString::fromStdString(AttachedSkinLibrary().string())},
            {QStringLiteral("skin"), QString::fromStdString(BuiltInSkinData())},
            {QStringLiteral("x"), at.x()},
            {QStringLiteral("y"), at.y()},
            {QStringLiteral("texts"), texts},
            {QStringLiteral("periodMs"), window.authPollTimer.PeriodMs()},
            {QStringLiteral("url"), QString::fromStdString(window.authBrowser.RequestedUrl())},
            {QStringLiteral("cookies"), authwire::CookieLines(app_.Engine().CookieStore().Cookies())}};
}

void AuthWindowProcess::Close() {
    if (!process_ || closing_) return;
    closing_ = true;
    Send({{QStringLiteral("kind"), QStringLiteral("close")}});
    QTimer::singleShot(kCloseGraceMs, process_, [process = process_] { process->kill(); });
}

void AuthWindowProcess::Send(const QJsonObject& message) {
    if (process_) process_->write(authwire::Encode(message));
}

void AuthWindowProcess::Watch() {
    // The fields change on any thread (the exchange's worker closes the
    // window and stops the timer): what changed is sent from the window thread.
    auto later = [this](std::function<void()> send) {
        return [this, send = std::move(send)] { QMetaObject::invokeMethod(this, send, Qt::QueuedConnection); };
    };
    state::WindowState& window = app_.State();
    for (state::TextField* field : authwire::AuthTexts(window)) {
        auto send = later([this, field] {
            Send({{QStringLiteral("kind"), QStringLiteral("text")},
                  {QStringLiteral("name"), QString::fromStdString(field->Name())},
                  {QStringLiteral("text"), QString::fromStdString(field->Text())}});
        });
        const int handle = field->Subscribe([this, field, send] {
            // What kestrin-auth has just told is not told back.
            if (QThread::currentThread() == thread() && applying_ == field->Name()) return;
            send();
        });
        unsubscribe_.push_back([field, handle] { field->Unsubscribe(handle); });
    }
    state::TimerField& timer = window.authPollTimer;
    const int timerHandle = timer.Subscribe(later([this, &timer] {
        Send({{QStringLiteral("kind"), QStringLiteral("timer")}, {QStringLiteral("periodMs"), timer.PeriodMs()}});
    }));
    unsubscribe_.push_back([&timer, timerHandle] { timer.Unsubscribe(timerHandle); });
    state::BrowserField& browser = window.authBrowser;
    const int browserHandle = browser.Subscribe(later([this, &browser] {
        if (browser.NavigationCount() == navigationsSent_) return;  // only its current address changed
        navigationsSent_ = browser.NavigationCount();
        Send({{QStringLiteral("kind"), QStringLiteral("navigate")},
              {QStringLiteral("url"), QString::fromStdString(browser.RequestedUrl())}});
    }));
    unsubscribe_.push_back([&browser, browserHandle] { browser.Unsubscribe(browserHandle); });
    net::SharedCookieStore& cookies = app_.Engine().CookieStore();
    const int cookieHandle = cookies.Subscribe(later([this, &cookies] {
        Send({{QStringLiteral("kind"), QStringLiteral("cookies")},
              {QStringLiteral("lines"), authwire::CookieLines(cookies.Cookies())}});
    }));
    unsubscribe_.push_back([&cookies, cookieHandle] { cookies.Unsubscribe(cookieHandle); });
}

void AuthWindowProcess::Unwatch() {
    for (auto& unsubscribe : unsubscribe_) unsubscribe();
    unsubscribe_.clear();
}

void AuthWindowProcess::Read() {
    if (!process_) return;
    input_ += process_->readAllStandardOutput();
    for (const QJsonObject& message : authwire::TakeMessages(input_)) Handle(message);
}

void AuthWindowProcess::Handle(const QJsonObject& message) {
    const QString kind = S(message, "kind");
    state::WindowState& window = app_.State();
    if (kind == QLatin1String("text")) {
        const std::string name = S(message, "name").toStdString();
        for (state::TextField* field : authwire::AuthTexts(window)) {
            if (field->Name() != name) continue;
            applying_ = name;
            field->SetText(S(message, "text").toStdString());
            applying_.clear();
        }
    } else if (kind == QLatin1String("url")) {
        window.authBrowser.SetCurrentUrl(S(message, "url").toStdString());
    } else if (kind == QLatin1String("action")) {
        const std::string name = S(message, "name").toStdString();
        const std::vector<std::string> allowed = authwire::AuthActions(window);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return;
        // Run from the event loop, so a box it shows does not hold up what
        // kestrin-auth says meanwhile.
        QMetaObject::invokeMethod(this, [this, name] { app_.Actions().Run(name); }, Qt::QueuedConnection);
    } else if (kind == QLatin1String("cookie")) {
        for (const net::StoredCookie& cookie : authwire::CookiesOf(QJsonArray{message.value(QLatin1String("line"))})) {
            if (S(message, "op") == QLatin1String("remove"))
                app_.Engine().CookieStore().Remove(cookie);
            else
                app_.Engine().CookieStore().Set(cookie);
        }
    } else if (kind == QLatin1String("certificate")) {
        // Only a chain of the configured extra CA is let through; every other
        // certificate problem stops the page, as in any browser.
        std::vector<std::string> chain;
        for (const QJsonValue& der : message.value(QLatin1String("chain")).toArray())
            chain.push_back(QByteArray::fromBase64(der.toString().toLatin1()).toStdString());
        const std::string host = S(message, "host").toStdString();
        const bool accept = app_.Engine().Trust().ChainFromExtraCa(chain, host);
        if (!accept)
            std::fprintf(stderr, "kestrin: certificate refused for %s: %s\n", host.c_str(),
                         qPrintable(S(message, "description")));
        Send({{QStringLiteral("kind"), QStringLiteral("certificate")},
              {QStringLiteral("id"), message.value(QLatin1String("id"))},
              {QStringLiteral("accept"), accept}});
    } else if (kind == QLatin1String("loaded")) {
        emit PageLoaded(message.value(QLatin1String("ok")).toBool(), S(message, "title"));
    } else if (kind == QLatin1String("closed")) {
        closing_ = true;
#ifdef KESTRIN_TEST_HOOKS
    } else if (kind == QLatin1String("evaluated")) {
        auto it = evaluations_.find(message.value(QLatin1String("id")).toInt());
        if (it == evaluations_.end()) return;
        auto done = std::move(it->second);
        evaluations_.erase(it);
        done(message.value(QLatin1String("value")));
#endif
    }
}

void AuthWindowProcess::Ended(const QString& problem) {
    if (!process_) return;
    Unwatch();
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    input_.clear();
#ifdef KESTRIN_TEST_HOOKS
    for (auto& [id, done] : evaluations_) done(QJsonValue());
    evaluations_.clear();
#endif
    if (!problem.isEmpty()) app_.Log().Line(("——授权窗口" + problem).toStdString());
    app_.Auth().WindowClosed();
    emit Closed();
}

#ifdef KESTRIN_TEST_HOOKS
void AuthWindowProcess::Evaluate(const QString& script, std::function<void(const QJsonValue&)> done) {
    if (!process_) {
        done(QJsonValue());
        return;
    }
    const int id = nextEvaluation_++;
    evaluations_[id] = std::move(done);
    Send({{QStringLiteral("kind"), QStringLiteral("evaluate")}, {QStringLiteral("id"), id},
          {QStringLiteral("script"), script}});
}

void AuthWindowProcess::Type(const QString& name, const QString& text) {
    Send({{QStringLiteral("kind"), QStringLiteral("type")}, {QStringLiteral("name"), name},
          {QStringLiteral("text"), text}});
}

void AuthWindowProcess::Click(const QString& name) {
    Send({{QStringLiteral("kind"), QStringLiteral("click")}, {QStringLiteral("name"), name}});
}
#endif

}  // namespace kestrin::gui
