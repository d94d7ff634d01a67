#include "app/settings_files.h"


#include "data/text.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"

namespace kestrin::app {

namespace {

constexpr std::string_view kLineMark = "丨";

}  // namespace

SettingsFiles SettingsFiles::In(const std::filesystem::path& dataDir) {
    return {dataDir / "pz.ini", dataDir / "ac.ini", dataDir / "tg.ini", dataDir / "sc.ini"};
}

std::string EncodeMultiLine(std::string_view text) { return ReplaceAll(text, "\r\n", kLineMark); }

std::string DecodeMultiLine(std::string_view stored) { return ReplaceAll(stored, kLineMark, "\r\n"); }

state::Tokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal, std::string* warning) {
    jinbao::StoredTokens stored = jinbao::ReadAcIni(acIni, seal);
    if (warning) *warning = stored.warning;
    return {std::move(stored.accessToken), std::move(stored.refreshToken), std::move(stored.tokenTime),
            std::move(stored.accessExpiresAt), std::move(stored.refreshExpiresAt)};
}

}  // namespace kestrin::app
