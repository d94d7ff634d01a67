#include "cli/json_user_interface.h"

#include "cli/cli_context.h"
#include "cli/qr_terminal.h"

namespace kestrin::cli {

void JsonLinesUserInterface::ShowMessage(const std::string& text, const std::string& caption) {
    CliContext::Emit({{"event", "message"}, {"caption", caption}, {"text", text}});
}

void JsonLinesUserInterface::ShowLinkMessage(const std::string& text, const std::string& link,
                                             const std::string& caption) {
    CliContext::Emit({{"event", "message"}, {"caption", caption}, {"text", text}, {"link", link}});
    if (!link.empty()) DrawQrCode(link);
}

void JsonLinesUserInterface::OpenUrl(const std::string& url) { CliContext::Emit({{"event", "open-url"}, {"url", url}}); }

void JsonLinesUserInterface::OpenAuthWindow() { CliContext::Emit({{"event", "auth-window"}, {"open", true}}); }

void JsonLinesUserInterface::CloseAuthWindow() { CliContext::Emit({{"event", "auth-window"}, {"open", false}}); }

}  // namespace kestrin::cli
