// The settings feature over a window of its own: pz.ini and ac.ini loaded
// at each "start", the save buttons, the position refresh a stored token asks for.
#include <gtest/gtest.h>

#include <memory>

#include "app/actions.h"
#include "app/settings.h"
#include "app/settings_files.h"
#include "data/clock.h"
#include "data/text.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"
#include "state/log_line.h"
#include "state/tokens.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "support/recording_user_interface.h"
#include "support/fake_position_list.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {

using kestrin::testing::ReadFileBytes;
using kestrin::testing::WriteFileBytes;

// One data directory and one key; each Restart() is a new window, token
// store and purchase word list with the settings loaded into them, its
// problems logged as the App logs them.
class SettingsRig {
public:
    // The data directory is there, as the App makes it.
    SettingsRig() : seal_(dir_.Path() / "key" / "seal.key") { std::filesystem::create_directories(DataDir()); }

    std::filesystem::path DataDir() const { return dir_.Path() / "data"; }
    std::filesystem::path File(const char* name) const { return DataDir() / name; }
    void CopyFixture(const char* name) {
        std::filesystem::create_directories(DataDir());
        std::filesystem::copy_file(kestrin::testing::WindowsFixturesDir() / name, File(name),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(File(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }

    SettingsRig& Restart() {
        settings_.reset();
        log_.reset();
        window_ = std::make_unique<state::WindowState>();
        tokens_ = std::make_unique<state::TokenStore>();
        purchaseWords_ = std::make_unique<state::WordList>();
        actions_ = std::make_unique<ActionTable>();
        log_ = std::make_unique<state::LogWriter>(*window_, clock_);
        positions_.Reset();
        settings_ = std::make_unique<Settings>(SettingsFiles::In(DataDir()), *window_, *purchaseWords_, *tokens_,
                                               seal_, ui_, positions_,
                                               [this](const std::string& problem) { log_->Line("——" + problem); });
        settings_->RegisterActions(*actions_);
        settings_->Load();
        return *this;
    }

    state::WindowState& State() { return *window_; }
    state::WordList& PurchaseWords() { return *purchaseWords_; }
    state::TokenStore& Tokens() { return *tokens_; }
    ActionTable& Actions() { return *actions_; }
    platform::SecretSeal& Seal() { return seal_; }
    int Refreshes() const { return positions_.Refreshes(); }

private:
    kestrin::testing::TempDir dir_;
    ManualClock clock_ = ManualClock::AtUnixMilliseconds(1543640709000);
    platform::SecretSeal seal_;
    kestrin::testing::RecordingUserInterface ui_;
    kestrin::testing::CountingPositionList positions_;
    std::unique_ptr<state::WindowState> window_;
    std::unique_ptr<state::TokenStore> tokens_;
    std::unique_ptr<state::WordList> purchaseWords_;
    std::unique_ptr<ActionTable> actions_;
    std::unique_ptr<state::LogWriter> log_;
    std::unique_ptr<Settings> settings_;
};

using Words = std::vector<std::string>;

TEST(LoadSettings, ReadsTheFilesTheWindowsVersionLeaves) {
    SettingsRig rig;
    rig.CopyFixture("pz.ini");
    rig.CopyFixture("ac.ini");
    SettingsRig& app = rig.Restart();
    state::WindowState& w = app.State();

    EXPECT_EQ(w.postCouponTemplateEdit.Text(),
              "【商品名称】{商品名称}\r\n【拼团价】{原价}元\r\n现在下单还额外优惠券{券价格}元\r\n"
              "只需要{券后价格}元\r\n{随机表情}链接直接下单,免拼团\r\n{商品链接}");
    EXPECT_EQ(w.guideNothingTemplateEdit.Text(), "抱歉！没有找到相关的优惠券");
    EXPECT_EQ(w.agentQueryStartDateEdit.Text(), "2018-06-01");
    EXPECT_EQ(w.agentPercentEdit.Text(), "75");
    EXPECT_EQ(w.validOrderStatusesEdit.Text(), "已结算,确认收货,已成团");

    EXPECT_EQ(w.buyKeywordsEdit.Text(), "买\r\n求\r\n\r\n我想要");
    EXPECT_EQ(*app.PurchaseWords().Get(), (Words{"买", "求", "", "我想要"}));  // in effect without a save
    EXPECT_EQ(w.turingKeyEdit.Text(), "0123456789abcdef0123456789abcdef");   // plain legacy value
    EXPECT_EQ(w.guideFooterTemplateEdit.Text(), "————\r\n更多{关键词}点击{链接}");
    EXPECT_TRUE(w.friendGuideCheck.Checked());
    EXPECT_TRUE(w.guideCmsLinkCheck.Checked());
    EXPECT_FALSE(w.guideWithImageCheck.Checked());  // dg/8 = 0
    EXPECT_TRUE(w.wechatLinkCheck.Checked());

    EXPECT_TRUE(w.filterPromotionRateCheck.Checked());
    EXPECT_FALSE(w.filterPriceCheck.Checked());
    EXPECT_TRUE(w.filterSoldQuantityCheck.Checked());
    EXPECT_FALSE(w.filterCouponRemainCheck.Checked());
    EXPECT_EQ(w.minPromotionRateEdit.Text(), "25");
    EXPECT_EQ(w.minCouponRemainEdit.Text(), "50");

    // Plain legacy tokens.
    EXPECT_EQ(app.Tokens().Get().accessToken, "plainLegacyAccessToken0123456789");
    EXPECT_EQ(app.Tokens().Get().refreshToken, "plainLegacyRefreshToken987654321");
    EXPECT_EQ(app.Tokens().Get().tokenTime, "1543640709");
    EXPECT_EQ(w.authStatusLabel.Text(), "已授权");
    EXPECT_EQ(rig.Refreshes(), 1);
    EXPECT_EQ(w.refreshTokenTimer.PeriodMs(), 1800000);
}

TEST(LoadSettings, NoFilesLeaveTheWindowDefaults) {
    SettingsRig rig;
    SettingsRig& app = rig.Restart();
    EXPECT_EQ(app.State().buyKeywordsEdit.Text(), "买\r\n我要\r\n我想要");
    EXPECT_EQ(*app.PurchaseWords().Get(), (Words{"买", "我要", "我想要"}));
    EXPECT_EQ(app.State().authStatusLabel.Text(), "");
    EXPECT_EQ(app.State().refreshTokenTimer.PeriodMs(), 0);
    EXPECT_EQ(rig.Refreshes(), 0);
}

TEST(SaveSettings, RoundTripThroughARestart) {
    SettingsRig rig;
    SettingsRig& first = rig.Restart();
    state::WindowState& w = first.State();
    w.postCouponTemplateEdit.SetText("第一行\r\n第二行\r\n");
    w.agentPercentEdit.SetText("7丨5");  // not multi-line: "丨" stays itself
    w.validOrderStatusesEdit.SetText("已结算");
    w.buyKeywordsEdit.SetText("买\r\n求");
    w.turingKeyEdit.SetText("ffffeeeeddddccccbbbbaaaa99998888");
    w.friendGuideCheck.SetChecked(true);
    w.wechatLinkCheck.SetChecked(false);
    w.filterPriceCheck.SetChecked(true);
    w.minPriceAfterCouponEdit.SetText("3.5");
    ASSERT_TRUE(first.Actions().Run("saveRebatePageButton"));
    EXPECT_EQ(w.statusBar.Text(), "操作已完成");
    w.statusBar.SetText("");
    ASSERT_TRUE(first.Actions().Run("saveGuidePageButton"));
    EXPECT_EQ(w.statusBar.Text(), "操作已完成");
    EXPECT_EQ(*first.PurchaseWords().Get(), (Words{"买", "求"}));
    w.statusBar.SetText("");
    ASSERT_TRUE(first.Actions().Run("saveFiltersButton"));
    EXPECT_EQ(w.statusBar.Text(), "");  // the filters save shows nothing

    // The file: "丨" for line breaks, keys in their order, the key sealed.
    platform::ProfileFile pz(rig.File("pz.ini"));
    EXPECT_EQ(pz.ReadString("fl", "1"), "第一行丨第二行丨");
    EXPECT_EQ(pz.KeyNames("dg"), (Words{"1", "2", "3", "5", "10", "6", "7", "8", "9"}));
    EXPECT_EQ(pz.KeyNames("sx"), (Words{"1", "2", "3", "7", "4", "5", "6", "8"}));
    EXPECT_TRUE(platform::SecretSeal::IsSealed(pz.ReadString("dg", "3")));
    EXPECT_EQ(ReadFileBytes(rig.File("pz.ini")).find("ffffeeee"), std::string::npos);

    SettingsRig& second = rig.Restart();
    state::WindowState& v = second.State();
    EXPECT_EQ(v.postCouponTemplateEdit.Text(), "第一行\r\n第二行\r\n");
    EXPECT_EQ(v.agentPercentEdit.Text(), "7丨5");
    EXPECT_EQ(v.turingKeyEdit.Text(), "ffffeeeeddddccccbbbbaaaa99998888");
    EXPECT_EQ(*second.PurchaseWords().Get(), (Words{"买", "求"}));
    EXPECT_TRUE(v.friendGuideCheck.Checked());
    EXPECT_FALSE(v.wechatLinkCheck.Checked());
    EXPECT_TRUE(v.filterPriceCheck.Checked());
    EXPECT_EQ(v.minPriceAfterCouponEdit.Text(), "3.5");
}

TEST(SaveSettings, PlainLegacyTuringKeyIsSealedAtTheNextSave) {
    SettingsRig rig;
    rig.CopyFixture("pz.ini");
    ASSERT_TRUE(rig.Restart().Actions().Run("saveGuidePageButton"));
    std::string stored = platform::ProfileFile(rig.File("pz.ini")).ReadString("dg", "3");
    EXPECT_TRUE(platform::SecretSeal::IsSealed(stored));
    EXPECT_EQ(rig.Restart().State().turingKeyEdit.Text(), "0123456789abcdef0123456789abcdef");
}

TEST(SaveSettings, AnEmptyFirstKeyMakesTheNextStartIgnoreItsSection) {
    SettingsRig rig;
    SettingsRig& first = rig.Restart();
    first.State().postCouponTemplateEdit.SetText("");
    first.State().agentPercentEdit.SetText("99");
    first.State().buyKeywordsEdit.SetText("");
    first.State().menuTextEdit.SetText("新菜单");
    first.Actions().Run("saveRebatePageButton");
    first.Actions().Run("saveGuidePageButton");
    EXPECT_EQ(platform::ProfileFile(rig.File("pz.ini")).ReadString("fl", "7"), "99");

    SettingsRig& second = rig.Restart();
    EXPECT_EQ(second.State().postCouponTemplateEdit.Text(), second.State().postCouponTemplateEdit.DefaultText());
    EXPECT_EQ(second.State().agentPercentEdit.Text(), "80");
    EXPECT_EQ(second.State().menuTextEdit.Text(), second.State().menuTextEdit.DefaultText());
    EXPECT_EQ(second.PurchaseWords().Get()->size(), 3u);
}

TEST(LoadSettings, CheckBoxRules) {
    struct Case {
        const char* pz;
        bool guideWithImage;
        bool wechatLink;
        bool filterRate;
        const char* minRate;
    } cases[] = {
        {"[dg]\r\n1=买\r\n8=1\r\n9=0\r\n", true, false, false, "20"},
        {"[dg]\r\n1=买\r\n", true, true, false, "20"},               // missing keys change nothing
        {"[dg]\r\n1=买\r\n8=0\r\n9=x\r\n", false, true, false, "20"},
        {"[dg]\r\n1=\r\n8=0\r\n", true, true, false, "20"},           // section ignored
        {"[sx]\r\n1=0\r\n4=30\r\n", true, true, false, "30"},          // "0" still loads the section
        {"[sx]\r\n1=1\r\n", true, true, true, ""},                     // a missing key empties its edit
    };
    for (const Case& c : cases) {
        SettingsRig rig;
        std::filesystem::create_directories(rig.DataDir());
        WriteFileBytes(rig.File("pz.ini"), c.pz);
        state::WindowState& w = rig.Restart().State();
        EXPECT_EQ(w.guideWithImageCheck.Checked(), c.guideWithImage) << c.pz;
        EXPECT_EQ(w.wechatLinkCheck.Checked(), c.wechatLink) << c.pz;
        EXPECT_EQ(w.filterPromotionRateCheck.Checked(), c.filterRate) << c.pz;
        EXPECT_EQ(w.minPromotionRateEdit.Text(), c.minRate) << c.pz;
    }
}

TEST(LoadSettings, SavedBoxesUncheckOnlyWhereAllowed) {
    // A save of unchecked filters does not uncheck anything at the next
    // start, since the filter load only checks.
    SettingsRig rig;
    SettingsRig& first = rig.Restart();
    first.State().guideWithImageCheck.SetChecked(false);
    first.Actions().Run("saveGuidePageButton");
    first.Actions().Run("saveFiltersButton");
    SettingsRig& second = rig.Restart();
    EXPECT_FALSE(second.State().guideWithImageCheck.Checked());
    EXPECT_FALSE(second.State().filterPriceCheck.Checked());
}

TEST(LoadSettings, RefreshTokenAloneOnlyArmsTheTimer) {
    SettingsRig rig;
    std::filesystem::create_directories(rig.DataDir());
    WriteFileBytes(rig.File("ac.ini"), "[ac]\r\n1=\r\n[rec]\r\n2=onlyRefresh\r\n[time]\r\n3=1543640709\r\n");
    SettingsRig& app = rig.Restart();
    EXPECT_EQ(app.State().refreshTokenTimer.PeriodMs(), 1800000);
    EXPECT_EQ(app.State().authStatusLabel.Text(), "");
    EXPECT_EQ(rig.Refreshes(), 0);
    EXPECT_EQ(app.Tokens().Get().refreshToken, "onlyRefresh");
}

TEST(LoadSettings, SealedTokensOpenAndABrokenSealReadsEmpty) {
    SettingsRig rig;
    rig.Restart();  // creates nothing yet; the key appears with the first seal
    SettingsRig& app = rig.Restart();
    std::string sealed = app.Seal().Seal("sealedAccess");
    ASSERT_FALSE(sealed.empty());
    std::string broken = std::string(platform::SecretSeal::kSealPrefix) + "AAAA";
    WriteFileBytes(rig.File("ac.ini"), "[ac]\r\n1=" + sealed + "\r\n[rec]\r\n2=" + broken + "\r\n");
    SettingsRig& again = rig.Restart();
    EXPECT_EQ(again.Tokens().Get().accessToken, "sealedAccess");
    EXPECT_EQ(again.Tokens().Get().refreshToken, "");
    EXPECT_EQ(again.State().refreshTokenTimer.PeriodMs(), 0);
    EXPECT_EQ(rig.Refreshes(), 1);
}

// A stored secret that no longer opens is said in the log, naming its file,
// and the start goes on without it.
TEST(LoadSettings, SecretsThatNoLongerOpenAreLoggedWithTheirFile) {
    SettingsRig rig;
    const std::string broken = std::string(platform::SecretSeal::kSealPrefix) + "AAAA";
    std::filesystem::create_directories(rig.DataDir());
    WriteFileBytes(rig.File("pz.ini"), "[dg]\r\n1=买\r\n3=" + broken + "\r\n");
    WriteFileBytes(rig.File("ac.ini"), "[ac]\r\n1=" + broken + "\r\n");
    SettingsRig& app = rig.Restart();
    EXPECT_EQ(app.State().turingKeyEdit.Text(), "");
    EXPECT_EQ(app.Tokens().Get().accessToken, "");
    std::vector<std::string> problems;
    for (const std::string& line : SplitText(app.State().logEdit.Text(), "\r\n"))
        if (line.find("——pz.ini") != std::string::npos || line.find("——ac.ini") != std::string::npos)
            problems.push_back(line.substr(line.find("——")));
    ASSERT_EQ(problems.size(), 2u) << app.State().logEdit.Text();
    EXPECT_TRUE(problems[0].starts_with("——pz.ini Turing key: ")) << problems[0];
    EXPECT_TRUE(problems[1].starts_with("——ac.ini: ")) << problems[1];
}

TEST(GroupAndMallFiles, ReadWhatTheWindowsVersionLeftAndWriteBack) {
    SettingsRig rig;
    rig.CopyFixture("tg.ini");
    rig.CopyFixture("sc.ini");
    auto tg = rig.File("tg.ini");
    auto sc = rig.File("sc.ini");
    EXPECT_EQ(ReadGroupPid(tg, "福利群1"), "推广位A");
    EXPECT_EQ(ReadGroupPid(tg, "??特惠群"), "推广位B");
    EXPECT_EQ(ReadGroupPid(tg, "没绑定的群"), "默认");
    EXPECT_TRUE(WriteGroupPid(tg, "新群😀", "推广位C"));
    EXPECT_TRUE(WriteGroupPid(tg, "福利群1", "推广位B"));
    EXPECT_EQ(ReadGroupPid(tg, "新群😀"), "推广位C");
    EXPECT_EQ(ReadGroupPid(tg, "福利群1"), "推广位B");
    EXPECT_EQ(ReadGroupPid(tg, "拼多多内部券群"), "默认");

    EXPECT_EQ(ReadMallSign(sc, 123456789), "8526789_123456789_a1b2c3");
    EXPECT_EQ(ReadMallSign(sc, 223456789), "");
    EXPECT_EQ(ReadMallSign(sc, 5), "");
    EXPECT_TRUE(WriteMallSign(sc, 223456789, "8526789_223456789_ff"));
    EXPECT_EQ(ReadMallSign(sc, 223456789), "8526789_223456789_ff");
    EXPECT_EQ(ReadMallSign(sc, 123456789), "8526789_123456789_a1b2c3");
}

TEST(MultiLine, OnlyCrlfPairsBecomeTheMark) {
    EXPECT_EQ(EncodeMultiLine("a\r\nb\nc\r"), "a丨b\nc\r");
    EXPECT_EQ(DecodeMultiLine("a丨丨b"), "a\r\n\r\nb");
}

}  // namespace
}  // namespace kestrin::app
