#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <map>
#include <string>

class QProcess;

namespace kestrin::app {
class App;
}

namespace kestrin::gui {

// The authorization window, shown by kestrin-auth: the only program that
// loads the browser engine, started when the window opens and gone when it
// closes. This side keeps the window's fields in the App's state, runs its
// buttons, links and poll timer as the App's actions (so the code exchange
// and the account login, and every write of ac.ini and cookies.txt, stay in
// this process), and hands the page's cookies to the HTTP engine's store
// and back. How the two talk: gui/auth_wire.h.
class AuthWindowProcess : public QObject {
    Q_OBJECT
public:
    AuthWindowProcess(app::App& app, QObject* parent = nullptr);
    ~AuthWindowProcess() override;

    // Starts kestrin-auth with its window at `at`, or raises the window
    // already open. false, with a log line, when the program cannot start.
    bool Open(QPoint at);
    // Asks the window to close; the process ends with it.
    void Close();
    bool IsOpen() const { return process_ != nullptr; }
    qint64 ProcessId() const;

#ifdef KESTRIN_TEST_HOOKS
    // For tests (kestrin-auth started with the test-drive variable set): runs
    // a script in the page, types into a field of the window, clicks a control.
    void Evaluate(const QString& script, std::function<void(const QJsonValue&)> done);
    void Type(const QString& name, const QString& text);
    void Click(const QString& name);
#endif

    // kestrin-auth beside the executable, in ../libexec/kestrin, else the
    // build tree's; $KESTRIN_AUTH_PROGRAM replaces them all. Empty when none.
    static QString FindProgram();
    // The processors kestrin-auth runs on: those the program had at start,
    // before it held itself to one. Call first thing in main.
    static void KeepStartProcessors();

signals:
    // The page finished loading (or failed to).
    void PageLoaded(bool ok, const QString& title);
    // The window is gone, whatever ended it.
    void Closed();

private:
    void Send(const QJsonObject& message);
    void Read();
    void Handle(const QJsonObject& message);
    void Ended(const QString& problem);
    void Watch();
    void Unwatch();
    QJsonObject StartMessage(QPoint at) const;

    app::App& app_;
    QProcess* process_ = nullptr;
    QByteArray input_;
    bool closing_ = false;       // the window said it closes, or was asked to
    std::string applying_;       // the field being set from kestrin-auth's side
    std::uint64_t navigationsSent_ = 0;
    std::vector<std::function<void()>> unsubscribe_;
#ifdef KESTRIN_TEST_HOOKS
    int nextEvaluation_ = 1;
    std::map<int, std::function<void(const QJsonValue&)>> evaluations_;
#endif
};

}  // namespace kestrin::gui
