// Guide replies against kestrin-sim: templates, red packets, positions, links
// and the CMS footer, checked in the reply and on the wire.
#include <thread>

#include "bot/mall_sign_store.h"
#include "bot/position_lookup.h"
#include "bot/shopping_guide.h"
#include "bot_sim_fixture.h"
#include "jinbao/position_files.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

constexpr const char* kAllPlaceholders = "{商品名称}|{原价}|{券价格}|{券后价格}|{红包}|{商品链接}|{随机表情}";

json Goods(long long id, const std::string& name, long long price, long long coupon, long long rate) {
    return {{"goodsId", id},         {"goodsName", name},          {"minGroupPrice", price},
            {"couponDiscount", coupon}, {"promotionRate", rate},    {"soldQuantity", 10},
            {"couponRemainQuantity", 5}, {"categoryId", 1},         {"goodsImageUrl", "https://img.test/" + std::to_string(id) + ".png"}};
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

class ShoppingGuideTest : public BotSimTest {
protected:
    void SetUp() override {
        BotSimTest::SetUp();
        if (HasFatalFailure()) return;
        if (Source() == jinbao::JinbaoSource::Web) LogInToJinbao();
        Configure({{"jinbao",
                    {{"goods", json::array({Goods(9001, "保温杯甲", 9900, 3000, 200),
                                            Goods(9002, "无券毛巾", 100000, 0, 1000),
                                            Goods(9003, "带{商品链接}的名字", 9900, 0, 200)})}}}});
        window_.guideCouponTemplateEdit.SetText(std::string("券:") + kAllPlaceholders);
        window_.guideNoCouponTemplateEdit.SetText(std::string("无券:") + kAllPlaceholders);
        window_.rebateRatioEdit.SetText("20");
        window_.maxRebateEdit.SetText("20");
        shortLinks_ = std::make_unique<services::ShortLinkClient>(*engine_, services::ShortLinkSettings::From(config_));
        guide_ = std::make_unique<ShoppingGuide>(*clients_, clients_->Site(), *shortLinks_, window_, ui_,
                                                 [] { return std::string(kSimPidPrefix); }, signs_,
                                                 MallLinkSettings::From(config_), Log());
    }

    std::string LinkPrefix(const char* kind) const {
        return sim_->Url("mobile.kestrin.localhost", std::string("/") + kind + "/");
    }
    // The reply of the cup 9001 in the fixture's template: its picture, name,
    // price, coupon, price after the coupon and, wechatLinkCheck being on by
    // default, the we-app link.
    void ExpectTheCupGuided(const GuideReply& reply) const {
        EXPECT_EQ(reply.pictureUrl, "https://img.test/9001.png");
        const auto fields = Fields(reply.text);
        ASSERT_EQ(fields.size(), 7u) << reply.text;
        EXPECT_EQ(fields[0], "券:保温杯甲");
        EXPECT_EQ(fields[1], "9.9");
        EXPECT_EQ(fields[2], "3");
        EXPECT_EQ(fields[3], "6.9");
        EXPECT_EQ(fields[5].rfind(LinkPrefix("w"), 0), 0u) << fields[5];
    }

    MallSignStore signs_{dataDir_ / "sc.ini"};
    std::unique_ptr<services::ShortLinkClient> shortLinks_;
    std::unique_ptr<ShoppingGuide> guide_;
};

TEST_F(ShoppingGuideTest, BothOperationsFillTheTemplateWithTheirOwnRedPacketBase) {
    const std::size_t mark = JournalMark();
    const GuideReply byId = guide_->GuideByGoodsId("9001", "", {});
    const GuideReply byKeyword = guide_->GuideByKeyword("保温杯甲", "默认", {});

    for (const GuideReply* reply : {&byId, &byKeyword}) {
        ASSERT_NO_FATAL_FAILURE(ExpectTheCupGuided(*reply));
        EXPECT_EQ(Fields(reply->text)[6], "{随机表情}");
    }
    EXPECT_EQ(Fields(byId.text)[4], "0.276");
    EXPECT_EQ(Fields(byKeyword.text)[4], "0.396");

    // Both searches send their keyword; the links are asked for the chosen position.
    const auto searches = Requests("/network/api/common/goodsList", mark);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0]["body"], R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"keyword":"9001","sortType":0})");
    const auto links = Requests("type=pdd.ddk.oauth.goods.prom.url.generate", mark);
    ASSERT_EQ(links.size(), 2u);
    for (const auto& link : links)
        EXPECT_NE(link["path"].get<std::string>().find("p_id=8526789_60000001&"), std::string::npos) << link["path"];
    EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ShoppingGuideTest, NoCouponTemplateCapAndShortLinkWithoutWechat) {
    window_.wechatLinkCheck.SetChecked(false);
    struct Case {
        const char* ratio;
        const char* cap;
        const char* redPacket;
    };
    // 100 yuan at 100 % commission: the red packet is the ratio in yuan.
    for (const Case& c : {Case{"25", "20.00", "20.00"}, Case{"20", "20", "20"}, Case{"20.00000001", "20", "20.00000001"},
                          Case{"30", "不限", "不限"}}) {
        window_.rebateRatioEdit.SetText(c.ratio);
        window_.maxRebateEdit.SetText(c.cap);
        const auto fields = Fields(guide_->GuideByKeyword("无券毛巾", "", {}).text);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], "无券:无券毛巾");
        EXPECT_EQ(fields[4], c.redPacket) << c.ratio << " / " << c.cap;
        EXPECT_EQ(fields[5].rfind(LinkPrefix("p"), 0), 0u) << fields[5];
    }
}

