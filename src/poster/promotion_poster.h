#pragma once
#include <string>
#include <string_view>

#include "data/outcome.h"

namespace kestrin::poster {

// What the promotion picture shows: the goods picture on top, its name, the
// price after the coupon and the coupon below it, and the QR code of the
// promotion link beside them.
struct PosterContent {
    std::string goodsPicture;  // JPEG, PNG, GIF or WebP bytes; "" or unreadable: a plain panel in its place
    std::string goodsName;
    std::string price;         // as the goods list shows it, "9.9元"
    std::string coupon;        // "3元"; "" or "0元": no coupon line
    std::string link;          // what the QR code holds
};

// The picture's width and height in pixels.
inline constexpr int kPosterWidth = 600;
inline constexpr int kPosterHeight = 880;

// The picture as PNG bytes. A link that does not fit a QR code, or no CJK
// font to write the text with, is NotConfigured / BadReply with the reason.
Result<std::string> DrawPromotionPoster(const PosterContent& content);

// A QR code of text alone, as PNG bytes: dark modules of modulePixels
// pixels on white, with the quiet zone a scanner needs. BadReply when the
// text does not fit a QR code.
Result<std::string> DrawQrPicture(std::string_view text, int modulePixels);

// The font the text is written in: a fontconfig name when libgd was built
// with fontconfig, else the file Debian's fonts-noto-cjk installs.
const char* PosterFont();

}  // namespace kestrin::poster
