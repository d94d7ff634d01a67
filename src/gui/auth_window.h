#pragma once
#include <QWidget>

namespace kestrin::app {
class App;
}

class QWebEngineView;

namespace kestrin::gui {

// The authorization window: the Jinbao authorization page in an embedded
// browser, the code box and the Jinbao account login. The browser engine
// starts only when this window is first opened. Keeps nothing between
// openings: it is deleted when closed.
class AuthWindow : public QWidget {
    Q_OBJECT
public:
    AuthWindow(app::App& app, QWidget* parent = nullptr);
    ~AuthWindow() override;

    QWebEngineView* Browser() const { return browser_; }

private:
    app::App& app_;
    QWebEngineView* browser_ = nullptr;
};

}  // namespace kestrin::gui
