#include "poster/promotion_poster.h"

#include <gd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "data/qr_code.h"

namespace kestrin::poster {
namespace {

constexpr const char* kFontConfigName = "Noto Sans CJK SC:style=Regular";
constexpr const char* kFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

constexpr int kMargin = 24;
constexpr int kPictureSide = kPosterWidth;  // the goods picture fills the top, square
constexpr int kQrSide = 220;                // the code with its quiet zone

using Image = std::unique_ptr<gdImage, void (*)(gdImagePtr)>;

Image Adopt(gdImagePtr image) { return Image(image, gdImageDestroy); }

// The goods picture in whichever format the shop uploaded it.
Image LoadPicture(const std::string& bytes) {
    if (bytes.empty()) return Adopt(nullptr);
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 64u << 20));
    void* data = const_cast<char*>(bytes.data());
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8) return Adopt(gdImageCreateFromJpegPtr(size, data));
    if (bytes.size() >= 8 && head[0] == 0x89 && head[1] == 'P') return Adopt(gdImageCreateFromPngPtr(size, data));
    if (bytes.size() >= 6 && head[0] == 'G' && head[1] == 'I') return Adopt(gdImageCreateFromGifPtr(size, data));
    if (bytes.size() >= 12 && std::string_view(bytes.data() + 8, 4) == "WEBP")
        return Adopt(gdImageCreateFromWebpPtr(size, data));
    return Adopt(nullptr);
}

// The picture scaled to cover the square, its middle kept.
void DrawPicture(gdImagePtr poster, gdImagePtr picture) {
    const int w = gdImageSX(picture), h = gdImageSY(picture);
    const int side = std::min(w, h);
    gdImageCopyResampled(poster, picture, 0, 0, (w - side) / 2, (h - side) / 2, kPictureSide, kPictureSide, side,
                         side);
}

// The code's modules as squares of `scale` pixels, its quiet zone included,
// on white from (left, top).
void DrawQr(gdImagePtr image, const QrCode& qr, int left, int top, int scale) {
    const int white = gdImageColorAllocate(image, 255, 255, 255);
    const int black = gdImageColorAllocate(image, 0, 0, 0);
    const int side = (qr.width + 2 * kQrQuietModules) * scale;
    gdImageFilledRectangle(image, left, top, left + side - 1, top + side - 1, white);
    for (int y = 0; y < qr.width; ++y) {
        for (int x = 0; x < qr.width; ++x) {
            if (!qr.Dark(x, y)) continue;
            const int l = left + (x + kQrQuietModules) * scale;
            const int t = top + (y + kQrQuietModules) * scale;
            gdImageFilledRectangle(image, l, t, l + scale - 1, t + scale - 1, black);
        }
    }
}

Result<std::string> PngBytes(gdImagePtr image) {
    int size = 0;
    std::unique_ptr<void, void (*)(void*)> png(gdImagePngPtrEx(image, &size, 6), gdFree);
    if (!png || size <= 0) return {Outcome::Failure(FailureKind::NotSaved, "the picture could not be written"), {}};
    return {Outcome::Success(), std::string(static_cast<const char*>(png.get()), static_cast<std::size_t>(size))};
}

// The UTF-8 characters of text, each as its bytes.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

struct Pen {
    const char* font;
    std::string error;

    // The width text takes at size points; -1 when the font cannot be used.
    int Width(double size, const std::string& text) {
        int box[8];
        char* failed = gdImageStringFT(nullptr, box, 0, const_cast<char*>(font), size, 0, 0, 0,
                                       const_cast<char*>(text.c_str()));
        if (failed != nullptr) {
            error = failed;
            return -1;
        }
        return box[2] - box[0];
    }
    bool Write(gdImagePtr image, int color, double size, int x, int baseline, const std::string& text) {
        int box[8];
        char* failed = gdImageStringFT(image, box, color, const_cast<char*>(font), size, 0, x, baseline,
                                       const_cast<char*>(text.c_str()));
        if (failed != nullptr) error = failed;
        return failed == nullptr;
    }
};

