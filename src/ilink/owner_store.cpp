#include "ilink/owner_store.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/secret_seal.h"

namespace kestrin::ilink {

OwnerStore::OwnerStore(std::filesystem::path dataDir, platform::SecretSeal& seal)
    : dataDir_(std::move(dataDir)), seal_(seal) {}

std::optional<OwnerCredentials> OwnerStore::Load(std::string* warning) const {
    const auto stored = platform::ReadWholeFile(dataDir_ / "owner.data");
    if (!stored || stored->empty()) return std::nullopt;
    const platform::SecretSeal::Opened opened = seal_.Open(*stored);
    if (opened.failed) {
        if (warning) *warning = "owner.data cannot be opened: " + opened.warning;
        return std::nullopt;
    }
    const nlohmann::json body = nlohmann::json::parse(opened.text, nullptr, false);
    if (!body.is_object()) {
        if (warning) *warning = "owner.data is not readable";
        return std::nullopt;
    }
    OwnerCredentials credentials{body.value("bot_token", ""), body.value("bot_id", ""), body.value("base_url", ""),
                                 body.value("owner", "")};
    if (!credentials.Complete()) return std::nullopt;
    return credentials;
}

bool OwnerStore::Save(const OwnerCredentials& credentials) {
    const nlohmann::json body = {{"bot_token", credentials.botToken},
                                 {"bot_id", credentials.botId},
                                 {"base_url", credentials.baseUrl},
                                 {"owner", credentials.ownerUserId}};
    const std::string sealed = seal_.Seal(body.dump());
    if (sealed.empty()) return false;
    std::error_code ignored;
    std::filesystem::create_directories(dataDir_, ignored);
    // A new bot starts reading its own messages from the start.
    std::filesystem::remove(dataDir_ / "owner.cursor", ignored);
    return platform::WriteFileAtomically(dataDir_ / "owner.data", sealed);
}

bool OwnerStore::Forget() {
    std::error_code ignored;
    std::filesystem::remove(dataDir_ / "owner.cursor", ignored);
    return std::filesystem::remove(dataDir_ / "owner.data", ignored);
}

std::string OwnerStore::Cursor() const { return platform::ReadWholeFile(dataDir_ / "owner.cursor").value_or(""); }

void OwnerStore::SaveCursor(const std::string& cursor) {
    if (!cursor.empty()) platform::WriteFileAtomically(dataDir_ / "owner.cursor", cursor);
}

}  // namespace kestrin::ilink
