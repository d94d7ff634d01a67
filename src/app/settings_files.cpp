#include "app/settings_files.h"

#include <iostream>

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

state::Tokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal) {
    jinbao::StoredTokens stored = jinbao::ReadAcIni(acIni, seal);
    if (!stored.warning.empty()) std::cerr << "kestrin: ac.ini: " << stored.warning << '\n';
    return {std::move(stored.accessToken), std::move(stored.refreshToken), std::move(stored.tokenTime),
            std::move(stored.accessExpiresAt), std::move(stored.refreshExpiresAt)};
}

}  // namespace kestrin::app
