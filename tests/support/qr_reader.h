#pragma once
// Reading a picture's QR codes back, for tests of what Kestrin draws: the
// PNG through libgd, the codes through zbar. A test that includes this links
// PkgConfig::GD and PkgConfig::ZBAR.
#include <gd.h>
#include <zbar.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrin::testing {

using Image = std::unique_ptr<gdImage, void (*)(gdImagePtr)>;

// The PNG's pixels; null when the bytes are no PNG.
inline Image ReadPng(const std::string& bytes) {
    return Image(gdImageCreateFromPngPtr(static_cast<int>(bytes.size()), const_cast<char*>(bytes.data())),
                 gdImageDestroy);
}

// Every QR code zbar finds in the picture.
inline std::vector<std::string> ReadQrCodes(gdImagePtr image) {
    const int w = gdImageSX(image), h = gdImageSY(image);
    std::vector<unsigned char> grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = gdImageGetTrueColorPixel(image, x, y);
            grey[static_cast<std::size_t>(y * w + x)] =
                    static_cast<unsigned char>((gdTrueColorGetRed(c) * 3 + gdTrueColorGetGreen(c) * 6 +
                                                gdTrueColorGetBlue(c)) / 10);
        }
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image frame(static_cast<unsigned>(w), static_cast<unsigned>(h), "Y800", grey.data(), grey.size());
    scanner.scan(frame);
    std::vector<std::string> codes;
    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol) codes.push_back(symbol->get_data());
    return codes;
}

}  // namespace kestrin::testing
