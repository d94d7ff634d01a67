// Every secret the services hand out stays sealed on disk: after a full round
// of kestrinctl against a private kestrin-sim (WeChat QR login, open-platform
// authorization, Jinbao web login, a picture sent, positions and goods listed)
// no file under the data, config and home folders holds any of them as text.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "data/encoding.h"
#include "support/sim_client.h"
#include "data/url_codec.h"
#include "platform/config.h"
#include "sim_cli.h"

namespace kestrin::jinbao {
namespace {

using testing::CliHome;
using testing::CliResult;
using testing::SimServer;

constexpr const char* kMobile = "13800138000";
constexpr const char* kJinbaoPassword = "kestrin123";

std::string Describe(const CliResult& r) { return "exit " + std::to_string(r.exitCode) + "\nout: " + r.out + "\nerr: " + r.err; }

// A 1x1 PNG.
const std::string kPicture(
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
        "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
        67);

// The same escapes with lower-case hex digits, which some writers use.
std::string LowerHexEscapes(std::string encoded) {
    for (std::size_t at = encoded.find('%'); at != std::string::npos; at = encoded.find('%', at + 1))
        for (std::size_t i = at + 1; i < at + 3 && i < encoded.size(); ++i)
            encoded[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[i])));
    return encoded;
}

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each way a secret could stand in a file as readable text.
std::map<std::string, std::string> Forms(const std::string& secret) {
    std::map<std::string, std::string> forms{{"plain", secret},
                                             {"url-encoded", UrlEncode(secret)},
                                             {"url-encoded (lower hex)", LowerHexEscapes(UrlEncode(secret))},
                                             {"UTF-16", Utf16Le(secret)}};
    if (const auto gb = Utf8ToGb18030(secret)) forms.emplace("GBK", *gb);
    return forms;
}

struct Secret {
    std::string what;
    std::string value;
};

class SecretsAtRest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.Problem(), "");
        ASSERT_NE(sim.Control("config", R"({"contacts":[{"IsGroup":true,"NickName":"群A"}]})").find("\"ok\""),
                  std::string::npos);
    }

    // What the simulator says it issued, and the keys the configuration gave.
    std::vector<Secret> Secrets() const {
        std::vector<Secret> out;
        const platform::Config config = platform::Config::Load(sim.ConfigFile());
        out.push_back({"config OpenApiClientSecret", config.Get("OpenApiClientSecret")});
        out.push_back({"Jinbao password", kJinbaoPassword});
        const auto issued = nlohmann::json::parse(sim.Issued(), nullptr, false);
        for (const auto& entry : issued.value("secrets", nlohmann::json::array()))
            out.push_back({entry.value("service", "") + " " + entry.value("kind", ""), entry.value("value", "")});
        return out;
    }

    SimServer sim{{"--auto-login", "0", "--long-poll", "0.3"}};
};

TEST_F(SecretsAtRest, NoIssuedSecretIsStoredInTheClear) {
    // The web site as the source, so its session cookie is issued and kept too.
    kestrin::testing::UseJinbaoWebSource(sim.ConfigFile());
    CliHome home(sim);
    CliResult r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string code = nlohmann::json::parse(sim.Control("auth-code"), nullptr, false).value("code", "");
    ASSERT_FALSE(code.empty());
    r = home.Run({"auth", "code", code});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = home.Run({"jinbao", "login", kMobile}, std::string(kJinbaoPassword) + "\n");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    const std::filesystem::path picture = home.DataDir().parent_path() / "picture.png";
    kestrin::testing::WriteFileBytes(picture, kPicture);
    r = home.Run({"wx", "send-image", "群A", picture.string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::filesystem::remove(picture);
    r = home.Run({"ddk", "pids"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = home.Run({"jinbao", "goods"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    const std::vector<Secret> secrets = Secrets();
    // Without every kind the search below would prove little.
    std::set<std::string> kinds;
    for (const Secret& s : secrets) {
        ASSERT_FALSE(s.value.empty()) << s.what;
        kinds.insert(s.what);
    }
    for (const char* kind : {"wechat login ticket", "wechat wxsid", "wechat skey", "wechat pass_ticket",
                             "wechat webwx_data_ticket", "wechat webwx_auth_ticket", "wechat webwxuvid", "oauth code",
                             "oauth access_token", "oauth refresh_token", "jinbao session cookie"})
        EXPECT_TRUE(kinds.contains(kind)) << kind;

    // The data, config (the seal key's) and home folders of the runs.
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"data", "config", "home", "share"}) {
        const std::filesystem::path root = home.DataDir().parent_path() / folder;
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // The stores the secrets are kept in are there to be searched.
    for (const char* stored : {"ac.ini", "cookies.txt"})
        EXPECT_TRUE(std::filesystem::exists(home.DataDir() / stored)) << stored;

    for (const auto& file : files) {
        const std::string bytes = kestrin::testing::ReadFileBytes(file);
        for (const Secret& secret : secrets)
            for (const auto& [form, text] : Forms(secret.value))
                EXPECT_EQ(bytes.find(text), std::string::npos)
                        << secret.what << " (" << form << ") in the clear in " << file.string();
    }
}

}  // namespace
}  // namespace kestrin::jinbao
