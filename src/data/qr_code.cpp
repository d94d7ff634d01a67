#include "data/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace kestrin {

std::optional<QrCode> EncodeQrCode(std::string_view text) {
    const std::string input(text);
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                    QRcode_free);
    if (!code) return std::nullopt;
    QrCode qr;
    qr.width = code->width;
    qr.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    for (std::size_t i = 0; i < qr.dark.size(); ++i) qr.dark[i] = code->data[i] & 1;
    return qr;
}

}  // namespace kestrin
