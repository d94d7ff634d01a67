#include "x_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrin::gui::testing {

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
}  // namespace

XWindows::XWindows() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XWindows::~XWindows() {
    if (connection_) xcb_disconnect(connection_);
}

std::uint32_t XWindows::Atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : 0;
}

std::string XWindows::Property(std::uint32_t window, std::uint32_t property, std::uint32_t type) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()));
}

std::vector<std::uint32_t> XWindows::Find(pid_t pid, const std::string& title) {
    std::vector<std::uint32_t> found;
    if (!connection_) return found;
    const std::uint32_t netWmName = Atom("_NET_WM_NAME"), utf8 = Atom("UTF8_STRING"), netWmPid = Atom("_NET_WM_PID");
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return found;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        std::string pidBytes = Property(children[i], netWmPid, XCB_ATOM_CARDINAL);
        if (pidBytes.size() != 4) continue;
        std::uint32_t owner = 0;
        std::memcpy(&owner, pidBytes.data(), 4);
        if (static_cast<pid_t>(owner) != pid) continue;
        if (Property(children[i], netWmName, utf8) == title) found.push_back(children[i]);
    }
    return found;
}

bool XWindows::RequestClose(std::uint32_t window) {
    if (!connection_) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    return xcb_flush(connection_) > 0;
}

bool XWindows::Focus(std::uint32_t window) {
    if (!connection_) return false;
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    return xcb_flush(connection_) > 0;
}

std::uint8_t XWindows::KeyCode(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        if (syms[code * perCode] == keysym) return static_cast<std::uint8_t>(setup->min_keycode + code);
    return 0;
}

bool XWindows::PressKey(std::uint32_t window, std::uint32_t keysym) {
    if (!connection_) return false;
    const std::uint8_t code = KeyCode(keysym);
    if (code == 0) return false;
    for (std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = code;
        event.time = XCB_CURRENT_TIME;
        event.root = root_;
        event.event = window;
        event.same_screen = 1;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    return xcb_flush(connection_) > 0;
}

}  // namespace kestrin::gui::testing
