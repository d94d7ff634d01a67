#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "state/window_state.h"
#include "state/word_list.h"

namespace kestrin::state {
namespace {

TEST(WindowState, EveryControlHasAUniqueNameAndFindsByIt) {
    WindowState s;
    std::set<std::string> names;
    for (Control* c : s.Controls()) {
        EXPECT_TRUE(names.insert(c->Name()).second) << c->Name();
        EXPECT_EQ(s.Find(c->Name()), c);
    }
    EXPECT_EQ(s.Find("menuTextEdit"), &s.menuTextEdit);
    EXPECT_EQ(s.Find("noSuchControl"), nullptr);
}

TEST(WindowState, InitialStateOfTheWindow) {
    WindowState s;
    for (Control* c : s.Controls()) {
        bool hidden = c->Name() == "stopPostingButton" || c->Name() == "noticeBrowser" ||
                      c->Name() == "promoBrowser";
        EXPECT_EQ(c->Visible(), !hidden) << c->Name();
        EXPECT_TRUE(c->Enabled()) << c->Name();
    }
    // The four boxes that start checked, and one radio of four selected.
    for (CheckField* f : {&s.enableTuringCheck, &s.guideWithImageCheck, &s.wechatLinkCheck,
                          &s.enableRebateCheck, &s.modeImageTextRadio})
        EXPECT_TRUE(f->Checked()) << f->Name();
    for (CheckField* f : {&s.friendGuideCheck, &s.guideCmsLinkCheck, &s.filterPriceCheck,
                          &s.modeTextRadio, &s.groupsFromMessagesCheck})
        EXPECT_FALSE(f->Checked()) << f->Name();
    EXPECT_EQ(s.buyKeywordsEdit.Text(), "买\r\n我要\r\n我想要");
    EXPECT_EQ(s.categoryCombo.Items().size(), 16u);
    EXPECT_EQ(s.categoryCombo.SelectedIndex(), -1);
    EXPECT_EQ(s.categoryCombo.Text(), "全部");
    EXPECT_EQ(s.categoryCombo.Items()[15].text, "汽车");
    EXPECT_EQ(s.queryPidCombo.Text(), "全部推广位");
    EXPECT_EQ(s.refreshTokenTimer.PeriodMs(), 0);
}

TEST(ListField, RowsKeepTheirIdsThroughRemovalAndReorder) {
    WindowState s;
    ListField& list = s.postingGoodsList;
    auto a = list.AddRow({"a", "1"});
    auto b = list.AddRow({"b"});
    auto c = list.AddRow({"c"});
    EXPECT_EQ(list.Row(b)->columns.size(), 9u);  // padded to the column count
    list.SetCurrentRow(b);
    list.Reorder({c, a});
    auto rows = list.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, c);
    EXPECT_EQ(rows[1].id, a);
    EXPECT_EQ(rows[2].id, b);
    EXPECT_EQ(rows[1].columns[1], "1");
    EXPECT_TRUE(list.RemoveRow(b));
    EXPECT_FALSE(list.CurrentRow().has_value());
    EXPECT_FALSE(list.RemoveRow(b));
    EXPECT_FALSE(list.SetCell(b, 0, "x"));
    EXPECT_FALSE(list.SetCell(a, 9, "x"));
    auto d = list.AddRow({"d"});
    EXPECT_NE(d, b);  // ids are never reused
}

TEST(ListField, InsertAtIndexAppendsBelowZeroAndPastTheEnd) {
    WindowState s;
    ListField& list = s.broadcastGroupList;
    auto names = [&] {
        std::string out;
        for (const ListRow& row : list.Rows()) out += row.columns[0];
        return out;
    };
    list.InsertRow(-1, {"a"});
    list.InsertRow(5, {"b"});
    list.InsertRow(0, {"c"});
    list.InsertRow(2, {"d"});
    list.InsertRow(4, {"e"});
    EXPECT_EQ(names(), "cadbe");
    EXPECT_EQ(list.RowAt(4)->columns.size(), 2u);

    auto kept = list.RowAt(1)->id;
    list.SetCurrentRow(kept);
    int notes = 0;
    list.Subscribe([&] { ++notes; });
    auto ids = list.ReplaceRows({{"x"}, {"y", "uin", "extra"}});
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(names(), "xy");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(list.Row(ids[1])->columns, (std::vector<std::string>{"y", "uin"}));
    EXPECT_FALSE(list.CurrentRow().has_value());
    EXPECT_FALSE(list.Row(kept).has_value());
    list.ReplaceRows({});
    list.ReplaceRows({});  // already empty: no change to announce
    EXPECT_EQ(notes, 2);
}

TEST(ListField, CheckAllAndSelection) {
    WindowState s;
    ListField& list = s.wechatGroupList;
    int notes = 0;
    list.Subscribe([&] { ++notes; });
    list.SetAllChecked(true);  // empty list: nothing to change
    EXPECT_EQ(notes, 0);
    auto a = list.AddRow({"1", "群A", "@@a", "默认"});
    auto b = list.AddRow({"2", "群B", "@@b", "默认"}, true);
    list.SetAllChecked(true);
    EXPECT_TRUE(list.Row(a)->checked);
    EXPECT_TRUE(list.Row(b)->checked);
    list.SetSelection({b});
    EXPECT_EQ(list.SelectedIds(), std::vector<std::uint64_t>{b});
    list.SetAllChecked(false);
    EXPECT_FALSE(list.Row(b)->checked);
    EXPECT_EQ(notes, 5);
}

TEST(Control, NotifiesOnlyRealChangesAndStopsAfterUnsubscribe) {
    WindowState s;
    int notes = 0;
    int handle = s.logEdit.Subscribe([&] { ++notes; });
    s.logEdit.SetText("x");
    s.logEdit.SetText("x");
    s.logEdit.Append("");
    s.logEdit.Append("y");
    EXPECT_EQ(s.logEdit.Text(), "xy");
    EXPECT_EQ(notes, 2);
    s.logEdit.Unsubscribe(handle);
    s.logEdit.SetText("z");
    EXPECT_EQ(notes, 2);
}

TEST(ComboField, SelectionFollowsItems) {
    WindowState s;
    s.pidCombo.SetItems({{"推广位A", 111}, {"推广位B", 222}});
    EXPECT_FALSE(s.pidCombo.Selected());
    s.pidCombo.Select(1);
    EXPECT_EQ(s.pidCombo.Selected()->value, 222);
    EXPECT_EQ(s.pidCombo.Text(), "推广位B");
    s.pidCombo.Select(7);
    EXPECT_EQ(s.pidCombo.SelectedIndex(), -1);
    s.pidCombo.Select(0);
    s.pidCombo.SetItems({});
    EXPECT_EQ(s.pidCombo.SelectedIndex(), -1);
}

TEST(WordList, SplitsAtCrlf) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"买\r\n我要\r\n我想要", {"买", "我要", "我想要"}},
        {"爱心\r\n微笑\r\n", {"爱心", "微笑"}},     // no empty last word
        {"买\r\n\r\n求", {"买", "", "求"}},         // blank inner line stays
        {" 买 \r\n求\n要", {" 买 ", "求\n要"}},     // untrimmed; a bare LF does not split
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitWords(c.text), c.words) << c.text;
}

