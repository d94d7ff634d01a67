// kestrinctl bot run end to end against kestrin-sim.
#include <signal.h>

#include <gtest/gtest.h>

#include "cli_process.h"
#include "support/gb_file.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace kestrin::bot {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Compared with the whole message field, so any change of wording in the bot has to be repeated
// here.
constexpr const char* kLost = "——微信已经掉线，请重新登陆！！";

// The line must be a JSON object, as value() throws on other types. A missing field reads as ""
// and so never matches. The message field is compared because text has the time in front of it.
bool IsLog(const json& line, const std::string& message) {
    return line.value("event", "") == "log" && line.value("message", "") == message;
}

// Keeps the printed order, which the tests rely on when they take the first or last event of a
// kind.
std::vector<json> Events(const std::vector<json>& lines, const std::string& event) {
    std::vector<json> out;
    for (const json& line : lines)
        if (line.is_object() && line.value("event", "") == event) out.push_back(line);
    return out;
}

class BotRunCli : public kestrin::testing::SimTest {
protected:
    void StartSim() { SimTest::StartSim({"--auto-login", "0.05", "--long-poll", "0.3"}); }
    std::vector<std::string> Args(std::vector<std::string> rest) const {
        std::vector<std::string> args{"--data-dir", dir.Path() / "data", "--config", sim.ConfigFile(), "bot", "run"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    std::map<std::string, std::string> Environment() const {
        return {{"KESTRIN_KEY_FILE", dir.Path() / "seal.key"}};
    }
    bool Monitoring(testing::CliProcess& process, std::chrono::milliseconds limit = 30s) {
        return process.WaitForLine([](const json& line) { return IsLog(line, "——启动监控成功"); }, limit);
    }

    kestrin::testing::TempDir dir;
};

TEST_F(BotRunCli, PrintsTheSessionAndExitsOneWhenItIsLost) {
    StartSim();
    std::filesystem::create_directories(dir.Path() / "data");
    // Written before the start. It gives the third group its pid, which the guide option for that
    // group below leaves out.
    kestrin::testing::WriteWindowsFile(dir.Path() / "data" / "tg.ini", {"[tg]", "拼多多优惠3群=推广位A"});
    testing::CliProcess process;
    // Covers both spellings of the option: name and value as two arguments, and joined by "=". In
    // the joined form the value itself holds a second "=", which parts the group from its pid.
    ASSERT_TRUE(process.Start(Args({"--guide-group", "拼多多优惠3群", "--guide-group=省钱购物群=推广位X",
                                    "--set", "friendGuideCheck=1"}),
                              Environment()));
    ASSERT_TRUE(Monitoring(process)) << process.Stderr();

    const auto lines = process.Lines();
    const auto qr = Events(lines, "qr");
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_NE(process.Stderr().find("█"), std::string::npos) << "the QR code is drawn on the terminal";
    std::vector<std::string> groups;
    for (const json& group : Events(lines, "group"))
        groups.push_back(group["number"].get<std::string>() + " " + group["nickName"].get<std::string>() + " " +
                         group["pid"].get<std::string>());
    // The first group stays at 默认 although its guide option names 推广位X: that pid shows up in the
    // guide rows only.
    EXPECT_EQ(groups, (std::vector<std::string>{"1 省钱购物群 默认", "2 宝妈团购 默认", "3 拼多多优惠3群 推广位A"}));
    std::vector<std::string> guides;
    for (const json& guide : Events(lines, "guide-group")) {
        // rfind with position 0 is a prefix test; only the "@@" that marks a group is checked, not
        // the rest of the name.
        EXPECT_EQ(guide["userName"].get<std::string>().rfind("@@", 0), 0u);
        guides.push_back(guide["nickName"].get<std::string>() + " " + guide["pid"].get<std::string>());
    }
    EXPECT_EQ(guides, (std::vector<std::string>{"拼多多优惠3群 推广位A", "省钱购物群 推广位X"}));
    // Without a stored token the position refresh says so in a box, which is printed, not waited on.
    const auto boxes = Events(lines, "message");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0]["caption"], "信息：");
    const auto statuses = Events(lines, "status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back()["text"], "——加载微信群群完毕");
    const auto logs = Events(lines, "log");
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs[0]["text"].get<std::string>().find("年"), std::string::npos);
    // The text is a time followed by the message. Cutting at the first "——" works because the
    // message itself starts with it.
    EXPECT_EQ(logs[0]["text"].get<std::string>().substr(logs[0]["text"].get<std::string>().find("——")),
              logs[0]["message"]);

