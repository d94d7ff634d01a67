#include "ilink/owner_store.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data/encoding.h"
#include "ilink/reply_fields.h"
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
    OwnerCredentials credentials{TextMember(body, "bot_token"), TextMember(body, "bot_id"), TextMember(body, "base_url"),
                                 TextMember(body, "owner")};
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

std::string OwnerStore::Cursor() const {
    // The server's cursor is JSON text; bytes that are not UTF-8 are a
    // damaged file, and reading from the start again is all that is left.
    std::string cursor = platform::ReadWholeFile(dataDir_ / "owner.cursor").value_or("");
    return IsValidUtf8(cursor) ? cursor : std::string();
}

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
    // A time the clock cannot hold, or before 1970, is no time we wrote.
    constexpr std::int64_t kLatestMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count();
    const std::optional<std::int64_t> at = IntegerMember(body, "at_ms");
    const std::optional<std::int64_t> sends = IntegerMember(body, "sends");
    if (!at || *at < 0 || *at > kLatestMs || !sends) return std::nullopt;
    OwnerContext context{TextMember(body, "token"),
                         std::chrono::system_clock::time_point(std::chrono::milliseconds(*at)),
                         static_cast<int>(std::clamp<std::int64_t>(*sends, 0, std::numeric_limits<int>::max()))};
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
