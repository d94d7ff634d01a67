// Every group, pictures of any size and the sending pace, against kestrin-sim
// and checked in its journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bot/monitor_loop.h"

#include "data/digest.h"
#include "web_wx_sim_fixture.h"

namespace kestrin::wechat {
namespace {

using nlohmann::json;

// Starts with the eight-byte PNG signature and fills up with a fixed pattern that repeats every
// 251 bytes, so a given size gives the same bytes on each run. It is no decodable picture, and a
// size under 8 still returns the whole signature.
std::string Png(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 131) % 251);
    return bytes;
}

class SimGroupsTest : public WebWxSimTest {
protected:
    void SetUp() override {
        WebWxSimTest::SetUp();
        if (HasFatalFailure()) return;
        // Fast enough for a test; the pace itself is tested on its own.
        config.Set("WeChatSendsPerMinute", "6000");
        config.Set("WeChatSendBurst", "100");
        client = NewClient();
    }

    static std::string Query(const json& entry, const std::string& name) {
        const std::string path = entry["path"];
        const std::size_t at = path.find(name + "=");
        if (at == std::string::npos) return {};
        return path.substr(at + name.size() + 1, path.find('&', at) - at - name.size() - 1);
    }
};

TEST_F(SimGroupsTest, TheAddressBookIsReadPageByPageInOrder) {
    json contacts = json::array();
    for (int i = 0; i < 7; ++i) contacts.push_back({{"NickName", "友" + std::to_string(i)}});
    contacts.push_back({{"IsGroup", true}, {"NickName", "群"}});
    // Eight contacts at three to a page come as 3, 3 and 2, so three requests are expected, with
    // seq at 0, 3 and 6. The configuration has to be in place before the login.
    ASSERT_EQ(sim.Control("config", {{"contacts", contacts}, {"contactPageSize", 3}}).status, 200);
    LogIn();
    const auto read = client->GetContacts();
    ASSERT_TRUE(read) << read.outcome.Describe();
    std::vector<std::string> names;
    for (const auto& c : read.value) names.push_back(c.nickName);
    EXPECT_EQ(names, (std::vector<std::string>{"友0", "友1", "友2", "友3", "友4", "友5", "友6", "群"}));
    const auto pages = Journal("webwxgetcontact");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Query(pages[0], "seq"), "0");
    EXPECT_EQ(Query(pages[1], "seq"), "3");
    EXPECT_EQ(Query(pages[2], "seq"), "6");
}

TEST_F(SimGroupsTest, GroupsAreLookedUpByNameInBatchesTheServerTakes) {
    LogIn();
    // Taking the news empties it, so the check at the end sees just what the sync below adds.
    client->TakeContactNews();  // what the login said
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) names.push_back("@@unknown" + std::to_string(i));
    std::string hidden;
    sim.Control("message", {{"from", "隐藏的优惠群"}, {"content", "hi"}});
    const auto messages = client->SyncMessages();
    ASSERT_TRUE(messages) << messages.outcome.Describe();
    for (const auto& m : messages.value)
        if (m.msgType == "1") hidden = m.fromUserName;
    // The lookup needs the group's user name, not its nickname, and the message is where the test
    // learns it. The "@@" prefix shows that the sender is a group.
    ASSERT_EQ(hidden.rfind("@@", 0), 0u);
    names.push_back(hidden);
    const std::size_t before = sim.Journal().size();
    const auto found = client->GetContactsByName(names);
    ASSERT_TRUE(found) << found.outcome.Describe();
    // The 60 invented names yield no entries and do not make the call fail.
    ASSERT_EQ(found.value.size(), 1u);
    EXPECT_EQ(found.value[0].nickName, "隐藏的优惠群");
    EXPECT_EQ(found.value[0].verifyFlag, "0");
    const auto batches = Journal("webwxbatchgetcontact", before);
    ASSERT_EQ(batches.size(), 2u);
    // 61 names split into a full batch of 50 and a rest of 11. The one real name comes last, so it
    // is found through the second batch.
    EXPECT_EQ(json::parse(batches[0]["body"].get<std::string>())["Count"], 50);
    EXPECT_EQ(json::parse(batches[1]["body"].get<std::string>())["Count"], 11);
    // The sync that brought the message also told of the group in its contact changes.
    const ContactNews news = client->TakeContactNews();
    ASSERT_EQ(news.changed.size(), 1u);
    EXPECT_EQ(news.changed[0].userName, hidden);
    EXPECT_TRUE(client->TakeContactNews().changed.empty());
}

