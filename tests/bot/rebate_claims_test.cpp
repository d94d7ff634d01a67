// Rebate claims and the password ledger: against kestrin-sim for the order
// look-up, and with a canned look-up where the platform does not matter.
#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "bot/rebate_claims.h"
#include "bot_sim_fixture.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

// The amount is in fen: 150 at the fixture's ratio of 20 percent makes a rebate of 30 fen, shown
// as 0.3 yuan.
json Order(const std::string& sn, const std::string& status, long long promotionAmount) {
    return {{"order_sn", sn}, {"p_id", "8526789_60000001"}, {"order_status_desc", status},
            {"order_amount", 990}, {"promotion_amount", promotionAmount}, {"goods_id", 21468300001},
            {"goods_name", "杯"}, {"order_status", 5}};
}

// Gives an empty string when the reply holds no password, which the tests use as the sign of a
// refused claim.
std::string PasswordOf(const std::string& reply) {
    std::smatch match;
    static const std::regex password("密码:([0-9A-Z]{10})");
    return std::regex_search(reply, match, password) ? match[1].str() : std::string();
}

class RebateSimTest : public BotSimTest {
protected:
    void SetUp() override {
        BotSimTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check the
        // lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        Configure({{"openPlatform",
                    {{"orders", json::array({Order("181201-111", "已结算", 150), Order("181201-222", "已发货", 80),
                                             Order("181201-333", "确认收货", 150)})}}}});
        window_.rebateRatioEdit.SetText("20");
        // Built here and not as a member initialiser because it needs the clients to be ready. It
        // uses the ledger, which is declared before it and so outlives it.
        claims_ = std::make_unique<RebateClaims>(PlatformOrderLookup(*clients_), window_, ledger_, Log());
    }
    std::string LedgerText() const { return kestrin::testing::ReadFileBytes(dataDir_ / "dingdan.ini"); }

    RebateLedger ledger_{dataDir_ / "dingdan.ini"};
    std::unique_ptr<RebateClaims> claims_;
};

TEST_F(RebateSimTest, ClaimRepeatWrongStatusAndUnknownOrder) {
    const std::string reply = claims_->ClaimRebate("181201-111", {});
    const std::string password = PasswordOf(reply);
    ASSERT_FALSE(password.empty()) << reply;
    EXPECT_EQ(reply, "恭喜您！您的订单181201-111绑定成功\r\n获得红包0.3元\r\n获取密码:" + password +
                         "\r\n请牢记密码联系管理员QQ：XXXX 获取红包。");
    platform::ProfileFile file(dataDir_ / "dingdan.ini");
    EXPECT_EQ(file.SectionNames(), std::vector<std::string>{password});
    EXPECT_EQ(file.KeyNames(password), (std::vector<std::string>{"m", "d", "c"}));
    EXPECT_EQ(file.ReadString(password, "m"), "0.3");
    EXPECT_EQ(file.ReadString(password, "d"), "181201-111");
    EXPECT_EQ(file.ReadString(password, "c"), "未发放");

    const std::size_t mark = JournalMark();
    struct Case {
        std::string orderText;
        std::string reply;
    };
    // The ledger is searched for the number as a part, so 181201-1 counts as claimed once
    // 181201-111 is in it. An order with another status is refused with that status, an unknown
    // one with a fixed text. The last text contains a line break and is refused before the
    // platform is asked, which is why five cases make four requests.
    for (const Case& c : {Case{"181201-111", "订单号已经领取！"},
                          Case{"181201-1", "订单号已经领取！"},  // part of a number in the file
                          Case{"181201-222", "无领取金额\r\n订单状态：已发货"},
                          Case{"181201-999", "无领取金额\r\n订单状态：无订单信息"},
                          Case{"181201-333]\r\n[X", "无领取金额\r\n订单状态：无订单信息"}}) {
        EXPECT_EQ(claims_->ClaimRebate(c.orderText, {}), c.reply) << c.orderText;
    }
    // Every claim of a fit text asks the platform, even one already in the file.
    EXPECT_EQ(Requests("type=pdd.ddk.oauth.order.detail.get", mark).size(), 4u);
    EXPECT_EQ(file.SectionNames().size(), 1u);

    // A zero ratio still issues a password.
    window_.rebateRatioEdit.SetText("0");
    const std::string zero = claims_->ClaimRebate("181201-333", {});
    EXPECT_NE(zero.find("获得红包0元"), std::string::npos) << zero;
    // The same ProfileFile object finds an entry written after it was made, so it does not work
    // from an old copy of the file.
    EXPECT_EQ(file.ReadString(PasswordOf(zero), "m"), "0");
}

