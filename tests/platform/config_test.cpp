/*
 * Pins down how settings are layered and kept: built-in defaults lie at the bottom, the [kestrin]
 * section of an ini file overrides them by name, and a Save followed by a Load has to give the
 * same values back. The client secret passes through a SecretSeal on its way to and from the file,
 * so both calls need the same key. The last two tests cover how the config file and the data
 * directory are located, with EnvGuard fixing the environment for one case at a time.
 */
#include "platform/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "env_guard.h"
#include "platform/data_dir.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Settings whose default is empty are compared too, so giving one of them a value makes this test
// fail.
TEST(ConfigTest, DefaultsNameTheRealServices) {
    const Config config = Config::Defaults();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"WebWxPrimaryHost", "wx.qq.com"},
        {"WebWxSecondHost", "wx2.qq.com"},
        {"WebWxLoginHost", "login.wx.qq.com"},
        {"WebWxQrCodeHost", "login.weixin.qq.com"},
        {"WebWxPushHost", "webpush.wx.qq.com"},
        {"WebWxPushHost2", "webpush.wx2.qq.com"},
        {"JinbaoWebHost", "jinbao.pinduoduo.com"},
        {"OpenApiGatewayUrl", "https://gw-api.pinduoduo.com/api/router"},
        {"OpenApiTokenUrl", "https://open-api.pinduoduo.com/oauth/token"},
        {"OAuthAuthorizeUrl", "https://jinbao.pinduoduo.com/open.html"},
        {"TuringApiUrl", "http://openapi.tuling123.com/openapi/api/v2"},
        {"ShortUrlApiUrl", ""},
        {"OpenApiGoodsIdentity", "goods_sign"},
        {"OpenApiCustomParameters", ""},
        {"GoodsPageUrl", "https://mobile.yangkeduo.com/goods.html?goods_id="},
        {"CmsResultPageUrl", "https://mobile.yangkeduo.com/duo_cms_mall.html?pid="},
        {"TuringSignupUrl", "https://www.tuling123.com"},
        {"OpenApiClientId", ""},
        {"OpenApiClientSecret", ""},
        {"OAuthRedirectUri", ""},
        {"InWindowRedirectUri", ""},
        {"ShortUrlSourceKey", ""},
        {"VersionCheckUrl", ""},
        {"ExtraCaFile", ""},
        {"Proxy", ""},
    };
    const std::vector<std::string> names = Config::Names();
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(config.Get(name), value) << name;
        // Get answers an unknown name with an empty string, so for the empty defaults the
        // comparison above would pass even for a misspelt name. Finding the name in the list is
        // what proves that the setting exists.
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // For these pages only the names are pinned here, so their default addresses can change
    // without touching this test.
    for (const char* name : {"DownloadPageUrl", "PromoPageUrl", "NoticePageUrl", "HelpPageUrl", "PidHelpPageUrl"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(config.Get("NoSuchSetting"), "");
    TempDir dir;
    // A file that does not exist is an ordinary first start: the defaults apply and there is no
    // warning.
    const Config missing = Config::Load(dir / "config.ini");
    for (const std::string& name : names) EXPECT_EQ(missing.Get(name), config.Get(name)) << name;
    EXPECT_TRUE(missing.Warnings().empty());
    // A directory under the file's name exists but cannot be read as a file. That gives the
    // defaults too, but with one warning.
    std::filesystem::create_directory(dir / "folder.ini");
    const Config unreadable = Config::Load(dir / "folder.ini");
    EXPECT_EQ(unreadable.Get("WebWxPrimaryHost"), "wx.qq.com");
    EXPECT_EQ(unreadable.Warnings().size(), 1u);
}

TEST(ConfigTest, TheFileOverridesWhatItNamesAndKeepsPortsAndUnknownLines) {
    TempDir dir;
    // As the simulator writes it: UTF-8 without a mark, hosts with ports, an informational key.
    const std::string text =
        "[kestrin]\n"
        "WebWxPrimaryHost=wx.kestrin.localhost:8443\n"
        "webwxpushhost2 = webpush.wx2.kestrin.localhost:8443\n"
        "VersionCheckUrl=https://pages.kestrin.localhost:8443/version.txt\n"
        "ExtraCaFile=/tmp/模拟/ca.pem\n"
        "SimHttpPort=8080\n";
    WriteFileBytes(dir / "config.ini", text);
    Config config = Config::Load(dir / "config.ini");
    EXPECT_EQ(config.Get("WebWxPrimaryHost"), "wx.kestrin.localhost:8443");
    // The file spells this key in lower case and puts blanks around the equals sign, and it still
    // reaches the setting.
    EXPECT_EQ(config.Get("WebWxPushHost2"), "webpush.wx2.kestrin.localhost:8443");
    EXPECT_EQ(config.Get("ExtraCaFile"), "/tmp/模拟/ca.pem");
    EXPECT_EQ(config.Get("WebWxSecondHost"), "wx2.qq.com");
    // A key that is not a known setting cannot be read through Get, yet Save has to keep its line,
    // as the check on the saved text shows.
    EXPECT_EQ(config.Get("SimHttpPort"), "");

    config.Set("Proxy", "http://127.0.0.1:3128");
    config.Set("VersionCheckUrl", "");  // back to the default, which must reach the file
    config.Set("NoSuchSetting", "ignored");
    ASSERT_TRUE(config.Save(dir / "config.ini"));
    const std::string saved = ReadFileBytes(dir / "config.ini");
    // Proxy had no line of its own, so it goes after the last key of the section. It ends in a
    // bare line feed like the rest of this file.
    EXPECT_NE(saved.find("SimHttpPort=8080\nProxy=http://127.0.0.1:3128\n"), std::string::npos) << saved;
    // The value equals the default, but dropping the change would leave the old address in the
    // file, and the next Load would bring it back.
    EXPECT_NE(saved.find("\nVersionCheckUrl=\n"), std::string::npos);
    EXPECT_EQ(saved.find("NoSuchSetting"), std::string::npos);
    EXPECT_EQ(saved.find("WebWxSecondHost"), std::string::npos);  // defaults stay out
    // The round trip covers the whole list of names, so a setting that Save loses shows up here
    // even if no check above mentions it.
    const Config reloaded = Config::Load(dir / "config.ini");
    for (const std::string& name : Config::Names()) EXPECT_EQ(reloaded.Get(name), config.Get(name)) << name;
}

// One saved file is opened with the right key, with no seal and with a key file that does not
// exist. Only the first may give the secret back, while the other two must not hand out the sealed
// text as if it were the secret.
TEST(ConfigTest, TheClientSecretIsStoredSealed) {
    TempDir dir;
    SecretSeal seal(dir / "seal.key");
    Config config = Config::Defaults();
    config.Set("OpenApiClientId", "client0001");
    config.Set("OpenApiClientSecret", "secret0001");
    ASSERT_TRUE(config.Save(dir / "config.ini", seal));
    const std::string saved = ReadFileBytes(dir / "config.ini");
    EXPECT_EQ(saved.find("secret0001"), std::string::npos);
    // The prefix is what tells Load that the value has to be opened and is not plain text.
    EXPECT_NE(saved.find("OpenApiClientSecret=KSEAL1:"), std::string::npos);
    EXPECT_NE(saved.find("OpenApiClientId=client0001"), std::string::npos);

    const Config opened = Config::Load(dir / "config.ini", seal);
    EXPECT_EQ(opened.Get("OpenApiClientSecret"), "secret0001");
    EXPECT_TRUE(opened.Warnings().empty());

    // Without a seal the secret reads as empty and one warning is given, but the client id beside
    // it still loads.
    const Config noSeal = Config::Load(dir / "config.ini");
    EXPECT_EQ(noSeal.Get("OpenApiClientSecret"), "");
    EXPECT_EQ(noSeal.Get("OpenApiClientId"), "client0001");
    EXPECT_EQ(noSeal.Warnings().size(), 1u);

    const SecretSeal lost(dir / "gone.key");
    const Config lostKey = Config::Load(dir / "config.ini", lost);
    EXPECT_EQ(lostKey.Get("OpenApiClientSecret"), "");
    ASSERT_EQ(lostKey.Warnings().size(), 1u);
    // The warning has to name the setting, so that the user knows which value to enter again.
    EXPECT_NE(lostKey.Warnings()[0].find("OpenApiClientSecret"), std::string::npos);

    // A secret written by hand in plain text is taken as it is.
    ProfileFile(dir / "plain.ini", TextEncoding::Utf8).WriteString("kestrin", "OpenApiClientSecret", "handwritten");
    EXPECT_EQ(Config::Load(dir / "plain.ini", seal).Get("OpenApiClientSecret"), "handwritten");
}

TEST(ConfigTest, ConfigFileIsTheCommandLineOrTheDataDirectory) {
    EXPECT_EQ(ConfigFile("/data", std::nullopt), std::filesystem::path("/data/config.ini"));
    EXPECT_EQ(ConfigFile("/data", std::filesystem::path("/etc/k.ini")), std::filesystem::path("/etc/k.ini"));
    // An empty path counts as no path at all, just like nullopt.
    EXPECT_EQ(ConfigFile("/data", std::filesystem::path()), std::filesystem::path("/data/config.ini"));
}

// The first source that holds a usable value wins. An empty KESTRIN_DATA_DIR and a relative
// XDG_DATA_HOME are passed over, so the last row ends up under HOME although XDG_DATA_HOME is set.
TEST(DataDirTest, CommandLineThenEnvironmentThenXdgDataHome) {
    TempDir dir;
    const std::string root = dir.Path().string();
    // For the three variables nullopt means unset, while an empty string means set but empty.
    struct Case {
        std::optional<std::string> commandLine, kestrinDataDir, xdgDataHome, home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {root + "/cli", root + "/env", root + "/xdg", root + "/home", root + "/cli"},
        {std::nullopt, root + "/env", root + "/xdg", root + "/home", root + "/env"},
        {std::nullopt, "", root + "/xdg", root + "/home", root + "/xdg/kestrin"},
        {std::nullopt, std::nullopt, std::nullopt, root + "/home", root + "/home/.local/share/kestrin"},
        {std::nullopt, std::nullopt, "relative", root + "/home2", root + "/home2/.local/share/kestrin"},
    };
    for (const Case& c : cases) {
        // The guards live for one turn of the loop, so the old values are back before the next
        // case sets its own.
        EnvGuard data("KESTRIN_DATA_DIR", c.kestrinDataDir), xdg("XDG_DATA_HOME", c.xdgDataHome), home("HOME", c.home);
        std::optional<std::filesystem::path> commandLine;
        if (c.commandLine) commandLine = *c.commandLine;
        const std::filesystem::path resolved = ResolveDataDir(commandLine);
        EXPECT_EQ(resolved, std::filesystem::path(c.expected));
        // Resolving also creates the directory, with its missing parents, since nothing under root
        // exists beforehand.
        EXPECT_TRUE(std::filesystem::is_directory(resolved)) << resolved;
    }
    struct stat info {};
    // The fourth case created .local only as a parent on the way to the data directory. Checking
    // it shows that parents are made private to the user as well, not just the last folder.
    ASSERT_EQ(::stat((root + "/home/.local").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace kestrin::platform
