/*
 * Checks the sealing of short secrets under a key kept in its own file. Seal creates that key when
 * it is missing and returns text marked with a prefix, or an empty string on failure with the
 * reason in LastProblem. Open takes unmarked text as it is and reports a marked value that it
 * cannot open through failed and warning, with empty text. The key file must have the right size
 * and mode and must not be a symbolic link, and one that breaks these rules is refused and not
 * replaced.
 */
#include "platform/secret_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env_guard.h"
#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SecretSealTest, SealsAndOpensUnderAKeyCreatedOnFirstUse) {
    TempDir dir;
    // Neither folder exists yet, so the first Seal has to create both before it can store the key.
    const auto keyFile = dir / "config" / "kestrin" / "seal.key";
    SecretSeal seal(keyFile);
    const std::string secret = "access-token 令牌 😀";
    const std::string sealed = seal.Seal(secret);
    ASSERT_TRUE(SecretSeal::IsSealed(sealed)) << seal.LastProblem();
    EXPECT_EQ(sealed.find("access-token"), std::string::npos);
    EXPECT_NE(seal.Seal(secret), sealed);  // a fresh nonce every time
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ModeOf(keyFile.parent_path()), 0700u);
    // The key is stored as 32 raw bytes, with no header and no line end.
    EXPECT_EQ(ReadFileBytes(keyFile).size(), 32u);

    // Another process (a new object) reads the same key from the file.
    const SecretSeal later(keyFile);
    const SecretSeal::Opened opened = later.Open(sealed);
    EXPECT_EQ(opened.text, secret);
    EXPECT_TRUE(opened.wasSealed);
    EXPECT_FALSE(opened.failed);
    EXPECT_TRUE(opened.warning.empty());
    EXPECT_EQ(later.Open(seal.Seal("")).text, "");
    EXPECT_EQ(ReadFileBytes(keyFile).size(), 32u);  // not replaced
}

TEST(SecretSealTest, PlainLegacyTextIsTakenAsItIs) {
    TempDir dir;
    const SecretSeal seal(dir / "seal.key");
    // The last text differs from the real prefix only in letter case, so the prefix has to be
    // matched exactly.
    for (const std::string legacy : {"plainLegacyAccessToken0123456789", "", "kseal1:lower-case is no prefix"}) {
        const SecretSeal::Opened opened = seal.Open(legacy);
        EXPECT_EQ(opened.text, legacy);
        EXPECT_FALSE(opened.wasSealed);
        EXPECT_FALSE(opened.failed);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "seal.key"));  // reading never creates a key
}

TEST(SecretSealTest, AValueThatNoLongerOpensReadsAsEmptyWithAWarning) {
    TempDir dir;
    SecretSeal original(dir / "a.key");
    const std::string sealed = original.Seal("refresh-token");
    ASSERT_FALSE(sealed.empty());
    std::string tampered = sealed;
    // Base64 ends in at most two padding signs, so the third character from the end carries data.
    // Swapping it for another letter keeps the text looking like base64, and the choice between A
    // and B makes sure that it really changes.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    SecretSeal otherKey(dir / "b.key");
    // Sealing something creates b.key. Without it this case would only repeat the one with the
    // missing key.
    ASSERT_FALSE(otherKey.Seal("x").empty());
    const SecretSeal lostKey(dir / "missing.key");
    const std::vector<std::pair<const SecretSeal*, std::string>> cases = {
        {&lostKey, sealed},                      // the key file is gone
        {&otherKey, sealed},                     // a new key replaced it
        {&original, tampered},                   // the stored text was changed
        {&original, "KSEAL1:not base64!"},
        {&original, "KSEAL1:"},
        {&original, std::string(SecretSeal::kSealPrefix) + "AAAA"},  // shorter than a nonce
    };
    for (const auto& [seal, stored] : cases) {
        const SecretSeal::Opened opened = seal->Open(stored);
        // A value with the prefix counts as sealed even when it is malformed. AAAA, for example,
        // decodes to just three bytes, and it must fail and not be returned as legacy plain text.
        EXPECT_TRUE(opened.failed) << stored;
        EXPECT_TRUE(opened.wasSealed);
        EXPECT_EQ(opened.text, "");
        EXPECT_FALSE(opened.warning.empty());
    }
    // The warning names the missing file, so the user can see which key to bring back.
    EXPECT_NE(lostKey.Open(sealed).warning.find("missing.key"), std::string::npos);
}

