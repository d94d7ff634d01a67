#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/tokens.h"

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::app {

// The four settings files of the data directory.
struct SettingsFiles {
    std::filesystem::path pzIni;  // templates, guide and filter settings
    std::filesystem::path acIni;  // the open-platform tokens
    std::filesystem::path tgIni;  // promotion position bound to each group
    std::filesystem::path scIni;  // CMS mall sign per promotion position

    static SettingsFiles In(const std::filesystem::path& dataDir);
};

// Multi-line values keep a line break as "丨" in the files.
std::string EncodeMultiLine(std::string_view text);
std::string DecodeMultiLine(std::string_view stored);

// ac.ini through the Jinbao client's reader: sealed tokens are opened, plain
// ones from older files taken as they are; a token that no longer opens is
// reported on stderr and reads as empty.
state::Tokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal);

// The position name bound to a group ("默认" when none): tg.ini [tg], keyed by
// the group's nickname.
inline constexpr std::string_view kDefaultPidName = "默认";
std::string ReadGroupPid(const std::filesystem::path& tgIni, std::string_view groupName);
// false when the file could not be written or the name cannot be a key.
bool WriteGroupPid(const std::filesystem::path& tgIni, std::string_view groupName, std::string_view pidName);

// The CMS mall sign of a promotion position: sc.ini [sg], keyed by the
// position number; "" when none is stored.
std::string ReadMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber);
bool WriteMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber, std::string_view sign);

}  // namespace kestrin::app
