#include "gui/skin_data.h"

#include <cstdio>

#include "platform/skin_library.h"

namespace kestrin::gui {

const std::string& BuiltInSkinData() {
    // The colours of the window's parts, drawn by the skin library's style:
    // frames are 1px, buttons' and group boxes' corners rounded by 3px.
    static const std::string data = std::string(".SHE") + R"(
window=#f4f6f9
paneBorder=#c5ccd6
tab=#e3e8ef
tabBorder=#c5ccd6
tabSelected=#f4f6f9
tabSelectedText=#c0392b
button=#e9edf3
buttonBorder=#a9b3c1
buttonHover=#dde4ee
buttonPressed=#cfd8e5
buttonDisabledText=#9aa3ae
groupBorder=#c5ccd6
groupTitle=#34495e
field=#ffffff
fieldBorder=#b8c1cd
header=#e3e8ef
headerBorder=#c5ccd6
statusBar=#e3e8ef
)";
    return data;
}

namespace {
std::filesystem::path attachedLibrary;
}

const std::filesystem::path& AttachedSkinLibrary() { return attachedLibrary; }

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
    if (attached) attachedLibrary = library;
    else std::fprintf(stderr, "kestrin: skin: %s\n", problem.c_str());
    return attached;
}

}  // namespace kestrin::gui