    // Dropped only after the startup lines were read, so that the loss cannot mix with the events
    // checked above.
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    EXPECT_EQ(process.Wait(30s), 1);
    const auto after = process.Lines();
    int lostLines = 0;
    // Each match adds one. The loss has to be reported once and, by the check below, as the very
    // last line.
    for (const json& line : after) lostLines += IsLog(line, kLost);
    EXPECT_EQ(lostLines, 1);
    EXPECT_TRUE(IsLog(after.back(), kLost));
}

TEST_F(BotRunCli, SigtermEndsALongPollAtOnceWithExitZero) {
    StartSim();
    // Set before the bot starts, so that its polls are held for 30 s from the beginning.
    ASSERT_EQ(sim.Control("config", {{"longPollSeconds", 30}}).status, 200);
    testing::CliProcess process;
    ASSERT_TRUE(process.Start(Args({}), Environment()));
    // The default limit of 30 s is no longer than a single held poll, hence the wider one.
    ASSERT_TRUE(Monitoring(process, 90s)) << process.Stderr();
    std::this_thread::sleep_for(200ms);  // into the held synccheck
    process.Signal(SIGTERM);
    // The limit of 10 s is well under the poll's 30 s, so an exit within it shows that the poll
    // was cut short.
    EXPECT_EQ(process.Wait(10s), 0) << "the 30 s synccheck is not waited out";
}

TEST_F(BotRunCli, QrFileHoldsThePictureAndTheLogNamesIt) {
    StartSim();
    const std::filesystem::path file = dir.Path() / "state" / "qr.img";
    std::filesystem::create_directories(file.parent_path());
    testing::CliProcess process;
    ASSERT_TRUE(process.Start(Args({"--qr-file", file.string()}), Environment()));
    ASSERT_TRUE(Monitoring(process)) << process.Stderr();
    const auto qr = Events(process.Lines(), "qr");
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_EQ(qr[0].value("file", ""), file.string());
    EXPECT_NE(process.Stderr().find("QR code saved to " + file.string()), std::string::npos) << process.Stderr();
    const std::string picture = kestrin::testing::ReadFileBytes(file);
    // Compares the size on disk with the size the event reports, which catches a file cut short or
    // changed on the way.
    EXPECT_EQ(picture.size(), qr[0]["bytes"].get<std::size_t>());
    // Either a PNG or a JPEG signature will do.
    EXPECT_TRUE(picture.rfind("\x89PNG", 0) == 0 || picture.rfind("\xFF\xD8", 0) == 0) << "a picture";
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(10s), 0);
}

TEST_F(BotRunCli, BadOptionsAreUsageErrors) {
    // In turn: an unknown control, a value the check box does not take, three options without
    // their value, and an unknown option.
    for (const std::vector<std::string>& rest :
         {std::vector<std::string>{"--set", "noSuchControl=1"}, {"--set", "friendGuideCheck=yes"}, {"--set"},
          {"--guide-group"}, {"--qr-file"}, {"--bogus"}}) {
        testing::CliProcess process;
        // No simulator is started here, so the list is built without --config instead of through
        // Args.
        std::vector<std::string> args{"--data-dir", dir.Path() / "data", "bot", "run"};
        args.insert(args.end(), rest.begin(), rest.end());
        ASSERT_TRUE(process.Start(args, Environment()));
        EXPECT_EQ(process.Wait(10s), 2) << rest[0];
        // Usage goes to stderr; stdout is kept for JSON lines and must stay empty.
        EXPECT_TRUE(process.Lines().empty()) << rest[0];
        EXPECT_NE(process.Stderr().find("usage"), std::string::npos) << process.Stderr();
    }
    testing::CliProcess unknown;
    ASSERT_TRUE(unknown.Start({"--data-dir", dir.Path() / "data", "bot", "fly"}, Environment()));
    EXPECT_EQ(unknown.Wait(10s), 2);
}

}  // namespace
}  // namespace kestrin::bot