TEST_F(SimGroupsTest, ALargePosterGoesUpInChunksAndArrivesWhole) {
    ASSERT_EQ(sim.Control("config", {{"echoSends", true}}).status, 200);
    LogIn();
    const std::string poster = Png(2 * 1024 * 1024 + 5);
    const std::size_t before = sim.Journal().size();
    const Outcome sent = client->SendImage("filehelper", poster).outcome;
    ASSERT_TRUE(sent) << sent.Describe();
    const auto parts = Journal("webwxuploadmedia", before);
    // The pre-request, then five parts of at most 512 KiB.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0]["method"], "OPTIONS");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string body = parts[i]["bodyEncoding"] == "base64"
                                         ? Base64Decode(parts[i]["body"].get<std::string>()).value_or("")
                                         : parts[i]["body"].get<std::string>();
        EXPECT_NE(body.find("name=\"chunks\"\r\n\r\n5\r\n"), std::string::npos) << i;
        EXPECT_NE(body.find("name=\"chunk\"\r\n\r\n" + std::to_string(i - 1) + "\r\n"), std::string::npos) << i;
    }
    EXPECT_EQ(Journal("webwxsendmsgimg", before).size(), 1u);
}

TEST_F(SimGroupsTest, APictureTooLargeFailsWithItsReason) {
    LogIn();
    const std::size_t before = sim.Journal().size();
    const Outcome tooLarge = client->SendImage("filehelper", Png(21u << 20)).outcome;
    EXPECT_EQ(tooLarge.kind, FailureKind::TooLarge);
    EXPECT_NE(tooLarge.errorText.find("22020096"), std::string::npos) << tooLarge.Describe();
    EXPECT_TRUE(Journal("webwxuploadmedia", before).empty());

    ASSERT_EQ(sim.Control("config", {{"uploadMaxBytes", 1000000}}).status, 200);
    const Outcome refused = client->SendImage("filehelper", Png(1200000)).outcome;
    EXPECT_EQ(refused.kind, FailureKind::Refused);
    EXPECT_NE(refused.errorText.find("file too large"), std::string::npos) << refused.Describe();
}

TEST_F(SimGroupsTest, ATooFrequentSendIsTriedABoundedNumberOfTimesWithOneClientMsgId) {
    ASSERT_EQ(sim.Control("config", {{"sendsPerMinuteLimit", 2}, {"banSendsPerMinute", 20}, {"echoSends", true}}).status,
              200);
    LogIn();
    client->Pacer().SetPace({.sendsPerMinute = 6000,
                             .burst = 100,
                             .firstPause = std::chrono::milliseconds(50),
                             .giveUpTries = 3,
                             .giveUpAfter = std::chrono::milliseconds(0)});
    int slowdowns = 0;
    client->Pacer().SetSlowdownObserver([&](const PacerSlowdown&) { ++slowdowns; });
    ASSERT_TRUE(client->SendText("一", "filehelper"));
    ASSERT_TRUE(client->SendText("二", "filehelper"));
    const std::size_t before = sim.Journal().size();
    const Outcome refused = client->SendText("三", "filehelper").outcome;
    EXPECT_EQ(refused.kind, FailureKind::TooFrequent);
    EXPECT_EQ(refused.Describe().rfind("too frequent", 0), 0u) << refused.Describe();
    const auto tries = Journal("webwxsendmsg", before);
    ASSERT_EQ(tries.size(), 3u);
    EXPECT_EQ(slowdowns, 3);
    std::set<std::string> ids;
    for (const auto& t : tries) ids.insert(json::parse(t["body"].get<std::string>())["Msg"]["ClientMsgId"]);
    EXPECT_EQ(ids.size(), 1u);
    // Refused, never banned: the session still answers.
    EXPECT_NE(client->CheckSync(), SyncCheck::SessionLost);
}

