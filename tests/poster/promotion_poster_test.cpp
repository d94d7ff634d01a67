// The drawn promotion picture: a PNG of the poster's size whose QR code,
// read back by zbar, is the promotion link, whatever goods picture it got;
// and the QR picture alone.
#include <gd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/link_source.h"
#include "data/clock.h"
#include "jinbao/router_source.h"
#include "net/http_engine.h"
#include "data/qr_code.h"
#include "poster/promotion_poster.h"
#include "support/qr_reader.h"

namespace kestrin::poster {
namespace {

using kestrin::testing::Image;
using kestrin::testing::ReadPng;
using kestrin::testing::ReadQrCodes;

// A goods picture of the given size and format, in one colour with a dark band.
std::string GoodsPicture(int w, int h, bool jpeg) {
    Image image(gdImageCreateTrueColor(w, h), gdImageDestroy);
    gdImageFilledRectangle(image.get(), 0, 0, w - 1, h - 1, gdImageColorAllocate(image.get(), 250, 180, 40));
    gdImageFilledRectangle(image.get(), 0, h / 3, w - 1, h / 2, gdImageColorAllocate(image.get(), 20, 20, 90));
    int size = 0;
    void* data = jpeg ? gdImageJpegPtr(image.get(), &size, 85) : gdImagePngPtr(image.get(), &size);
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
    gdFree(data);
    return bytes;
}

TEST(PromotionPoster, ItsQrCodeIsThePromotionLinkWhateverItsGoodsPicture) {
    const std::string longName(60, 'x');
    struct Case {
        const char* what;
        std::string picture;
        std::string name;
        std::string coupon;
        std::string link;
    };
    const std::vector<Case> cases{
            {"a wide JPEG", GoodsPicture(800, 450, true), "【百亿补贴】加厚抽纸 10包 家用实惠装", "3元",
             "https://mobile.yangkeduo.com/p/Ab3dE9xQ"},
            {"a tall PNG", GoodsPicture(300, 900, false), "抽纸" + longName, "0元",
             "https://mobile.kestrin.localhost:8443/goods.html?goods_id=21468307920&pid=8526789_60000001&cpsSign="
             "CC_0123456789abcdef&duoduo_type=2&launch_wx=1"},
            {"no picture", "", "", "", "https://p.pinduoduo.com/x"},
            {"bytes that are no picture", "GIF89a-not-really", "名", "5元", "https://p.pinduoduo.com/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<std::string> drawn = DrawPromotionPoster({c.picture, c.name, "9.9元", c.coupon, c.link});
        ASSERT_TRUE(drawn.Ok()) << drawn.outcome.Describe();
        ASSERT_GE(drawn.value.size(), 8u);
        EXPECT_EQ(drawn.value.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_LT(drawn.value.size(), 2u << 20);  // well under what a WeChat picture may be
        const Image image = ReadPng(drawn.value);
        ASSERT_TRUE(image);
        EXPECT_EQ(gdImageSX(image.get()), kPosterWidth);
        EXPECT_EQ(gdImageSY(image.get()), kPosterHeight);
        EXPECT_EQ(ReadQrCodes(image.get()), std::vector<std::string>{c.link});
    }
}

TEST(PromotionPoster, TheGoodsPictureAndTheWordsAreDrawn) {
    const Result<std::string> plain = DrawPromotionPoster({"", "", "", "", "https://p.pinduoduo.com/z"});
    const Result<std::string> full =
            DrawPromotionPoster({GoodsPicture(400, 400, true), "加厚抽纸", "9.9元", "3元", "https://p.pinduoduo.com/z"});
    ASSERT_TRUE(plain.Ok() && full.Ok());
    const Image a = ReadPng(plain.value), b = ReadPng(full.value);
    ASSERT_TRUE(a && b);
    // The goods picture's orange fills the top; the words darken pixels below it.
    const int top = gdImageGetTrueColorPixel(b.get(), 10, 10);
    EXPECT_EQ(gdTrueColorGetRed(top) > 200 && gdTrueColorGetBlue(top) < 100, true);
    auto darkBelow = [](gdImagePtr image) {
        int dark = 0;
        for (int y = kPosterWidth; y < kPosterHeight - 60; ++y)
            for (int x = 0; x < 300; ++x) {
                const int c = gdImageGetTrueColorPixel(image, x, y);
                if (gdTrueColorGetRed(c) + gdTrueColorGetGreen(c) + gdTrueColorGetBlue(c) < 450) ++dark;
            }
        return dark;
    };
    EXPECT_EQ(darkBelow(a.get()), 0);
    EXPECT_GT(darkBelow(b.get()), 500);
}

TEST(PromotionPoster, NoLinkNoPicture) {
    for (const std::string& link : {std::string(), std::string(8000, 'a')}) {
        const Result<std::string> drawn = DrawPromotionPoster({"", "名", "9.9元", "3元", link});
        EXPECT_FALSE(drawn.Ok());
        EXPECT_TRUE(drawn.value.empty());
    }
}

// The QR code alone (the owner's bind code): square, the modules at the size
// asked with the quiet zone, and it reads back as the text; no text, no picture.
TEST(QrPicture, ReadsBackAsItsTextAtTheModuleSizeAsked) {
    const std::string url = "https://ilink.kestrin.localhost:8443/q/0123456789abcdef0123456789abcdef";
    const Result<std::string> drawn = DrawQrPicture(url, 5);
    ASSERT_TRUE(drawn.Ok()) << drawn.outcome.errorText;
    Image image = ReadPng(drawn.value);
    ASSERT_TRUE(image);
    const std::optional<QrCode> code = EncodeQrCode(url);
    ASSERT_TRUE(code);
    EXPECT_EQ(gdImageSX(image.get()), (code->width + 2 * kQrQuietModules) * 5);
    EXPECT_EQ(gdImageSY(image.get()), gdImageSX(image.get()));
    EXPECT_EQ(ReadQrCodes(image.get()), std::vector<std::string>{url});
    for (const std::string& text : {std::string(), std::string(8000, 'a')}) EXPECT_FALSE(DrawQrPicture(text, 5).Ok());
}

// A router source that must not be asked: the row says everything.
class NoRouters final : public jinbao::RouterSource {
public:
    jinbao::RouterClient Router(std::stop_token) const override {
        ADD_FAILURE() << "the router was asked";
        return jinbao::RouterClient([](const std::string&) { return jinbao::RouterTransport("{}"); }, {}, clock_);
    }
    std::string AccessToken() const override { return ""; }

private:
    SystemClock clock_;
};

TEST(PromotionPoster, ThePostingPortDrawsTheRowsGoodsWithItsLink) {
    const net::HttpEngine engine;
    const NoRouters routers;
    app::RouterLinkSource links(engine, routers, "jinbao.invalid", app::PictureSource::Drawn);
    const posting::PictureGoods goods{"21468307920", "原木抽纸 30包整箱 家用", "20.9元", "5元",
                                      "http://127.0.0.1:9/goods.png",  // nothing listens: a plain panel
                                      "https://mobile.example/p/Ab3dE9xQ"};
    const Result<posting::PromotionPicture> picture = links.PromotionImage("8526789_60000001", goods, {});
    ASSERT_TRUE(picture.Ok()) << picture.outcome.Describe();
    EXPECT_TRUE(picture.value.url.empty());
    const Image image = ReadPng(picture.value.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(ReadQrCodes(image.get()), std::vector<std::string>{goods.link});
}

}  // namespace
}  // namespace kestrin::poster
