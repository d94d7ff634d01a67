#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::ilink {

// What binding gave: the bot's token and id, the API address it was bound
// on, and the owner (the WeChat user who scanned).
struct OwnerCredentials {
    std::string botToken;
    std::string botId;
    std::string baseUrl;
    std::string ownerUserId;
    bool Complete() const { return !botToken.empty() && !ownerUserId.empty(); }
};

// The data directory's owner.data (the credentials, sealed like wx.data)
// and owner.cursor (the getupdates cursor, opaque to us).
class OwnerStore {
public:
    OwnerStore(std::filesystem::path dataDir, platform::SecretSeal& seal);

    // nullopt when nothing is stored or it cannot be opened (warning says why).
    std::optional<OwnerCredentials> Load(std::string* warning = nullptr) const;
    bool Save(const OwnerCredentials& credentials);
    bool Forget();

    std::string Cursor() const;
    // An empty cursor is never saved.
    void SaveCursor(const std::string& cursor);

private:
    std::filesystem::path dataDir_;
    platform::SecretSeal& seal_;
};

}  // namespace kestrin::ilink
