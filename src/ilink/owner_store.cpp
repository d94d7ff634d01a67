#include "ilink/owner_store.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/secret_seal.h"

namespace kestrin::ilink {

OwnerStore::OwnerStore(std::filesystem::path dataDir, platform::SecretSeal& seal)
    : dataDir_(std::move(dataDir)), seal_(seal) {}

Result<OwnerCredentials> OwnerStore::Load() const {
    const Outcome unbound = Outcome::Failure(FailureKind::NotConfigured, "no owner is bound (kestrinctl owner login)");
    const auto stored = platform::ReadWholeFile(dataDir_ / "owner.data");
    if (!stored || stored->empty()) return {unbound};
    const platform::SecretSeal::Opened opened = seal_.Open(*stored);
    if (opened.failed) return {Outcome::Failure(FailureKind::BadReply, "owner.data cannot be opened: " + opened.warning)};
    const nlohmann::json body = nlohmann::json::parse(opened.text, nullptr, false);
    if (!body.is_object()) return {Outcome::Failure(FailureKind::BadReply, "owner.data is not readable")};
    OwnerCredentials credentials{body.value("bot_token", ""), body.value("bot_id", ""), body.value("base_url", ""),
                                 body.value("owner", "")};
    if (!credentials.Complete()) return {unbound};
    return {Outcome::Success(), std::move(credentials)};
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
    // A new bot starts reading its own messages from the start, and has no
    // conversation yet.
    std::filesystem::remove(dataDir_ / "owner.cursor", ignored);
    std::filesystem::remove(dataDir_ / "owner.context", ignored);
    return platform::WriteFileAtomically(dataDir_ / "owner.data", sealed);
}

bool OwnerStore::Forget() {
    std::error_code ignored;
    std::filesystem::remove(dataDir_ / "owner.cursor", ignored);
    std::filesystem::remove(dataDir_ / "owner.context", ignored);
    return std::filesystem::remove(dataDir_ / "owner.data", ignored);
}

std::string OwnerStore::Cursor() const { return platform::ReadWholeFile(dataDir_ / "owner.cursor").value_or(""); }

void OwnerStore::SaveCursor(const std::string& cursor) {
    if (!cursor.empty()) platform::WriteFileAtomically(dataDir_ / "owner.cursor", cursor);
}

std::optional<OwnerContext> OwnerStore::Context() const {
    const auto stored = platform::ReadWholeFile(dataDir_ / "owner.context");
    if (!stored || stored->empty()) return std::nullopt;
    const platform::SecretSeal::Opened opened = seal_.Open(*stored);
    if (opened.failed) return std::nullopt;
    const nlohmann::json body = nlohmann::json::parse(opened.text, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto at = body.find("at_ms");
    const auto sends = body.find("sends");
    if (at == body.end() || !at->is_number_integer() || sends == body.end() || !sends->is_number_integer())
        return std::nullopt;
    OwnerContext context{body.value("token", ""),
                         std::chrono::system_clock::time_point(std::chrono::milliseconds(at->get<std::int64_t>())),
                         std::max(0, sends->get<int>())};
    if (context.token.empty()) return std::nullopt;
    return context;
}

void OwnerStore::SaveContext(const OwnerContext& context) {
    const nlohmann::json body = {
            {"token", context.token},
            {"at_ms", std::chrono::duration_cast<std::chrono::milliseconds>(context.at.time_since_epoch()).count()},
            {"sends", context.sends}};
    const std::string sealed = seal_.Seal(body.dump());
    if (!sealed.empty()) platform::WriteFileAtomically(dataDir_ / "owner.context", sealed);
}

}  // namespace kestrin::ilink
