#include "jinbao/position_files.h"

#include "platform/profile_file.h"

namespace kestrin::jinbao {

std::string ReadGroupPid(const std::filesystem::path& tgIni, std::string_view groupName) {
    return platform::ProfileFile(tgIni).ReadString("tg", groupName, kDefaultPidName);
}

bool WriteGroupPid(const std::filesystem::path& tgIni, std::string_view groupName, std::string_view pidName) {
    return platform::ProfileFile(tgIni).WriteString("tg", groupName, pidName);
}

std::string ReadMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber) {
    return platform::ProfileFile(scIni).ReadString("sg", std::to_string(positionNumber));
}

bool WriteMallSign(const std::filesystem::path& scIni, std::int64_t positionNumber, std::string_view sign) {
    return platform::ProfileFile(scIni).WriteString("sg", std::to_string(positionNumber), sign);
}

}  // namespace kestrin::jinbao