TEST_F(ShoppingGuideTest, AValueHoldingAPlaceholderStaysAsItIs) {
    const auto fields = Fields(guide_->GuideByGoodsId("9003", "", {}).text);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "无券:带{商品链接}的名字");
}

TEST_F(ShoppingGuideTest, NothingFoundAndFailedSearches) {
    window_.guideNothingTemplateEdit.SetText("没有找到");
    const GuideReply none = guide_->GuideByGoodsId("123", "", {});
    EXPECT_EQ(none.text, "没有找到");
    EXPECT_EQ(none.pictureUrl, "");
    EXPECT_EQ(guide_->GuideByKeyword("不存在的东西", "", {}).text, kNoGoodsText);

    // An empty keyword is still sent.
    const std::size_t mark = JournalMark();
    guide_->GuideByKeyword("", "", {});
    const auto searches = Requests("/network/api/common/goodsList", mark);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0]["body"].get<std::string>().find(R"("keyword":"")"), std::string::npos);

    // Without the site's login both texts are empty and the log says why.
    Configure({{"jinbao", {{"logoutAll", true}}}});
    const GuideReply failed = guide_->GuideByKeyword("保温杯甲", "", {});
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ(failed.pictureUrl, "");
    ASSERT_FALSE(Problems().empty());
    EXPECT_NE(Problems().back().find("40001"), std::string::npos) << Problems().back();
}

TEST_F(ShoppingGuideTest, AnUnknownPositionShowsTheBoxAndSendsAnEmptyNumber) {
    guide_->GuideByGoodsId("9001", "群推广位2", {});
    EXPECT_TRUE(ui_.Messages().empty());

    const std::size_t mark = JournalMark();
    const GuideReply byId = guide_->GuideByGoodsId("9001", "没有这个推广位", {});
    const GuideReply byKeyword = guide_->GuideByKeyword("保温杯甲", "没有这个推广位", {});
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, kPositionProblemText);
    EXPECT_EQ(messages[0].caption, "信息：");

    const auto links = Requests("type=pdd.ddk.oauth.goods.prom.url.generate", mark);
    ASSERT_EQ(links.size(), 2u);
    for (const auto& link : links)
        EXPECT_NE(link["path"].get<std::string>().find("p_id=8526789_&"), std::string::npos) << link["path"];
    // No link: the goods-id reply keeps an empty one, the keyword reply says so.
    EXPECT_EQ(Fields(byId.text)[5], "");
    EXPECT_EQ(byKeyword.text, kNoLinkText);
    EXPECT_EQ(byKeyword.pictureUrl, "https://img.test/9001.png");
    ASSERT_FALSE(Problems().empty());
    EXPECT_NE(Problems().back().find("推广链接"), std::string::npos);

    // No chosen item counts as no position too.
    window_.pidCombo.Select(-1);
    guide_->GuideByGoodsId("9001", "默认", {});
    EXPECT_EQ(ui_.Messages().size(), 3u);
}

