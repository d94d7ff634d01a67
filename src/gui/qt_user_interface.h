#pragma once
#include <QObject>
#include <functional>

#include "state/user_interface.h"

namespace kestrin::gui {

// The UserInterface port on Qt. Calls from worker threads run on the window
// thread; a message box holds its caller until the user closes it.
class QtUserInterface : public QObject, public state::UserInterface {
public:
    QtUserInterface();

    void ShowMessage(const std::string& text, const std::string& caption = state::kDefaultMessageCaption) override;
    // The text as written, the link below it to click (through the URL
    // opener), and the link's QR code as the box's picture.
    void ShowLinkMessage(const std::string& text, const std::string& link,
                         const std::string& caption = state::kDefaultMessageCaption) override;
    void OpenUrl(const std::string& url) override;
    void OpenAuthWindow() override;
    void CloseAuthWindow() override;
    void OpenOwnerBindWindow() override;
    // A box with a line to type in (object name "askTextDialog").
    std::optional<std::string> AskText(const std::string& text, const std::string& caption) override;
    // Queued to the window's thread (at once when called there).
    void RunOnWindowThread(std::function<void()> work) override;

    // The main window says how its authorization window opens and closes.
    void SetAuthWindowHandlers(std::function<void()> open, std::function<void()> close);
    // The main window says how its owner's bind window opens.
    void SetOwnerBindWindowHandler(std::function<void()> open) { openOwnerBind_ = std::move(open); }
    // Replaces the system browser (tests, screenshots).
    void SetUrlOpener(std::function<void(const std::string&)> opener);

    // Screen pixels per QR module of the box's picture.
    static constexpr int kQrModulePixels = 4;

private:
    void OnWindowThread(const std::function<void()>& work);

    std::function<void()> openAuth_;
    std::function<void()> closeAuth_;
    std::function<void()> openOwnerBind_;
    std::function<void(const std::string&)> urlOpener_;
};

}  // namespace kestrin::gui
