// The posting queue: adding from the collected goods, deleting, and the
// one-key filter at each threshold.
#include <gtest/gtest.h>

#include "app_rig.h"
#include "posting/posting_compose.h"
#include "posting_sim.h"

namespace kestrin::posting::testing {
namespace {

class PostingListTest : public OfflineAppTest {
protected:
    void Collect(const std::vector<std::string>& names) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& name : names)
            rows.push_back({name, "9.9元", "30%", "3元", "100单", "100张", "id-" + name, "pic-" + name});
        State().collectedGoodsList.ReplaceRows(rows);
    }
    std::vector<std::string> Queue() { return Column(State().postingGoodsList, kNameColumn); }
};

TEST_F(PostingListTest, AddPageGoesBeforeTheLastRow) {
    Collect({"A", "B", "C"});
    Click("addPageToPostingMenuItem");
    EXPECT_EQ(Queue(), (std::vector<std::string>{"B", "C", "A"}));
    Collect({"D", "E"});
    Click("addPageToPostingMenuItem");
    EXPECT_EQ(Queue(), (std::vector<std::string>{"B", "C", "D", "E", "A"}));

    const auto row = State().postingGoodsList.RowAt(0)->columns;
    EXPECT_EQ(row, (std::vector<std::string>{"B", "9.9元", "30%", "3元", "100单", "100张", "未发单", "id-B", "pic-B"}));
}

TEST_F(PostingListTest, AddSelectedQueuesTheCurrentGoodsEachTimeAndNothingWithoutOne) {
    Collect({"A", "B"});
    Click("addSelectedToPostingMenuItem");
    EXPECT_TRUE(Queue().empty());

    State().collectedGoodsList.SetCurrentRow(State().collectedGoodsList.RowAt(1)->id);
    Click("addSelectedToPostingMenuItem");
    Click("addSelectedToPostingMenuItem");
    EXPECT_EQ(Queue(), (std::vector<std::string>{"B", "B"}));
    EXPECT_EQ(Column(State().postingGoodsList, kStatusColumn), (std::vector<std::string>{"未发单", "未发单"}));
    EXPECT_NE(State().postingGoodsList.RowAt(0)->id, State().postingGoodsList.RowAt(1)->id);
}

TEST_F(PostingListTest, DeletesTheCurrentRowOrEveryRow) {
    Collect({"A", "B", "C"});
    Click("addPageToPostingMenuItem");
    Click("deleteSelectedGoodsMenuItem");  // no current row: nothing
    EXPECT_EQ(Queue().size(), 3u);
    State().postingGoodsList.SetCurrentRow(State().postingGoodsList.RowAt(1)->id);
    Click("deleteSelectedGoodsMenuItem");
    EXPECT_EQ(Queue(), (std::vector<std::string>{"B", "A"}));
    Click("deleteAllGoodsMenuItem");
    EXPECT_TRUE(Queue().empty());
}

// One checked filter at a time, over rows just below, at and above the threshold.
TEST_F(PostingListTest, EachFilterRemovesOnlyValuesBelowItsThreshold) {
    struct Case {
        state::CheckField* check;
        state::TextField* edit;
        std::string threshold;
        std::size_t column;
        std::vector<std::string> values;  // per row, in the order A, B, C, D
        std::vector<std::string> kept;
    };
    state::WindowState& s = State();
    const Case cases[] = {
        {&s.filterPromotionRateCheck, &s.minPromotionRateEdit, "20", kRateColumn,
         {"19.99%", "20%", "35%", "%"}, {"B", "C"}},
        {&s.filterPriceCheck, &s.minPriceAfterCouponEdit, "1", kPriceColumn,
         {"0.99元", "1元", "1.01元", "abc元"}, {"B", "C"}},
        {&s.filterSoldQuantityCheck, &s.minSoldQuantityEdit, "99", kSalesColumn,
         {"98单", "10万+单", "99单", "5单"}, {"C"}},  // 10万+ reads as 10
        {&s.filterCouponRemainCheck, &s.minCouponRemainEdit, "99", kCouponRemainColumn,
         {"98.9999张", "99张", "98.99999999张", "100张"}, {"B", "C", "D"}},  // within the tolerance
        // A threshold that is not a number counts as 0: nothing is below it.
        {&s.filterSoldQuantityCheck, &s.minSoldQuantityEdit, "abc", kSalesColumn,
         {"0单", "1单", "x单", "2单"}, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        s.postingGoodsList.Clear();
        const char* names[] = {"A", "B", "C", "D"};
        for (std::size_t i = 0; i < 4; ++i) {
            std::vector<std::string> row{names[i], "50元", "50%", "1元", "1000单", "1000张", "已发单", "1", "p"};
            row[c.column] = c.values[i];
            s.postingGoodsList.AddRow(row);
        }
        for (state::CheckField* check : {&s.filterPromotionRateCheck, &s.filterPriceCheck,
                                         &s.filterSoldQuantityCheck, &s.filterCouponRemainCheck})
            check->SetChecked(check == c.check);
        c.edit->SetText(c.threshold);
        Click("applyFiltersButton");
        EXPECT_EQ(Queue(), c.kept) << c.check->Name() << " at " << c.threshold;
    }
}

TEST_F(PostingListTest, FiltersCombineAndNoCheckedFilterRemovesNothing) {
    state::WindowState& s = State();
    s.postingGoodsList.AddRow({"A", "0.5元", "50%", "", "1000单", "1000张", "未发单"});
    s.postingGoodsList.AddRow({"B", "50元", "5%", "", "1000单", "1000张", "未发单"});
    s.postingGoodsList.AddRow({"C", "50元", "50%", "", "1000单", "1000张", "未发单"});
    Click("applyFiltersButton");
    EXPECT_EQ(Queue().size(), 3u);
    s.filterPriceCheck.SetChecked(true);
    s.filterPromotionRateCheck.SetChecked(true);
    Click("applyFiltersButton");
    EXPECT_EQ(Queue(), std::vector<std::string>{"C"});
}

}  // namespace
}  // namespace kestrin::posting::testing
