// The collection page against the simulated Jinbao site: pages, units,
// category and keyword, the detail, and sorting.
#include <gtest/gtest.h>

#include "jinbao/jinbao_web.h"
#include "jinbao/jinbao_site.h"
#include "posting/collection.h"
#include "state/action_table.h"
#include "posting_sim.h"

namespace kestrin::posting::testing {
namespace {

using nlohmann::json;

// The feature itself over the App's engine (logged into the simulated site)
// and window, its clicks run from a table of its own.
class CollectionTest : public PostingSimTest {
protected:
    void SetUp() override {
        PostingSimTest::SetUp();
        if (HasFatalFailure()) return;
        site_ = std::make_unique<jinbao::JinbaoWebSite>(App().Engine(), App().Config().Get("JinbaoWebHost"));
        collection_ = std::make_unique<Collection>(State(), App().Engine(), *site_,
                                                   CollectionSettings{App().Config().Get("GoodsPageUrl")});
        collection_->RegisterActions(actions_);
    }
    void TearDown() override {
        collection_.reset();
        PostingSimTest::TearDown();
    }
    // Runs a click and waits for its request to land.
    void ClickAndWait(const std::string& control) {
        ASSERT_TRUE(actions_.Run(control)) << control;
        collection_->WaitIdle();
    }
    state::ActionTable actions_;
    std::unique_ptr<jinbao::JinbaoWebSite> site_;
    std::unique_ptr<Collection> collection_;
    std::vector<json> GoodsListBodies(std::size_t since) const {
        std::vector<json> bodies;
        for (const json& entry : Requests(std::string(jinbao::kGoodsListPath), since))
            bodies.push_back(json::parse(entry.value("body", "null")));
        return bodies;
    }
};

TEST_F(CollectionTest, PagesStepWithoutLowerBoundAndEachFetchReplacesTheRows) {
    LoginToJinbao();
    const std::size_t since = JournalMark();

    ClickAndWait("nextPageButton");  // before any search: page 1
    EXPECT_EQ(State().collectedGoodsList.Count(), 36u);
    ClickAndWait("searchButton");
    EXPECT_EQ(State().collectedGoodsList.Count(), 36u);  // replaced, not added to
    ClickAndWait("prevPageButton");
    EXPECT_EQ(State().collectedGoodsList.Count(), 0u);
    ClickAndWait("prevPageButton");

    // The page last asked for is -1: the next one after it is 0.
    ClickAndWait("nextPageButton");
    std::vector<std::int64_t> pages;
    for (const json& body : GoodsListBodies(since)) pages.push_back(body.at("pageNumber").get<std::int64_t>());
    EXPECT_EQ(pages, (std::vector<std::int64_t>{1, 1, 0, -1, 0}));
}

TEST_F(CollectionTest, CategoryAndKeywordAreSentOnlyWhenGiven) {
    LoginToJinbao();
    struct Case {
        int categoryIndex;  // -1: "全部"
        std::string keyword;
        std::string body;
    };
    const Case cases[] = {
        {-1, "杯", R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"keyword":"杯","sortType":0})"},
        {1, "", R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"categoryId":13,"sortType":0})"},
        {0, "", R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"sortType":0})"},  // 精选
        {15, "a\"b", R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"categoryId":2048,"keyword":"a\"b","sortType":0})"},
    };
    for (const Case& c : cases) {
        State().categoryCombo.Select(c.categoryIndex);
        State().keywordEdit.SetText(c.keyword);
        const std::size_t since = JournalMark();
        ClickAndWait("searchButton");
        const auto sent = Requests(std::string(jinbao::kGoodsListPath), since);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].value("body", ""), c.body);
    }
}