// text broken into at most maxLines lines of maxWidth; the last ends in "…"
// when the text goes on.
std::vector<std::string> Wrap(Pen& pen, double size, const std::string& text, int maxWidth, std::size_t maxLines) {
    std::vector<std::string> lines;
    std::string line;
    const std::vector<std::string> chars = Characters(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string wider = line + chars[i];
        const int width = pen.Width(size, wider);
        if (width < 0) return {};
        if (width <= maxWidth || line.empty()) {
            line = wider;
            continue;
        }
        if (lines.size() + 1 == maxLines) {
            while (!line.empty() && pen.Width(size, line + "…") > maxWidth) {
                line.pop_back();
                while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
                if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
            }
            lines.push_back(line + "…");
            return lines;
        }
        lines.push_back(line);
        line = chars[i];
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool HasCoupon(const std::string& coupon) {
    if (coupon.empty()) return false;
    for (char c : coupon) {
        if (c >= '1' && c <= '9') return true;
        if (c != '0' && c != '.') break;
    }
    return false;
}

}  // namespace

const char* PosterFont() {
    static const char* font = gdFTUseFontConfig(1) != 0 ? kFontConfigName : kFontFile;
    return font;
}

Result<std::string> DrawPromotionPoster(const PosterContent& content) {
    const std::optional<QrCode> qr = EncodeQrCode(content.link);
    if (!qr || content.link.empty())
        return {Outcome::Failure(FailureKind::BadReply, "链接无法做成二维码：" + content.link), {}};

    Image poster = Adopt(gdImageCreateTrueColor(kPosterWidth, kPosterHeight));
    if (!poster) return {Outcome::Failure(FailureKind::NotSaved, "no memory for the picture"), {}};
    gdImagePtr p = poster.get();
    const int white = gdImageColorAllocate(p, 255, 255, 255);
    const int text = gdImageColorAllocate(p, 34, 34, 34);
    const int red = gdImageColorAllocate(p, 224, 46, 36);
    const int grey = gdImageColorAllocate(p, 128, 128, 128);
    const int panel = gdImageColorAllocate(p, 240, 240, 240);
    gdImageFilledRectangle(p, 0, 0, kPosterWidth - 1, kPosterHeight - 1, white);

    if (Image picture = LoadPicture(content.goodsPicture))
        DrawPicture(p, picture.get());
    else
        gdImageFilledRectangle(p, 0, 0, kPictureSide - 1, kPictureSide - 1, panel);

    // The QR code, bottom right, on white with its quiet zone.
    const int modules = qr->width + 2 * kQrQuietModules;
    const int scale = std::max(2, kQrSide / modules);
    const int side = modules * scale;
    const int qrLeft = kPosterWidth - kMargin - side + kQrQuietModules * scale / 2;
    const int qrTop = kPictureSide + (kPosterHeight - kPictureSide - side) / 2;
    DrawQr(p, *qr, qrLeft, qrTop, scale);

    // The words, left of the code.
    Pen pen{PosterFont(), {}};
    const int textWidth = qrLeft - 2 * kMargin;
    int baseline = kPictureSide + kMargin + 26;
    for (const std::string& line : Wrap(pen, 19, content.goodsName, textWidth, 2)) {
        if (!pen.Write(p, text, 19, kMargin, baseline, line)) break;
        baseline += 36;
    }
    baseline += 24;
    if (!content.price.empty()) {
        pen.Write(p, red, 17, kMargin, baseline, "券后价");
        std::string yuan = content.price;
        if (yuan.size() > 3 && yuan.ends_with("元")) yuan.resize(yuan.size() - 3);
        pen.Write(p, red, 30, kMargin + 80, baseline + 4, "¥" + yuan);
        baseline += 52;
    }
    if (HasCoupon(content.coupon)) {
        pen.Write(p, red, 17, kMargin, baseline, "优惠券 " + content.coupon);
        baseline += 40;
    }
    pen.Write(p, grey, 14, kMargin, kPosterHeight - kMargin, "长按识别二维码 领券购买");
    if (!pen.error.empty())
        return {Outcome::Failure(FailureKind::NotConfigured, std::string("no font for the picture's text (") +
                                                                     pen.font + "): " + pen.error),
                {}};

    return PngBytes(p);
}

Result<std::string> DrawQrPicture(std::string_view text, int modulePixels) {
    const std::optional<QrCode> qr = EncodeQrCode(text);
    if (!qr || text.empty())
        return {Outcome::Failure(FailureKind::BadReply, "无法做成二维码：" + std::string(text)), {}};
    const int scale = std::max(1, modulePixels);
    const int side = (qr->width + 2 * kQrQuietModules) * scale;
    Image picture = Adopt(gdImageCreateTrueColor(side, side));
    if (!picture) return {Outcome::Failure(FailureKind::NotSaved, "no memory for the picture"), {}};
    DrawQr(picture.get(), *qr, 0, 0, scale);
    return PngBytes(picture.get());
}

}  // namespace kestrin::poster
