#pragma once
#include <QMainWindow>
#include <functional>

namespace kestrin::app {
class App;
}

class QMenu;
class QTabWidget;

namespace kestrin::gui {

class AuthWindowProcess;
class HiddenPageFetcher;
class OwnerBindWindow;
class QtUserInterface;

inline constexpr const char* kMainWindowTitle = "拼多多—Kestrin发单助手微信V2.2版本";

// The eight pages of settings, lists and buttons: a view of the App's
// WindowState. Closing it ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(app::App& app, QtUserInterface& ui, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens the authorization window (kestrin-auth) as an ordinary window,
    // or brings the open one forward; false when it cannot start.
    bool OpenAuthWindow();
    void CloseAuthWindow();
    bool AuthWindowOpen() const;
    AuthWindowProcess& AuthWindow() { return *authWindow_; }
    // bindOwnerButton's window (hidden until the button is clicked).
    OwnerBindWindow& OwnerBind() { return *ownerBindWindow_; }

    // What closing the window does; by default the event loop is left.
    void SetCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* AddMenu(const char* name, const std::vector<std::pair<const char*, const char*>>& items);
    void AttachMenu(const char* listName, QMenu* menu);

    app::App& app_;
    QtUserInterface& ui_;
    QTabWidget* tabs_ = nullptr;
    AuthWindowProcess* authWindow_ = nullptr;
    OwnerBindWindow* ownerBindWindow_ = nullptr;
    std::vector<HiddenPageFetcher*> fetchers_;
    std::function<void()> closeHandler_;
};

}  // namespace kestrin::gui
