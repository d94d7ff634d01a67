#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::jinbao {

// The position name that stands for the one chosen in pidCombo.
inline constexpr std::string_view kDefaultPidName = "默认";

// The position name bound to a group ("默认" when none): tg.ini [tg], keyed by
// the group's nickname.
std::string ReadGroupPid(const std::filesystem::path& tgIni, std::string_view groupName);
// false when the file could not be written or the name cannot be a key.
bool WriteGroupPid(const std::filesystem::path& tgIni, std::string_view groupName, std::string_view pidName);

// The CMS mall sign of a promotion position: sc.ini [sg], keyed by the
// position number; "" when none is stored.
std::string ReadMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber);
bool WriteMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber, std::string_view sign);

}  // namespace kestrin::jinbao