TEST_F(RebateSimTest, PasswordQueryAndRelease) {
    const std::string password = PasswordOf(claims_->ClaimRebate("181201-111", {}));
    ASSERT_EQ(password.size(), 10u);
    std::string lower = password;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    const std::string unpaid = "密码有效，应发送红包：0.3元\r\n目前状态：未发放";
    EXPECT_EQ(claims_->QueryPassword("查询密码" + password), unpaid);
    // Spaces are dropped and case is ignored, so a password typed in small letters and in two
    // pieces is still found.
    EXPECT_EQ(claims_->QueryPassword("查询密码 " + lower.substr(0, 4) + " " + lower.substr(4)), unpaid);
    EXPECT_EQ(claims_->QueryPassword("查询密码ZZZZZZZZZZ"), "无效密码");
    EXPECT_EQ(claims_->QueryPassword("查询密码"), "无效密码");

    // The reply repeats the password as it was typed, in small letters, although the entry it
    // changes is named in capitals.
    EXPECT_EQ(claims_->ReleasePassword("发放密码 " + lower), "操作成功！\r\n密码：" + lower + "，状态已更改为已发放");
    const std::string afterRelease = LedgerText();
    EXPECT_EQ(claims_->ReleasePassword("发放密码" + password), "密码状态异常！无法发放");
    EXPECT_EQ(claims_->ReleasePassword("发放密码ZZZZZZZZZZ"), "密码状态异常！无法发放");
    // Neither the second release nor the unknown password may change a byte of the file.
    EXPECT_EQ(LedgerText(), afterRelease);
    EXPECT_EQ(claims_->QueryPassword("查询密码" + password), "密码有效，应发送红包：0.3元\r\n目前状态：已发放");
    // The release changed the one section, not a new lower-case one.
    EXPECT_EQ(platform::ProfileFile(dataDir_ / "dingdan.ini").SectionNames(), std::vector<std::string>{password});
}

// A look-up that answers every order as settled, counting its calls.
struct CannedLookup {
    // Atomic because the racing test below calls the look-up from several threads.
    std::atomic<int> calls{0};
    std::string orderSn = "<asked>";  // "<asked>": the number asked for
    OrderLookup Lookup() {
        // The lambda keeps a pointer to this object, which must outlive the claims using it. It
        // reads orderSn at each call, so a test can change the answer after the claims object is
        // built.
        return [this](const std::string& sn, std::stop_token) {
            ++calls;
            jinbao::OrderDetail detail;
            detail.orderSn = orderSn == "<asked>" ? sn : orderSn;
            detail.orderStatusDesc = "已结算";
            detail.promotionAmount = "100";
            return detail;
        };
    }
};

class RebateLedgerTest : public ::testing::Test {
protected:
    std::string LedgerText() const { return kestrin::testing::ReadFileBytes(dir_ / "dingdan.ini"); }
    kestrin::testing::TempDir dir_;
    state::WindowState window_;
    CannedLookup lookup_;
};

TEST_F(RebateLedgerTest, ChatTextCanNeverAddASectionOrKey) {
    RebateLedger ledger(dir_ / "dingdan.ini");
    RebateClaims claims(lookup_.Lookup(), window_, ledger);
    // One real entry is written first, so the comparison below is made against a ledger with
    // content.
    ASSERT_FALSE(PasswordOf(claims.ClaimRebate("seed-1", {})).empty());
    const std::string before = LedgerText();

    // Line breaks could begin a new section or key in the file; other control characters and
    // broken UTF-8 are refused as well. The explicit length 5 keeps the NUL and the "x" after it,
    // where a plain literal would end at "nul".
    for (const std::string& text : {std::string("1\r\n[AAAAAAAAAA]\r\nm=999"), std::string("2\nc=已发放"),
                                   std::string("3\rd=x"), std::string("a\tb"), std::string("nul\0x", 5),
                                   std::string("del\x7f"), std::string("bad\xff\xfe utf8")}) {
        EXPECT_EQ(claims.ClaimRebate(text, {}), "无领取金额\r\n订单状态：无订单信息");
    }
    EXPECT_EQ(LedgerText(), before);
    // The one call is the seed claim: unfit texts are turned away before the look-up.
    EXPECT_EQ(lookup_.calls.load(), 1);

    // "]" and "=" stay inside a value: written as typed, read back as typed.
    const std::string odd = "[X]=1";
    const std::string password = PasswordOf(claims.ClaimRebate(odd, {}));
    ASSERT_FALSE(password.empty());
    platform::ProfileFile file(dir_ / "dingdan.ini");
    EXPECT_EQ(file.SectionNames().size(), 2u);
    EXPECT_EQ(file.ReadString(password, "d"), odd);
}

