#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QWebEngineCertificateError>
#include <map>
#include <memory>
#include <string>

#include "gui/auth_wire.h"
#include "state/action_table.h"
#include "state/window_state.h"

class QSocketNotifier;

namespace kestrin::authproc {

class AuthWindow;
class BrowserCookies;

// kestrin-auth's side of the pipe to kestrin (gui/auth_wire.h): reads
// kestrin's messages from stdin, shows the window they ask for, and writes
// what the user and the page do to stdout. The window's fields live in a
// WindowState of this process, kept equal to kestrin's. Ends the event loop
// when the window closes or kestrin goes away.
class AuthPeer : public QObject {
public:
    explicit AuthPeer(QObject* parent = nullptr);
    ~AuthPeer() override;

private:
    void ReadInput();
    void Handle(const QJsonObject& message);
    void Start(const QJsonObject& message);
    void Send(const QJsonObject& message);
    void SetText(const std::string& name, const std::string& text);
    void WindowClosed();

#ifdef KESTRIN_TEST_HOOKS
    // Tests may run scripts in the page, type and click (gui/auth_wire.h).
    const bool testDrive_ = qEnvironmentVariableIsSet(gui::authwire::kTestDriveVariable);
#endif
    state::WindowState state_;
    state::ActionTable actions_;
    std::unique_ptr<AuthWindow> window_;
    BrowserCookies* cookies_ = nullptr;
    QSocketNotifier* input_ = nullptr;
    QByteArray buffer_;
    std::string applying_;     // the field being set from kestrin's side
    int nextCertificate_ = 1;
    std::map<int, QWebEngineCertificateError> certificates_;
    bool ended_ = false;
};

}  // namespace kestrin::authproc