TEST(WordList, ReaderOnAnotherThreadSeesWholeLists) {
    WordList list;
    list.Replace({"a", "a", "a"});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            auto words = list.Get();
            std::set<std::string> distinct(words->begin(), words->end());
            if (distinct.size() != 1 || words->size() != 3) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) list.Replace(std::vector<std::string>(3, std::to_string(i)));
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// The log keeps its last lines only, and a reader takes just what was added
// since it last looked: the whole text again only when it was replaced or
// when lines it had not seen were already dropped.
TEST(TextField, BoundedLogKeepsLastLinesAndHandsOutOnlyWhatIsNew) {
    WindowState s;
    TextField& log = s.logEdit;
    ASSERT_EQ(log.LastLinesKept(), kLogLinesKept);
    log.KeepLastLines(3);
    TextField::Mark shown = log.TextSince({}).mark;
    for (const char* line : {"a\r\n", "b\r\n", "c\r\n"}) log.Append(line);
    TextField::Since since = log.TextSince(shown);
    EXPECT_FALSE(since.whole);
    EXPECT_EQ(since.text, "a\r\nb\r\nc\r\n");
    shown = since.mark;

    log.Append("d\r\n");
    EXPECT_EQ(log.Text(), "b\r\nc\r\nd\r\n");
    since = log.TextSince(shown);
    EXPECT_FALSE(since.whole);
    EXPECT_EQ(since.text, "d\r\n");
    shown = since.mark;
    EXPECT_EQ(log.TextSince(shown).text, "");

    // Fallen behind by more than the bound: the reader starts over.
    for (int i = 0; i < 10; ++i) log.Append("line" + std::to_string(i) + "\r\n");
    since = log.TextSince(shown);
    EXPECT_TRUE(since.whole);
    EXPECT_EQ(since.text, "line7\r\nline8\r\nline9\r\n");
    shown = since.mark;

    // Replaced: the whole new text, itself held to the bound.
    log.SetText("1\r\n2\r\n3\r\n4\r\n");
    since = log.TextSince(shown);
    EXPECT_TRUE(since.whole);
    EXPECT_EQ(since.text, "2\r\n3\r\n4\r\n");
    // A line appended in pieces counts once it ends.
    log.Append("5");
    log.Append("\r\n");
    EXPECT_EQ(log.Text(), "3\r\n4\r\n5\r\n");
}

}  // namespace
}  // namespace kestrin::state
