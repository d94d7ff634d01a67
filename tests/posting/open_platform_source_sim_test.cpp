// The App with JinbaoSource=openapi (the default) against kestrin-sim and no
// Jinbao web login at all: collection, the hot list and posting their rows,
// the guide's replies, the agents' query and the statistics, all through the
// open platform; the journal shows no request to the web site's host.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/app.h"
#include "bot/bot_services.h"
#include "data/clock.h"
#include "data/numbers.h"
#include "jinbao/ac_ini.h"
#include "jinbao/jinbao_site.h"
#include "platform/secret_seal.h"
#include "jinbao/unix_seconds.h"
#include "posting/goods_row.h"
#include "posting/posting_compose.h"
#include "posting/posting_scheduler.h"
#include "posting/order_texts.h"
#include "posting_fakes.h"
#include "support/recording_user_interface.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace kestrin::posting::testing {
namespace {

using nlohmann::json;

constexpr const char* kToken = "open-source-token";

class OpenPlatformSourceTest : public kestrin::testing::SimSuiteTest {
protected:
    void SetUp() override {
        SimSuiteTest::SetUp();
        if (HasFatalFailure()) return;
        Configure({{"openPlatform", {{"accessTokens", {kToken}}, {"pidPrefix", "8526789"}, {"positionTotal", 2}}}});
        options_.dataDir = dir_.Path() / "data";
        options_.configFile = Sim().ConfigFile();
        options_.keyFile = dir_.Path() / "seal.key";
        options_.startSession = false;
        options_.postSender = &sender_;
        options_.postDownloader = &downloader_;
        start_ = JournalMark();
        // Authorized before the start, so the start lists the positions (and their prefix).
        std::filesystem::create_directories(*options_.dataDir);
        platform::SecretSeal seal(*options_.keyFile);
        ASSERT_TRUE(jinbao::WriteAcIni(*options_.dataDir / "ac.ini", seal, kToken, "refresh",
                                       jinbao::UnixSecondsText(std::chrono::system_clock::now())));
    }
    void TearDown() override { app_.reset(); }

    app::App& StartApp() {
        app_ = std::make_unique<app::App>(options_, clock_, ui_);
        app_->Start();
        app_->WaitForBackgroundWork();
        return *app_;
    }
    void Click(const std::string& control) {
        ASSERT_TRUE(app_->Actions().Run(control)) << control;
        app_->WaitForBackgroundWork();
    }
    // The router calls of one method since the mark.
    static std::size_t Calls(const std::string& method, std::size_t since) {
        std::size_t n = 0;
        for (const json& entry : Requests("type=" + method, since)) {
            const std::string path = entry.value("path", "");
            const std::size_t end = path.find("type=" + method) + 5 + method.size();
            if (end == path.size() || path[end] == '&') ++n;
        }
        return n;
    }
    // No request of the test reached the Jinbao web site's host.
    void ExpectNoWebSiteRequest() const {
        for (const json& entry : Sim().Journal(start_)) {
            EXPECT_EQ(entry.value("host", "").rfind("jinbao.", 0), std::string::npos)
                    << entry.value("host", "") << entry.value("path", "");
            EXPECT_EQ(entry.value("path", "").find("/network/api/"), std::string::npos) << entry.value("path", "");
        }
    }

    kestrin::testing::TempDir dir_;
    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
    CallLog log_;
    FakeSender sender_{log_};
    FakeDownloader downloader_{log_};
    app::AppOptions options_;
    std::unique_ptr<app::App> app_;
    std::size_t start_ = 0;
};

TEST_F(OpenPlatformSourceTest, CollectedAndHotRowsKeepTheirSignAndPostWithOneLinkRequestEach) {
    app::App& app = StartApp();
    state::WindowState& w = app.State();

    // Keyword and category: one goods.search each, its opt_id the category's number.
    std::size_t mark = JournalMark();
    w.keywordEdit.SetText("");
    w.categoryCombo.Select(1);  // categoryId 13
    Click("searchButton");
    ASSERT_GT(w.collectedGoodsList.Count(), 0u);
    const std::vector<json> searches = Requests("type=pdd.ddk.oauth.goods.search", mark);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].value("path", "").find("opt_id=13&"), std::string::npos) << searches[0].dump();
    for (const state::ListRow& row : w.collectedGoodsList.Rows()) {
        ASSERT_EQ(row.columns.size(), 10u);
        EXPECT_FALSE(row.columns[collected::kGoodsSign].empty());
        EXPECT_FALSE(row.columns[collected::kSearchId].empty());
        EXPECT_NE(row.columns[collected::kPriceAfterCoupon], "0元");
    }

    // The hot list: the recommend channel, rows with a coupon only, each with its sign.
    mark = JournalMark();
    Click("hotListButton");
    EXPECT_GE(Calls("pdd.ddk.oauth.goods.recommend.get", mark), 1u);
    EXPECT_EQ(Calls("pdd.ddk.oauth.goods.search", mark), 0u);
    const std::size_t hot = w.collectedGoodsList.Count();
    ASSERT_GT(hot, 0u);
    for (const state::ListRow& row : w.collectedGoodsList.Rows()) {
        EXPECT_FALSE(row.columns[collected::kGoodsSign].empty());
        EXPECT_NE(row.columns[collected::kCoupon], "0元");
    }

    // The whole page into the posting list and posted to one group: a link
    // request per row, by its sign, and no search to resolve one.
    Click("addPageToPostingMenuItem");
    ASSERT_EQ(w.postingGoodsList.Count(), hot);
    for (const state::ListRow& row : w.postingGoodsList.Rows())
        EXPECT_FALSE(row.columns.at(kGoodsSignColumn).empty());
    w.pidCombo.SetItems({{"群推广位1", 60000001}});
    w.pidCombo.Select(0);
    w.postingGroupList.AddRow({"群A", "@@groupA", "默认"});
    w.modeTextRadio.SetChecked(true);
    w.modeImageTextRadio.SetChecked(false);
    w.postCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.postNoCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.goodsIntervalEdit.SetText("0.01");
    w.groupIntervalEdit.SetText("0");
    mark = JournalMark();
    PostingScheduler& scheduler = app.Posting().Scheduler();
    scheduler.SetStopWhenNothingWaits(true);
    scheduler.Start();
    scheduler.WaitUntilIdle();
    scheduler.Abort();

    std::size_t texts = 0;
    for (const std::string& entry : log_.Lines()) texts += entry.rfind("text @@groupA ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(texts, hot) << w.logEdit.Text() << (ui_.Messages().empty() ? "" : ui_.Messages().back().text);
    EXPECT_EQ(Calls("pdd.ddk.oauth.goods.prom.url.generate", mark), hot);
    EXPECT_EQ(Calls("pdd.ddk.oauth.goods.search", mark), 0u);
    for (const json& entry : Requests("prom.url.generate", mark))
        EXPECT_NE(entry.dump().find("goods_sign_list"), std::string::npos);
    ExpectNoWebSiteRequest();
}

