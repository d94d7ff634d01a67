#include "cli/qr_terminal.h"

#include <iostream>
#include <optional>

#include "cli/cli_context.h"
#include "data/qr_code.h"

namespace kestrin::cli {

void DrawQrCode(const std::string& text) {
    const std::optional<QrCode> code = EncodeQrCode(text);
    if (!code) {
        CliContext::Error("无法绘制二维码: " + text);
        return;
    }
    // Two modules of margin: a terminal's own dark background is the rest.
    const int quiet = 2;
    const int size = code->width + 2 * quiet;
    auto dark = [&](int x, int y) { return code->Dark(x - quiet, y - quiet); };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = y + 1 < size && !dark(x, y + 1);
            out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        out += '\n';
    }
    std::cerr << out << std::flush;
}

std::string LoginQrAddress(const std::string& uuid) { return "https://login.weixin.qq.com/l/" + uuid; }

}  // namespace kestrin::cli
