// kestrinctl's command line: help on every level, --version, global options
// only before the group, `--` ending the options, usage errors exiting 2
// before anything starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_cli.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrin::jinbao {
namespace {

using kestrin::testing::ProgramResult;
using kestrin::testing::RunProgram;
using testing::CliHome;
using testing::CliResult;
using testing::SimServer;

// Each case runs the real binary as a separate process, with its path variables pointing into one
// fresh temporary directory. The file checks at the end cover all the runs together, so a single
// case that opened its data directory or made a key is enough to fail them.
TEST(CliCommandLine, HelpVersionAndUsageErrorsStartNothing) {
    kestrin::testing::TempDir dir;
    // Only named here, never created, so finding it after the runs means that one of them made it.
    const auto dataDir = dir / "data";
    const std::vector<std::string> environment{"KESTRIN_DATA_DIR=" + dataDir.string(),
                                               "KESTRIN_KEY_FILE=" + (dir / "seal.key").string(),
                                               "XDG_DATA_HOME=" + (dir / "share").string(),
                                               "XDG_CONFIG_HOME=" + (dir / "config").string()};
    // One command line and its outcome. `expected` is a part of the text, not the whole of it, so
    // help pages and messages can grow without breaking a case.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;  // in stdout for exit 0, in stderr otherwise
    };
    // Many of the failing rows expect just the name of the argument at fault. In `bot try a -- b`
    // the a already fills the one positional, so the b after `--` is a surplus argument and not an
    // option. In `ddk orders` the day 2018-12-32 does not exist, and the message must name the
    // positional TO.
    const std::vector<Case> cases = {
            {{"--version"}, 0, "kestrinctl " KESTRIN_VERSION "\n"},
            {{"--help"}, 0, "usage: kestrinctl [OPTIONS] COMMAND"},
            {{"-h"}, 0, "--data-dir DIR"},
            {{"wx", "--help"}, 0, "send-text"},
            {{"bot", "--help"}, 0, "usage: kestrinctl bot [OPTIONS] COMMAND"},
            {{"wx", "send-text", "--help"}, 0, "usage: kestrinctl wx send-text [OPTIONS] TO TEXT"},
            // an option wherever it stands among the positionals
            {{"wx", "send-text", "@friend", "--help"}, 0, "usage: kestrinctl wx send-text"},
            {{"post", "run", "--help"}, 0, "--goods-file"},
            {{"bot", "run", "--help"}, 0, "--guide-group"},
            {{}, 2, "usage: kestrinctl [OPTIONS] COMMAND"},
            {{"wx"}, 2, "kestrinctl wx wants a command\nusage: kestrinctl wx [OPTIONS] COMMAND"},
            {{"fly"}, 2, "no command fly in kestrinctl"},
            {{"wx", "fly"}, 2, "no command fly in kestrinctl wx\n"},
            {{"wx", "send-text", "@friend"}, 2, "TEXT is required"},
            {{"wx", "send-text", "@friend", "a", "b"}, 2, "b"},
            {{"wx", "contacts", "--bogus"}, 2, "--bogus"},
            // global options only before the group
            {{"wx", "contacts", "--data-dir", (dir / "elsewhere").string()}, 2, "--data-dir goes before the group"},
            {{"wx", "--config", "x.ini", "contacts"}, 2, "--config goes before the group"},
            {{"wx", "--version"}, 2, "--version goes before the group"},
            {{"--data-dir"}, 2, "--data-dir"},
            // a text that begins with '-' goes after --
            {{"bot", "try", "-x"}, 2, "usage: kestrinctl bot try"},
            {{"bot", "try", "a", "--", "b"}, 2, "b"},
            {{"bot", "run", "--set", "noSuchControl=1"}, 2, "noSuchControl"},
            {{"jinbao", "goods", "--page", "0"}, 2, "--page"},
            {{"jinbao", "goods", "--category", "0x10"}, 2, "--category"},
            {{"ddk", "orders", "2018-12-01", "2018-12-32"}, 2, "TO"},
            {{"post", "run", "--group", "群A"}, 2, "--goods"},
            {{"post", "run", "--group", "群A", "--goods", "1", "--mode", "text", "--mode", "qr"}, 2, "--mode"},
            {{"post", "broadcast", "--group", "群A", "--interval", "-1", "hi"}, 2, "--interval"},
    };
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        const ProgramResult r = RunProgram(KESTRINCTL_BINARY, c.args, environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
        // The two streams exclude each other: a success leaves stderr empty and a usage error
        // leaves stdout empty, so a caller that reads JSON lines from stdout never meets usage
        // text there.
        if (c.exitCode == 0) {
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << label << "\n" << r.out;
            EXPECT_EQ(r.err, "") << label;
        } else {
            EXPECT_EQ(r.out, "") << label << ": no JSON line";
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << label << "\n" << r.err;
        }
    }
    // The table only searches for the version line; here the whole of stdout must equal it, so a
    // further line before or after it would fail.
    EXPECT_EQ(RunProgram(KESTRINCTL_BINARY, {"--version"}, environment).out, "kestrinctl " KESTRIN_VERSION "\n");
    EXPECT_FALSE(std::filesystem::exists(dataDir)) << "nothing started";
    // This is the directory given to the misplaced --data-dir above: the refused option must not
    // have been acted on either.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(dir / "seal.key"));
}