TEST_F(SimGroupsTest, ASendLostToAServerFaultIsTriedAgainAndArrivesOnce) {
    ASSERT_EQ(sim.Control("config", {{"echoSends", true}}).status, 200);
    LogIn();
    ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsendmsg"}, {"count", 2}, {"action", "reply"},
                                    {"status", 503}})
                      .status,
              200);
    const std::size_t before = sim.Journal().size();
    const auto receipt = client->SendText("坚持", "filehelper");
    const Outcome sent = receipt.outcome;
    ASSERT_TRUE(sent) << sent.Describe();
    const auto tries = Journal("webwxsendmsg", before);
    ASSERT_EQ(tries.size(), 3u);
    std::set<std::string> ids;
    for (const auto& t : tries) ids.insert(json::parse(t["body"].get<std::string>())["Msg"]["ClientMsgId"]);
    EXPECT_EQ(ids.size(), 1u);
    // The receipt names the message as the server took it.
    EXPECT_EQ(receipt.value.clientMsgId, *ids.begin());
    EXPECT_FALSE(receipt.value.msgId.empty());

    // Given up after three tries (the default bound is minutes of tries).
    client->Pacer().SetPace({.sendsPerMinute = 6000, .burst = 100, .giveUpTries = 3,
                             .giveUpAfter = std::chrono::milliseconds(0), .retryPause = std::chrono::milliseconds(10)});
    ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsendmsg"}, {"count", 5}, {"action", "close"}})
                      .status,
              200);
    const Outcome lost = client->SendText("放弃", "filehelper").outcome;
    EXPECT_EQ(lost.kind, FailureKind::Transport);
}

std::set<std::string> ClientMsgIds(const std::vector<json>& tries) {
    std::set<std::string> ids;
    for (const auto& t : tries) ids.insert(json::parse(t["body"].get<std::string>())["Msg"]["ClientMsgId"]);
    return ids;
}

TEST_F(SimGroupsTest, ASpoiledAnswerToASendIsAskedAgainAndTheMessageIsTakenOnce) {
    LogIn();
    client->Pacer().SetPace({.sendsPerMinute = 6000, .burst = 100, .retryPause = std::chrono::milliseconds(10)});
    // The server takes the message each time; only its answer is garbage,
    // cut after "Ret": 0 (the server's layout so far), cut short on the wire, or lost.
    ASSERT_EQ(sim.Control("config", {{"sendReplyFaults", {"garbage", "cut", "truncate", "close"}}}).status, 200);
    std::size_t before = sim.Journal().size();
    const auto text = client->SendText("只发一次", "filehelper");
    ASSERT_TRUE(text.outcome) << text.outcome.Describe();
    auto tries = Journal("webwxsendmsg?", before);
    EXPECT_EQ(tries.size(), 5u);
    EXPECT_EQ(ClientMsgIds(tries), std::set<std::string>{text.value.clientMsgId});

    ASSERT_EQ(sim.Control("config", {{"sendReplyFaults", {"cut", "garbage"}}}).status, 200);
    before = sim.Journal().size();
    const auto picture = client->SendImage("filehelper", Png(3000));
    ASSERT_TRUE(picture.outcome) << picture.outcome.Describe();
    tries = Journal("webwxsendmsgimg", before);
    EXPECT_EQ(tries.size(), 3u);
    EXPECT_EQ(ClientMsgIds(tries), std::set<std::string>{picture.value.clientMsgId});

    // What the server took: each message once, under the id the client was told.
    const json report = json::parse(sim.Control("sends").body);
    ASSERT_EQ(report["sends"].size(), 2u);
    EXPECT_EQ(report["sends"][0]["content"], "只发一次");
    EXPECT_EQ(report["sends"][0]["msgId"], text.value.msgId);
    EXPECT_EQ(report["sends"][1]["type"], 3);
    EXPECT_EQ(report["sends"][1]["msgId"], picture.value.msgId);
    EXPECT_EQ(report["repeats"], 4 + 2);
}