TEST(SecretSealTest, ABadKeyFileIsAClearFailure) {
    TempDir dir;
    SecretSeal good(dir / "good.key");
    // This value opens under good.key, so the failures below come from the key files and not from
    // the stored text.
    const std::string sealed = good.Seal("secret");
    ASSERT_FALSE(sealed.empty());

    struct BadKey {
        const char* name;
        std::string bytes;
        mode_t mode;
        const char* problem;
    };
    // The file open.key holds the bytes of the good key, so its mode of 0644 is the only reason to
    // refuse it.
    const std::vector<BadKey> cases = {
        {"short.key", std::string(16, 'k'), 0600, "wrong size"},
        {"long.key", std::string(33, 'k'), 0600, "wrong size"},
        {"open.key", ReadFileBytes(dir / "good.key"), 0644, "0600"},
    };
    for (const BadKey& c : cases) {
        // The mode is set after the file is written, so the umask has no say in it.
        WriteFileBytes(dir / c.name, c.bytes);
        ::chmod((dir / c.name).c_str(), c.mode);
        SecretSeal seal(dir / c.name);
        // A failed Seal gives back an empty string and not the plain secret, so a caller cannot
        // store the secret unsealed by mistake.
        EXPECT_EQ(seal.Seal("secret"), "") << c.name;
        EXPECT_NE(seal.LastProblem().find(c.problem), std::string::npos) << seal.LastProblem();
        const SecretSeal::Opened opened = seal.Open(sealed);
        EXPECT_TRUE(opened.failed) << c.name;
        EXPECT_NE(opened.warning.find(c.problem), std::string::npos) << opened.warning;
        EXPECT_EQ(ReadFileBytes(dir / c.name), c.bytes);  // never replaced
    }
    std::filesystem::create_directory(dir / "folder.key");
    SecretSeal folder(dir / "folder.key");
    EXPECT_EQ(folder.Seal("secret"), "");
    // The link points to a key that works, so it is refused for being a link and not for what it
    // leads to.
    std::filesystem::create_symlink(dir / "good.key", dir / "link.key");
    SecretSeal link(dir / "link.key");
    EXPECT_EQ(link.Seal("secret"), "");
    EXPECT_NE(link.LastProblem().find("symbolic link"), std::string::npos) << link.LastProblem();
}

TEST(SecretSealTest, DefaultKeyFileFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> keyFile, configHome, home;
        std::string expected;
    };
    // KESTRIN_KEY_FILE names the file itself, while the other two only supply the folder above
    // kestrin/seal.key. An empty key file variable counts as unset, and a relative XDG_CONFIG_HOME
    // is passed over in favour of HOME.
    const std::vector<Case> cases = {
        {"/k/seal.key", "/cfg", "/home/u", "/k/seal.key"},
        {"", "/cfg", "/home/u", "/cfg/kestrin/seal.key"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/kestrin/seal.key"},
        {std::nullopt, "relative/cfg", "/home/u", "/home/u/.config/kestrin/seal.key"},
    };
    for (const Case& c : cases) {
        EnvGuard keyFile("KESTRIN_KEY_FILE", c.keyFile), config("XDG_CONFIG_HOME", c.configHome), home("HOME", c.home);
        EXPECT_EQ(SecretSeal::DefaultKeyFile(), std::filesystem::path(c.expected));
    }
}

}  // namespace
}  // namespace kestrin::platform
