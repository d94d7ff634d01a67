#pragma once
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// Per-user protection of secrets at rest: XChaCha20-Poly1305 under a 32-byte key
// kept in a file only the user can read. A sealed value is text:
// kSealPrefix + Base64(nonce | ciphertext).
class SecretSeal {
public:
    static constexpr std::string_view kSealPrefix = "KSEAL1:";

    explicit SecretSeal(std::filesystem::path keyFile);      // created on first Seal, mode 0600, folder 0700
    ~SecretSeal();
    SecretSeal(const SecretSeal&) = delete;
    SecretSeal& operator=(const SecretSeal&) = delete;

    static std::filesystem::path DefaultKeyFile();           // $KESTRIN_KEY_FILE, else $XDG_CONFIG_HOME/kestrin/seal.key (XDG default ~/.config)
    static bool IsSealed(std::string_view stored);           // has the recognisable prefix
    const std::filesystem::path& KeyFile() const;

    std::string Seal(std::string_view plain);                // prefix + Base64(nonce|ciphertext); "" on failure (see LastProblem)
    struct Opened { std::string text; bool wasSealed = false; bool failed = false; std::string warning; };
    Opened Open(std::string_view stored) const;              // unprefixed = plain legacy text as it is; prefixed but not openable = empty text, failed, warning

    // Why the last Seal gave "" (key file unreadable, wrong size or mode...); "" after a success.
    std::string LastProblem() const;

private:
    // Loads (and when `create`, first creates) the key; false with problem_ set.
    bool LoadKey(bool create) const;

    std::filesystem::path keyFile_;
    mutable std::mutex mutex_;
    mutable std::optional<std::array<unsigned char, 32>> key_;
    mutable std::string problem_;
};

}  // namespace kestrin::platform