TEST_F(ShoppingGuideTest, TheMallFooterSignIsFetchedOncePerPositionAndKept) {
    window_.guideCmsLinkCheck.SetChecked(true);
    window_.guideFooterTemplateEdit.SetText("更多{关键词}:{链接}");
    const std::size_t mark = JournalMark();
    std::vector<std::string> texts(4);
    {
        std::vector<std::jthread> chats;
        for (std::size_t i = 0; i < texts.size(); ++i)
            chats.emplace_back([&, i] { texts[i] = guide_->GuideByKeyword("保温杯甲", "", {}).text; });
    }
    texts.push_back(guide_->GuideByKeyword("保温杯甲", "", {}).text);

    EXPECT_EQ(Requests("type=pdd.ddk.oauth.cms.prom.url.generate", mark).size(), 1u);
    const std::string sign = jinbao::ReadMallSign(dataDir_ / "sc.ini", 60000001);
    EXPECT_EQ(sign.rfind("8526789_60000001_", 0), 0u) << sign;

    for (const std::string& text : texts) {
        EXPECT_NE(text.find("\r\n更多保温杯甲:http://short.kestrin.localhost"), std::string::npos) << text;
    }
    // The short link was asked for the mall page of this position and keyword.
    const auto shortens = Requests("/short_url/shorten.json", mark);
    ASSERT_EQ(shortens.size(), 5u);
    const std::string target = shortens[0]["path"];
    EXPECT_NE(target.find("source=3271760578&url_long="), std::string::npos) << target;
    EXPECT_NE(target.find("cpsSign%3D" + sign), std::string::npos) << target;
    EXPECT_NE(target.find("search_key%3D%25E4%25BF%259D"), std::string::npos) << target;

    // Another position gets its own sign.
    guide_->GuideByKeyword("保温杯甲", "群推广位2", {});
    EXPECT_EQ(Requests("type=pdd.ddk.oauth.cms.prom.url.generate", mark).size(), 2u);
    EXPECT_FALSE(jinbao::ReadMallSign(dataDir_ / "sc.ini", 60000002).empty());
}

TEST_F(ShoppingGuideTest, AFailedSignIsStoredEmptyAndAskedForAgain) {
    window_.guideCmsLinkCheck.SetChecked(true);
    window_.guideFooterTemplateEdit.SetText("更多{关键词}:{链接}");
    Configure({{"openPlatform", {{"forcedErrors", {{{"type", "pdd.ddk.oauth.cms.prom.url.generate"}, {"code", 50000}, {"subMsg", "系统繁忙"}}}}}}});
    const std::size_t mark = JournalMark();
    const std::string first = guide_->GuideByKeyword("保温杯甲", "", {}).text;
    EXPECT_NE(first.find("\r\n更多保温杯甲:"), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - std::string(":").size()), ":") << first;
    EXPECT_TRUE(Requests("/short_url/", mark).empty());
    guide_->GuideByKeyword("保温杯甲", "", {});
    EXPECT_EQ(Requests("type=pdd.ddk.oauth.cms.prom.url.generate", mark).size(), 2u);
    bool logged = false;
    for (const auto& line : Problems()) logged = logged || line.find("系统繁忙") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The same goods through the open platform, with no web login at all.
class OpenPlatformGuideTest : public ShoppingGuideTest {
protected:
    jinbao::JinbaoSource Source() const override { return jinbao::JinbaoSource::OpenApi; }
};

TEST_F(OpenPlatformGuideTest, AKeywordAndASharedGoodsLinkAreAnsweredFromTheGoodsSearch) {
    const std::size_t mark = JournalMark();
    const GuideReply byKeyword = guide_->GuideByKeyword("保温杯甲", "默认", {});
    // A shared goods page address: the bot hands the guide the goods id it holds.
    const GuideReply byLink = guide_->GuideByGoodsId("9001", "", {});

    // Price, coupon and price after it in yuan from the platform's fen.
    for (const GuideReply* reply : {&byKeyword, &byLink}) ASSERT_NO_FATAL_FAILURE(ExpectTheCupGuided(*reply));
    // The red packet from the platform's promotion_rate, as from the site's.
    EXPECT_EQ(Fields(byLink.text)[4], "0.276");
    EXPECT_EQ(Fields(byKeyword.text)[4], "0.396");

    // One search each, and the link by the sign that search gave: no second search.
    EXPECT_EQ(Requests("type=pdd.ddk.oauth.goods.search", mark).size(), 2u);
    const auto links = Requests("type=pdd.ddk.oauth.goods.prom.url.generate", mark);
    ASSERT_EQ(links.size(), 2u);
    for (const auto& link : links)
        EXPECT_NE(link["path"].get<std::string>().find("goods_sign_list="), std::string::npos) << link["path"];
    EXPECT_TRUE(Requests("/network/api/", mark).empty());
    EXPECT_TRUE(ui_.Messages().empty());
}

}  // namespace
}  // namespace kestrin::bot::testing
