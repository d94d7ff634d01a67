/*
 * Renders a string as a QR code in terminal text, folding two module rows into each printed line,
 * and builds the login address that the sign-in command draws with it.
 */
#include "cli/qr_terminal.h"

#include <qrencode.h>

#include <iostream>

#include "cli/cli_context.h"

namespace kestrin::cli {

void DrawQrCode(const std::string& text) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        CliContext::Error("无法绘制二维码: " + text);
        return;
    }
    const int quiet = 2;
    const int size = code->width + 2 * quiet;
    auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        if (x < 0 || y < 0 || x >= code->width || y >= code->width) return false;
        return (code->data[y * code->width + x] & 1) != 0;
    };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool top = !dark(x, y);
            // The size is odd, as QR widths are 17 + 4n, so the last line has no lower row and
            // gets upper halves only.
            const bool bottom = y + 1 < size && !dark(x, y + 1);
            out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        out += '\n';
    }
    QRcode_free(code);
    std::cerr << out << std::flush;
}

std::string LoginQrAddress(const std::string& uuid) { return "https://login.weixin.qq.com/l/" + uuid; }

}  // namespace kestrin::cli
