#include "gui/skin_data.h"

#include <iostream>

#include "platform/skin_library.h"

namespace kestrin::gui {

const std::string& BuiltInSkinData() {
    // Colours and frames only: sizes and fonts stay those of the layout.
    static const std::string data = std::string(".SHE") + R"(
QMainWindow, QWidget#qt_scrollarea_viewport > QWidget { background: #f4f6f9; }
QTabWidget::pane { border: 1px solid #c5ccd6; background: #f4f6f9; }
QTabBar::tab { background: #e3e8ef; border: 1px solid #c5ccd6; padding: 3px 10px; }
QTabBar::tab:selected { background: #f4f6f9; border-bottom-color: #f4f6f9; color: #c0392b; }
QPushButton { background: #e9edf3; border: 1px solid #a9b3c1; border-radius: 3px; }
QPushButton:hover { background: #dde4ee; }
QPushButton:pressed { background: #cfd8e5; }
QPushButton:disabled { color: #9aa3ae; }
QGroupBox { border: 1px solid #c5ccd6; border-radius: 3px; margin-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 6px; color: #34495e; }
QLineEdit, QPlainTextEdit, QComboBox, QTreeWidget { background: #ffffff; border: 1px solid #b8c1cd; }
QHeaderView::section { background: #e3e8ef; border: 0; border-right: 1px solid #c5ccd6; }
QStatusBar { background: #e3e8ef; }
)";
    return data;
}

bool AttachBuiltInSkin() {
    using namespace platform;
    std::filesystem::path runDir = SkinRunDir();
    std::filesystem::path library = LocateSkinLibrary(
        runDir.empty() ? std::string() : (runDir / kSkinLibraryName).string(), runDir, SkinSystemDir());
    std::error_code error;
    // No skin library is no fault: the window keeps the standard look.
    if (library.empty() || !std::filesystem::exists(library, error)) return false;
    std::string problem;
    bool attached = AttachSkin(library, BuiltInSkinData(), "", 0, 0, 0, &problem);
    if (!attached) std::cerr << "kestrin: skin: " << problem << '\n';
    return attached;
}

}  // namespace kestrin::gui
