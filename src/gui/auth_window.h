#pragma once
#include <QWidget>

namespace kestrin::app {
class App;
}

class QWebEngineCertificateError;
class QWebEngineProfile;
class QWebEngineView;

namespace kestrin::gui {

// The authorization window: the Jinbao authorization page in an embedded
// browser, the code box and the Jinbao account login. The browser engine
// starts only when this window is first opened. Keeps nothing between
// openings: it is deleted when closed. The browser runs off the record on
// the HTTP engine's cookies, so it writes no cookie database of its own.
class AuthWindow : public QWidget {
    Q_OBJECT
public:
    AuthWindow(app::App& app, QWidget* parent = nullptr);
    ~AuthWindow() override;

    QWebEngineView* Browser() const { return browser_; }

    QWebEngineProfile* Profile() const { return profile_; }

private:
    void OnCertificateError(const QWebEngineCertificateError& error);

    app::App& app_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* browser_ = nullptr;
};

}  // namespace kestrin::gui