// One App owns the configuration of a run, so its warnings are printed once,
// also by the commands that run the window's features.
TEST(CliCommandLine, ConfigWarningsArePrintedOncePerRun) {
    kestrin::testing::TempDir dir;
    // A directory takes the place of the settings file: the path exists but cannot be read as a
    // file, whichever user runs the test. A file without read permission would still open for
    // root.
    std::filesystem::create_directories(dir / "folder.ini");
    // KESTRIN_DATA_DIR is left out because the data directory comes in through the global option
    // below.
    const std::vector<std::string> environment{"KESTRIN_KEY_FILE=" + (dir / "seal.key").string(),
                                               "XDG_DATA_HOME=" + (dir / "share").string(),
                                               "XDG_CONFIG_HOME=" + (dir / "config").string()};
    // An unreadable goods file ends both before anything reaches the network.
    for (const char* group : {"post", "wx"}) {
        // The global options have to lead and the group's own words are appended after them; the
        // other way round the run would end as a usage error before the configuration is loaded.
        std::vector<std::string> args{"--data-dir", (dir / "data").string(), "--config", (dir / "folder.ini").string()};
        if (std::string(group) == "post")
            args.insert(args.end(), {"post", "run", "--group", "@@g", "--goods-file", (dir / "missing").string()});
        else
            args.insert(args.end(), {"wx", "send-image", "@u", (dir / "missing").string()});
        const ProgramResult r = RunProgram(KESTRINCTL_BINARY, args, environment);
        EXPECT_NE(r.exitCode, 0) << group;
        const std::string warning = "cannot be read; built-in settings are used";
        const std::size_t first = r.err.find(warning);
        // This must stop the test when nothing was found: npos + 1 wraps to 0, and the search
        // below would then start from the beginning again and prove nothing.
        ASSERT_NE(first, std::string::npos) << group << "\n" << r.err;
        // Starting one character after the first hit finds only a second copy of the warning.
        EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << group << ": printed twice\n" << r.err;
    }
}

// What the simulator received as texts sent, in order.
std::vector<std::string> SentTexts(const SimServer& sim) {
    std::vector<std::string> texts;
    // A message without Content is kept as an empty text, so it still shows up in the comparison
    // instead of vanishing.
    for (const auto& entry : sim.Requests("/cgi-bin/mmwebwx-bin/webwxsendmsg"))
        texts.push_back(nlohmann::json::parse(entry.value("body", "{}"))["Msg"].value("Content", ""));
    return texts;
}

TEST(CliCommandLine, DoubleDashEndsTheOptionsOfSendText) {
    SimServer sim({"--auto-login", "0", "--long-poll", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    // The service takes sends only to a contact of this login.
    ASSERT_NE(sim.Control("config", R"({"contacts": [{"UserName": "@friend", "NickName": "朋友"}]})"), "");
    CliHome home(sim);
    const CliResult login = home.Run({"wx", "login"});
    ASSERT_EQ(login.exitCode, 0) << login.err;

    const CliResult help = home.Run({"wx", "send-text", "@friend", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kestrinctl wx send-text"), std::string::npos) << help.out;
    const CliResult misplaced = home.Run({"wx", "send-text", "@friend", "hi", "--config", "other.ini"});
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_TRUE(SentTexts(sim).empty()) << "help and usage errors send nothing";

    for (const std::string text : {"--help", "-x", "--", "-5"}) {
        const CliResult sent = home.Run({"wx", "send-text", "@friend", "--", text});
        EXPECT_EQ(sent.exitCode, 0) << text << "\n" << sent.err;
        ASSERT_EQ(sent.lines.size(), 1u) << text;
        EXPECT_EQ(sent.lines[0], (nlohmann::json{{"sent", "text"}, {"to", "@friend"}})) << text;
    }
    EXPECT_EQ(SentTexts(sim), (std::vector<std::string>{"--help", "-x", "--", "-5"}));
}

// A refused send or acceptance says why, in the server's own terms.
TEST(CliCommandLine, RefusedSendsAndAcceptancesSayWhy) {
    SimServer sim({"--auto-login", "0", "--long-poll", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    // Names outside this login reach no one (ret 1).
    ASSERT_NE(sim.Control("config", R"({"contacts": [{"UserName": "@friend", "NickName": "朋友"}],)"
                                    R"( "userNamesPerLogin": true})"),
              "");
    CliHome home(sim);
    const CliResult login = home.Run({"wx", "login"});
    ASSERT_EQ(login.exitCode, 0) << login.err;

    const CliResult text = home.Run({"wx", "send-text", "@stranger", "hi"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.err.find("发送失败：refused: ret 1"), std::string::npos) << text.err;

    const std::filesystem::path picture = home.DataDir() / "p.png";
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64, 'x');
    const CliResult image = home.Run({"wx", "send-image", "@stranger", picture.string()});
    EXPECT_EQ(image.exitCode, 1);
    EXPECT_NE(image.err.find("发送失败：refused"), std::string::npos) << image.err;

    const CliResult accept = home.Run({"wx", "accept", "@asker", "v2_no-such-request"});
    EXPECT_EQ(accept.exitCode, 1);
    EXPECT_NE(accept.err.find("通过好友请求失败：refused: ret 1"), std::string::npos) << accept.err;
}

}  // namespace
}  // namespace kestrin::jinbao
