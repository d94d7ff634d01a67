#pragma once
#include <QWidget>
#include <functional>

class QWebEngineCertificateError;
class QWebEngineProfile;
class QWebEngineView;

namespace kestrin::state {
class ActionTable;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::authproc {

// The authorization window: the Jinbao authorization page in an embedded
// browser, the code box and the Jinbao account login, bound to the
// authorization controls of `window` and running `actions` by control name.
// The browser runs off the record: it writes no cookie database or cache of
// its own.
class AuthWindow : public QWidget {
    Q_OBJECT
public:
    // `authorizeHost` is the host the window's caption text names.
    AuthWindow(state::WindowState& window, const state::ActionTable& actions, const QString& authorizeHost,
               QWidget* parent = nullptr);
    ~AuthWindow() override;

    QWebEngineView* Browser() const { return browser_; }
    QWebEngineProfile* Profile() const { return profile_; }

    // Decides a certificate problem of the page (it may defer the error);
    // without one, every problem stops the page.
    void SetCertificateCheck(std::function<void(QWebEngineCertificateError)> check) { check_ = std::move(check); }

private:
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* browser_ = nullptr;
    std::function<void(QWebEngineCertificateError)> check_;
};

}  // namespace kestrin::authproc
