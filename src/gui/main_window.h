#pragma once
#include <QMainWindow>
#include <QPointer>
#include <functional>

namespace kestrin::app {
class App;
}

class QMenu;
class QTabWidget;

namespace kestrin::gui {

class HiddenPageFetcher;
class QtUserInterface;

inline constexpr const char* kMainWindowTitle = "拼多多—Kestrin发单助手微信V2.2版本";

// The eight pages of settings, lists and buttons: a view of the App's
// WindowState. Closing it ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(app::App& app, QtUserInterface& ui, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens AuthWindow as an ordinary window, or brings the open one
    // forward; nullptr when its module cannot be loaded.
    QWidget* OpenAuthWindow();
    void CloseAuthWindow();
    QWidget* CurrentAuthWindow() const;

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
    QPointer<QWidget> authWindow_;
    std::vector<HiddenPageFetcher*> fetchers_;
    std::function<void()> closeHandler_;
};

}  // namespace kestrin::gui
