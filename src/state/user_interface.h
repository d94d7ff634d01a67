#pragma once
#include <functional>
#include <optional>
#include <string>

namespace kestrin::state {

inline constexpr const char* kDefaultMessageCaption = "信息：";

// What the program asks of its windows beyond showing WindowState. The
// desktop app implements it with Qt; tests and the command line without a
// display. Every call may come from any thread.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    // Blocks the caller until the user dismisses the box, as a modal box does.
    virtual void ShowMessage(const std::string& text, const std::string& caption = kDefaultMessageCaption) = 0;
    // A message about an address the user should open, most likely on the
    // phone: the window shows the link to click and its QR code to scan.
    // Without a way to show either, the link is a line below the text.
    virtual void ShowLinkMessage(const std::string& text, const std::string& link,
                                 const std::string& caption = kDefaultMessageCaption) {
        ShowMessage(link.empty() ? text : text + "\r\n" + link, caption);
    }
    // Opens an address in the system's default browser.
    virtual void OpenUrl(const std::string& url) = 0;
    // Opens the authorization window (a second call brings it forward).
    virtual void OpenAuthWindow() = 0;
    // Closes the authorization window if it is open.
    virtual void CloseAuthWindow() = 0;
    // Opens the window of the owner's binding (its QR code and status), or
    // brings it forward; without a window, nothing.
    virtual void OpenOwnerBindWindow() {}
    // Asks the user to type a short text (the digits a phone shows) and
    // blocks until they answer; nullopt when they cancel, or when there is
    // nobody to ask.
    virtual std::optional<std::string> AskText(const std::string& text, const std::string& caption) {
        (void)text;
        (void)caption;
        return std::nullopt;
    }
    // Runs work where the window runs its actions (the buttons' thread),
    // returning at once; without a window, on the caller's thread now.
    virtual void RunOnWindowThread(std::function<void()> work) { work(); }
};

}  // namespace kestrin::state
