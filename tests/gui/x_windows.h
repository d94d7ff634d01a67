#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace kestrin::gui::testing {

// Top-level windows of another process on the X display, seen as a window
// manager sees them; for tests that run the real app in a process of its own.
class XWindows {
public:
    XWindows();  // connects to $DISPLAY
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool Connected() const { return connection_ != nullptr; }
    // Mapped top-level windows of process pid whose title is title.
    std::vector<std::uint32_t> Find(pid_t pid, const std::string& title);
    // Asks the window to close, as a window manager's close button does.
    bool RequestClose(std::uint32_t window);
    // Gives the window the keyboard, as a window manager does when it is clicked.
    bool Focus(std::uint32_t window);
    // Presses and releases the key of an X keysym (XK_Tab 0xff09, XK_space
    // 0x20, XK_Return 0xff0d) in the window: the event goes to the window's
    // program, which hands it to the widget with the keyboard focus.
    bool PressKey(std::uint32_t window, std::uint32_t keysym);

private:
    std::uint32_t Atom(const char* name);
    std::uint8_t KeyCode(std::uint32_t keysym);
    std::string Property(std::uint32_t window, std::uint32_t property, std::uint32_t type);

    ::xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

}  // namespace kestrin::gui::testing
