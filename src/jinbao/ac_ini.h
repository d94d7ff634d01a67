#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::jinbao {

// The open-platform tokens kept in ac.ini: [ac] 1, [rec] 2, [time] 3, and
// when the platform said, [expiry] access and refresh.
struct StoredTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string tokenTime;  // 10-digit Unix seconds of the last save
    std::string accessExpiresAt;   // Unix seconds the access token ends; "" when unknown
    std::string refreshExpiresAt;  // Unix seconds the refresh token ends; "" when unknown
    std::string warning;    // a sealed token that could not be opened ("" when none)
};

// Missing file or keys read as empty texts. Sealed tokens are opened; plain
// ones from older files are taken as they are (and sealed at the next save).
StoredTokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal);

// Writes both tokens sealed, then the time, in that order, then the ends the
// platform gave (when given). false, with the file unchanged, when a token
// cannot be sealed; false when it cannot be written.
bool WriteAcIni(const std::filesystem::path& acIni, platform::SecretSeal& seal, std::string_view accessToken,
                std::string_view refreshToken, std::string_view tokenTime, std::string_view accessExpiresAt = {},
                std::string_view refreshExpiresAt = {});

}  // namespace kestrin::jinbao