TEST_F(SimGroupsTest, AServerThatTakesSixSendsAMinuteTakesTwentyInABurstEachOnce) {
    // Time runs twenty times faster on both sides: the server's minute is 3 s,
    // and the client's pace, pauses and learning window are scaled alike.
    constexpr int kSends = 20;
    ASSERT_EQ(sim.Control("config", {{"sendsPerMinuteLimit", 6}, {"sendRateWindowMs", 3000}, {"banSendsPerMinute", 0}})
                      .status,
              200);
    LogIn();
    client->Pacer().SetPace({.sendsPerMinute = 30 * 20,
                             .burst = 10,
                             .firstPause = std::chrono::milliseconds(750),
                             .longestPause = std::chrono::milliseconds(6000),
                             .giveUpTries = 8,
                             .giveUpAfter = std::chrono::milliseconds(30'000),
                             .retryPause = std::chrono::milliseconds(50),
                             .learnWindow = std::chrono::milliseconds(3000)});
    std::mutex mutex;
    std::vector<PacerSlowdown> slowdowns;
    client->Pacer().SetSlowdownObserver([&](const PacerSlowdown& s) {
        std::lock_guard lock(mutex);
        slowdowns.push_back(s);
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<Outcome> outcomes(kSends);
    {
        std::vector<std::jthread> senders;
        for (int i = 0; i < kSends; ++i)
            senders.emplace_back([&, i] { outcomes[i] = client->SendText("第" + std::to_string(i) + "条", "filehelper").outcome; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < kSends; ++i) EXPECT_TRUE(outcomes[i]) << i << ": " << outcomes[i].Describe();
    const json report = json::parse(sim.Control("sends").body);
    std::map<std::string, int> taken;
    for (const json& send : report["sends"]) ++taken[send["content"].get<std::string>()];
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kSends));
    for (const auto& [content, times] : taken) EXPECT_EQ(times, 1) << content;
    // It met the server's limit, learned a pace under it and kept to it.
    const double learned = client->Pacer().SendsPerMinute();
    EXPECT_GT(report["tooFrequent"].get<int>(), 0);
    // The burst's four beyond six are refused at once, then a few more while
    // the server's minute still holds the first six.
    EXPECT_LE(report["tooFrequent"].get<int>(), 10);
    EXPECT_LT(learned, 6 * 20);
    std::cout << "20 sends against 6 a (3 s) minute: " << seconds << " s, " << report["tooFrequent"]
              << " refusals, learned pace " << learned / 20 << " a real minute" << std::endl;
}

TEST_F(SimGroupsTest, TheMonitorBacksOffFromAFailingSynccheckAndSaysSoOnceEachWay) {
    LogIn();
    // A short scale: 50 ms doubling to 400 ms, no jitter.
    client->SetBackoffPolicy({.first = std::chrono::milliseconds(50), .longest = std::chrono::milliseconds(400), .jitter = 0});
    std::mutex mutex;
    std::vector<std::string> said;
    client->SetFaultLog([&](std::string_view line) {
        std::lock_guard lock(mutex);
        said.emplace_back(line);
    });
    const auto count = [&](std::size_t since) { return Journal("/synccheck", since).size(); };
    for (const char* action : {"close", "reply"}) {
        ASSERT_EQ(sim.Control("fault", {{"clear", true}}).status, 200);
        ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/synccheck"}, {"count", 100000},
                                        {"action", action}, {"status", 503}})
                          .status,
                  200);
        said.clear();
        const std::size_t before = sim.Journal().size();
        {
            std::jthread monitor([&](std::stop_token stop) { bot::RunMonitorLoop(*client, stop, [](const WxMessage&) {}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            // 50 + 100 + 200 ms, then 400 ms a round: about ten in 3 s (thirty at the healthy 100 ms).
            const std::size_t failing = count(before);
            EXPECT_GE(failing, 7u) << action;
            EXPECT_LE(failing, 12u) << action;
            {
                std::lock_guard lock(mutex);
                ASSERT_EQ(said.size(), 1u) << action;
                EXPECT_EQ(said[0].rfind("——微信同步出错，稍后重试：", 0), 0u) << said[0];
            }
            ASSERT_EQ(sim.Control("fault", {{"clear", true}}).status, 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        std::lock_guard lock(mutex);
        ASSERT_EQ(said.size(), 2u) << action;
        EXPECT_EQ(said[1].rfind("——微信同步已恢复（失败", 0), 0u) << said[1];
    }
    client->SetFaultLog({});
}

}  // namespace
}  // namespace kestrin::wechat