TEST_F(OpenPlatformSourceTest, TheAgentsQueryAndTheStatisticsCountEveryOrderOfThreeDaysOnTwoPositions) {
    const auto now = std::chrono::system_clock::now();
    const ChinaDate first = ChinaDateOf(now - std::chrono::hours(72));
    const std::int64_t midnight = ChinaDateToUnixSeconds(first);
    // 750 orders over three days, every other one on the second position;
    // one in five settled, the others grouped, and every fifteenth unpaid.
    json orders = json::array();
    std::int64_t onFirst = 0, paidFen = 0, groupedFen = 0, paid = 0, grouped = 0, firstValidFen = 0, firstValid = 0;
    for (int day = 0; day < 3; ++day)
        for (int i = 0; i < 250; ++i) {
            const std::int64_t at = midnight + day * 86401LL + i * 345LL;
            const int n = day * 250 + i;
            const bool second = n % 2 == 1;
            const int status = n % 15 == 0 ? -1 : n % 5 == 0 ? 5 : n % 7 == 3 ? 0 : 1;
            const std::int64_t fen = 50 + n % 7;
            orders.push_back({{"order_sn", std::to_string(n)},
                              {"p_id", second ? "8526789_60000002" : "8526789_60000001"},
                              {"order_status_desc", status == -1 ? "未支付" : status == 5 ? "已结算"
                                                                     : status == 0 ? "已支付" : "已成团"},
                              {"order_amount", 990}, {"promotion_amount", fen}, {"order_pay_time", at},
                              {"order_modify_at", at}, {"goods_id", 1}, {"goods_name", "杯"},
                              {"order_status", status}});
            if (status != -1) {
                ++paid;
                paidFen += fen;
            }
            if (status == 1 || status == 5) {
                ++grouped;
                groupedFen += fen;
            }
            if (!second) {
                ++onFirst;
                if (status != -1) {
                    ++firstValid;
                    firstValidFen += fen;
                }
            }
        }
    Configure({{"openPlatform", {{"orders", orders}}}});
    app::App& app = StartApp();
    state::WindowState& w = app.State();
    w.queryStartDateEdit.SetText(ChinaDateText(first));
    w.agentQueryStartDateEdit.SetText(ChinaDateText(first));
    w.queryEndDateEdit.SetText(ChinaDateText(ChinaDateOf(now)));
    w.agentPercentEdit.SetText("100");

    // The agents' query through the port the bot uses.
    const std::string reply =
            app.ChatBotTryFeatures().orders.QueryPositionOrders("8526789_60000001", std::stop_token());
    EXPECT_NE(reply.find("共为您的推广位找到：" + std::to_string(onFirst) + "笔订单\r\n其中有效订单：" +
                         std::to_string(firstValid) + "笔\r\n有效订单共计金额：" +
                         NumberToText(static_cast<double>(firstValidFen) / 100) + "元"),
              std::string::npos)
            << reply;

    Click("orderQueryButton");
    EXPECT_EQ(w.orderSummaryLabel.Text(),
              "点击数：开放平台不提供  支付笔数：" + std::to_string(paid) + "  成团笔数：" + std::to_string(grouped) +
                      "  支付订单的预估佣金收入：" + YuanTextOfFen(std::to_string(paidFen)) + "  " +
                      std::string(kGroupFeeLabel) + YuanTextOfFen(std::to_string(groupedFen)));
    EXPECT_TRUE(ui_.Messages().empty());
    ExpectNoWebSiteRequest();
}

}  // namespace
}  // namespace kestrin::posting::testing
