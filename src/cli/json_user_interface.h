#pragma once
#include "state/user_interface.h"

namespace kestrin::cli {

// The UserInterface of kestrinctl: every request becomes a JSON line on
// stdout and returns at once; a message box never waits.
class JsonLinesUserInterface : public state::UserInterface {
public:
    void ShowMessage(const std::string& text, const std::string& caption) override;
    // The link goes in the JSON line; its QR code is drawn on stderr.
    void ShowLinkMessage(const std::string& text, const std::string& link, const std::string& caption) override;
    void OpenUrl(const std::string& url) override;
    void OpenAuthWindow() override;
    void CloseAuthWindow() override;
};

}  // namespace kestrin::cli