TEST_F(RebateLedgerTest, EmptyOrderText) {
    RebateLedger ledger(dir_ / "dingdan.ini");
    RebateClaims claims(lookup_.Lookup(), window_, ledger);
    // A reply without an order number is no order, even for an empty text.
    lookup_.orderSn = "";
    // Asked and returned number are both empty here and so equal; that must not pass for a found
    // order.
    EXPECT_EQ(claims.ClaimRebate("", {}), "无领取金额\r\n订单状态：无订单信息");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dingdan.ini"));
    lookup_.orderSn = "<asked>";
    ASSERT_FALSE(PasswordOf(claims.ClaimRebate("77", {})).empty());
    // An empty text is part of every number, so as soon as the ledger holds one entry it counts as
    // already claimed.
    EXPECT_EQ(claims.ClaimRebate("", {}), "订单号已经领取！");
}

TEST_F(RebateLedgerTest, AFailedWriteSendsNoPassword) {
    // A folder where the file should be: it cannot be read or replaced.
    std::filesystem::create_directory(dir_ / "dingdan.ini");
    RebateLedger ledger(dir_ / "dingdan.ini");
    std::vector<std::string> problems;
    RebateClaims claims(lookup_.Lookup(), window_, ledger, [&](const std::string& line) { problems.push_back(line); });
    // The look-up succeeds and only the saving fails. The customer must not get a password the
    // ledger does not hold, so the reply is the failure text and the cause goes to the log once.
    EXPECT_EQ(claims.ClaimRebate("181201-555", {}), kLedgerWriteFailedText);
    EXPECT_EQ(problems.size(), 1u);
}

TEST_F(RebateLedgerTest, AFailingPasswordGeneratorGetsTheFailureReplyNotAnException) {
    // The generator can be replaced, which lets the test make it throw; the exception has to end
    // inside ClaimRebate, and no file may be left behind.
    RebateLedger ledger(dir_ / "dingdan.ini", []() -> std::string { throw std::runtime_error("no entropy"); });
    std::vector<std::string> problems;
    RebateClaims claims(lookup_.Lookup(), window_, ledger, [&](const std::string& line) { problems.push_back(line); });
    EXPECT_EQ(claims.ClaimRebate("181201-556", {}), kLedgerWriteFailedText);
    EXPECT_EQ(problems, std::vector<std::string>{"红包密码生成失败：no entropy"});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dingdan.ini"));
}

TEST_F(RebateLedgerTest, ChatsClaimingOneOrderAtOnceGetOnePasswordBetweenThem) {
    RebateLedger ledger(dir_ / "dingdan.ini");
    RebateClaims claims(lookup_.Lookup(), window_, ledger);
    for (int round = 0; round < 20; ++round) {
        // The rounds must count upwards: race-1 is part of race-10, so claiming race-10 first
        // would make race-1 look already claimed.
        const std::string order = "race-" + std::to_string(round);
        std::vector<std::string> replies(6);
        std::atomic<int> ready{0};
        {
            // The jthreads join at the end of this block, so all replies are written before they
            // are counted. Each thread writes only its own element and needs no lock.
            std::vector<std::jthread> chats;
            for (std::size_t i = 0; i < replies.size(); ++i)
                chats.emplace_back([&, i] {
                    // The threads wait for each other here so that all six claims start as close
                    // together as possible.
                    ++ready;
                    while (ready.load() < static_cast<int>(replies.size())) std::this_thread::yield();
                    replies[i] = claims.ClaimRebate(order, {});
                });
        }
        EXPECT_EQ(std::ranges::count_if(replies, [](const std::string& r) { return !PasswordOf(r).empty(); }), 1)
            << order;
        // One winner and five refusals account for all six chats; none may end in a failure text.
        EXPECT_EQ(std::ranges::count(replies, std::string(kAlreadyClaimedText)), 5) << order;
    }
    EXPECT_EQ(platform::ProfileFile(dir_ / "dingdan.ini").SectionNames().size(), 20u);
}

TEST(RandomPassword, TenDigitsOrCapitalsWithAThirdDigits) {
    std::size_t digits = 0;
    const std::regex form("[0-9A-Z]{10}");
    for (int i = 0; i < 1000; ++i) {
        const std::string password = RandomPassword();
        ASSERT_TRUE(std::regex_match(password, form)) << password;
        digits += static_cast<std::size_t>(std::ranges::count_if(password, [](char c) { return c >= '0' && c <= '9'; }));
    }
    // 10,000 characters, a third of them digits: about 3,333, sd 47.
    EXPECT_GT(digits, 3000u);
    // Both limits lie about seven standard deviations from the expected count, so chance will
    // hardly break them. An even draw from all 36 characters would give about 2,778 digits and
    // miss the lower limit.
    EXPECT_LT(digits, 3670u);
}

}  // namespace
}  // namespace kestrin::bot::testing
