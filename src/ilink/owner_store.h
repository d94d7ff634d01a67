#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "data/outcome.h"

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

// The owner's latest message as far as the bot may send on it: its
// context_token, when it came and how many sends it has given.
struct OwnerContext {
    std::string token;
    std::chrono::system_clock::time_point at{};
    int sends = 0;
};

// The data directory's owner.data (the credentials, sealed like wx.data)
// and owner.cursor (the getupdates cursor, opaque to us), and owner.context
// (the owner's latest context token, sealed alike), so a run started again
// can still reach the owner on it.
class OwnerStore {
public:
    OwnerStore(std::filesystem::path dataDir, platform::SecretSeal& seal);

    // The bound bot. NotConfigured when no owner is bound (nothing stored, or
    // not all of it); BadReply, with why, when owner.data cannot be opened or read.
    Result<OwnerCredentials> Load() const;
    bool Save(const OwnerCredentials& credentials);
    bool Forget();

    // "" when none is kept, or what is kept is not UTF-8.
    std::string Cursor() const;
    // An empty cursor is never saved.
    void SaveCursor(const std::string& cursor);

    // nullopt when none is kept or it cannot be opened.
    std::optional<OwnerContext> Context() const;
    void SaveContext(const OwnerContext& context);

private:
    std::filesystem::path dataDir_;
    platform::SecretSeal& seal_;
};

}  // namespace kestrin::ilink
