#pragma once
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "data/clock.h"
#include "gui/main_window.h"
#include "gui/qt_user_interface.h"
#include "support/temp_dir.h"

namespace kestrin::gui::testing {

// One data directory and a fresh App and MainWindow over it per "start".
class GuiRig {
public:
    GuiRig();
    ~GuiRig();

    std::filesystem::path DataDir() const { return dir_.Path() / "data"; }
    std::filesystem::path KeyFile() const { return dir_.Path() / "key" / "seal.key"; }
    std::filesystem::path File(const char* name) const { return DataDir() / name; }
    void CopyFixture(const char* name);
    void WriteFile(const char* name, const std::string& bytes);

    // Closes the running window (if any) and starts a new one, shown.
    MainWindow& Restart();
    void Stop();

    MainWindow& Window() { return *window_; }
    app::App& App() { return *app_; }
    QtUserInterface& Ui() { return *ui_; }
    ManualClock& Clock() { return clock_; }
    const std::vector<std::string>& OpenedUrls() const { return openedUrls_; }

    template <class T>
    T* Find(const char* name) {
        return window_->findChild<T*>(QString::fromUtf8(name));
    }

private:
    kestrin::testing::TempDir dir_;
    ManualClock clock_;
    std::unique_ptr<QtUserInterface> ui_;
    std::unique_ptr<app::App> app_;
    std::unique_ptr<MainWindow> window_;
    std::vector<std::string> openedUrls_;
};

// Closes every message box that opens while `action` runs, and returns
// their captions and texts as "caption|text".
QStringList DismissMessagesDuring(const std::function<void()>& action);
// The same, and after `action` waits until `count` boxes have been closed
// (at most `timeoutMs`), then 200 ms more for any that follow them.
QStringList DismissMessagesAfter(const std::function<void()>& action, int count, int timeoutMs = 20000);

}  // namespace kestrin::gui::testing
