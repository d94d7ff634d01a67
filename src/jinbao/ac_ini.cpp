#include "jinbao/ac_ini.h"

#include "platform/profile_file.h"
#include "platform/secret_seal.h"

namespace kestrin::jinbao {
namespace {

std::string OpenToken(const platform::SecretSeal& seal, const std::string& stored, std::string_view what,
                      std::string& warning) {
    auto opened = seal.Open(stored);
    if (opened.failed) {
        if (!warning.empty()) warning += "; ";
        warning += std::string(what) + ": " + opened.warning;
    }
    return opened.text;
}

}  // namespace

StoredTokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal) {
    const platform::ProfileFile file(acIni);
    StoredTokens tokens;
    tokens.accessToken = OpenToken(seal, file.ReadString("ac", "1"), "ac.ini access token", tokens.warning);
    tokens.refreshToken = OpenToken(seal, file.ReadString("rec", "2"), "ac.ini refresh token", tokens.warning);
    tokens.tokenTime = file.ReadString("time", "3");
    tokens.accessExpiresAt = file.ReadString("expiry", "access");
    tokens.refreshExpiresAt = file.ReadString("expiry", "refresh");
    return tokens;
}

bool WriteAcIni(const std::filesystem::path& acIni, platform::SecretSeal& seal, std::string_view accessToken,
                std::string_view refreshToken, std::string_view tokenTime, std::string_view accessExpiresAt,
                std::string_view refreshExpiresAt) {
    // An empty token stays empty: there is nothing to protect.
    const std::string sealedAccess = accessToken.empty() ? std::string() : seal.Seal(accessToken);
    const std::string sealedRefresh = refreshToken.empty() ? std::string() : seal.Seal(refreshToken);
    if ((!accessToken.empty() && sealedAccess.empty()) || (!refreshToken.empty() && sealedRefresh.empty()))
        return false;
    platform::ProfileFile file(acIni);
    if (!file.WriteString("ac", "1", sealedAccess) || !file.WriteString("rec", "2", sealedRefresh) ||
            !file.WriteString("time", "3", tokenTime))
        return false;
    // Ends of an older grant would mislead the renewal: written even when unknown.
    return file.WriteString("expiry", "access", accessExpiresAt) &&
           file.WriteString("expiry", "refresh", refreshExpiresAt);
}

}  // namespace kestrin::jinbao