TEST_F(CollectionTest, BothListsShowYuanFromTheirOwnUnitsAndTheHotListDropsGoodsWithoutCoupon) {
    Configure({{"jinbao",
                {{"goods",
                  {SimGoods(101, "保温杯", 12900, 3000, 300, 10, true), SimGoods(102, "无券杯", 8000, 0, 200, 5, true),
                   SimGoods(103, "水杯", 6000, 5000, 155, 1234, true), SimGoods(104, "冷门杯", 3000, 1000, 100, 0)}}}}});
    LoginToJinbao();

    ClickAndWait("searchButton");
    ASSERT_EQ(State().collectedGoodsList.Count(), 4u);
    const auto first = State().collectedGoodsList.RowAt(0)->columns;
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 7),
              (std::vector<std::string>{"保温杯", "9.9元", "30%", "3元", "10单", "500张", "101"}));
    EXPECT_NE(first[7].find("/goods/101.png"), std::string::npos);
    EXPECT_EQ(State().collectedGoodsList.RowAt(2)->columns[2], "15.5%");

    ClickAndWait("hotListButton");
    EXPECT_EQ(Column(State().collectedGoodsList, 0), (std::vector<std::string>{"保温杯", "水杯"}));
    const auto hot = State().collectedGoodsList.RowAt(0)->columns;
    EXPECT_EQ(std::vector<std::string>(hot.begin(), hot.begin() + 4),
              (std::vector<std::string>{"保温杯", "9.9元", "30%", "3元"}));
    EXPECT_EQ(State().collectedGoodsList.RowAt(1)->columns[3], "5元");
    // The hot list leaves the page alone: the search's page 1 is followed by 2.
    const std::size_t since = JournalMark();
    ClickAndWait("nextPageButton");
    const auto next = GoodsListBodies(since);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].at("pageNumber"), 2);
}

TEST_F(CollectionTest, RefusedRequestLeavesTheListEmpty) {
    State().collectedGoodsList.AddRow({"旧商品"});
    ClickAndWait("searchButton");  // not logged in: the site refuses
    EXPECT_EQ(State().collectedGoodsList.Count(), 0u);
}

TEST_F(CollectionTest, CurrentRowShowsPictureAndDescription) {
    LoginToJinbao();
    ClickAndWait("searchButton");
    const state::ListRow row = *State().collectedGoodsList.RowAt(3);
    State().collectedGoodsList.SetCurrentRow(row.id);
    ClickAndWait("collectedGoodsList.currentRowChanged");

    EXPECT_EQ(State().goodsPicture.Bytes().substr(0, 4), "\x89PNG");
    EXPECT_EQ(State().goodsInfoEdit.Text(), "标题：" + row.columns[0] + "\r\n商品地址：" +
                                                App().Config().Get("GoodsPageUrl") + row.columns[6]);

    // A picture that cannot be fetched leaves the box empty; the text is still written.
    const auto broken = State().collectedGoodsList.AddRow({"坏图", "1元", "1%", "0元", "1单", "1张", "9", Sim().Url(
        "img.kestrin.localhost", "/goods/0.png")});
    State().collectedGoodsList.SetCurrentRow(broken);
    ClickAndWait("collectedGoodsList.currentRowChanged");
    EXPECT_EQ(State().goodsPicture.Bytes(), "");
    EXPECT_EQ(State().goodsInfoEdit.Text().substr(0, std::string("标题：坏图").size()), "标题：坏图");
}

TEST_F(CollectionTest, HeaderClickSortsByLeadingNumberLargestFirstAndKeepsTiesInOrder) {
    state::ListField& list = State().collectedGoodsList;
    list.ReplaceRows({{"甲", "5元", "30%", "", "99单"},
                      {"乙", "9.9元", "20%", "", "1万+单"},
                      {"丙", "5元", "30%", "", "123单"},
                      {"丁", "9.9元", "5%", "", "abc"},
                      {"戊", "12元", "30%", "", "7单"}});
    auto sortBy = [&](int column) {
        EXPECT_TRUE(actions_.RunIndexed("collectedGoodsList.headerClicked", column));
        return Column(list, 0);
    };
    EXPECT_EQ(sortBy(0), (std::vector<std::string>{"甲", "乙", "丙", "丁", "戊"}));  // no numbers: unchanged
    EXPECT_EQ(sortBy(1), (std::vector<std::string>{"戊", "乙", "丁", "甲", "丙"}));
    EXPECT_EQ(sortBy(1), (std::vector<std::string>{"戊", "乙", "丁", "甲", "丙"}));  // one direction only
    EXPECT_EQ(sortBy(2), (std::vector<std::string>{"戊", "甲", "丙", "乙", "丁"}));
    EXPECT_EQ(sortBy(4), (std::vector<std::string>{"丙", "甲", "戊", "乙", "丁"}));
}

}  // namespace
}  // namespace kestrin::posting::testing
