#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "jinbao/position_files.h"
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
// ones from older files taken as they are; a token that no longer opens reads
// as empty, and why is put in *warning when one is given.
state::Tokens ReadAcIni(const std::filesystem::path& acIni, const platform::SecretSeal& seal,
                        std::string* warning = nullptr);

// tg.ini and sc.ini are read where the bot and the posting can reach them.
using jinbao::kDefaultPidName;
using jinbao::ReadGroupPid;
using jinbao::ReadMallSign;
using jinbao::WriteGroupPid;
using jinbao::WriteMallSign;

}  // namespace kestrin::app
