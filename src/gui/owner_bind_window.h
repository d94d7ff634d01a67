#pragma once
#include <QDialog>

namespace kestrin::app {
class App;
}

namespace kestrin::gui {

inline constexpr const char* kOwnerBindWindowTitle = "绑定主人微信";

// The owner's binding (bindOwnerButton): the bind QR code to scan with the
// owner's WeChat and how the binding stands, a view of ownerBindQrPicture and
// ownerBindStatusLabel. It does not block the main window; closing it ends
// the binding under way.
class OwnerBindWindow : public QDialog {
    Q_OBJECT
public:
    OwnerBindWindow(app::App& app, QWidget* parent);
    // Shows the window, or brings it forward.
    void Open();
};

}  // namespace kestrin::gui
