#include "bot/bot_config.h"

#include "platform/profile_file.h"

namespace kestrin::bot {

namespace {

// The file keeps a multi-line text on one line, each break written as "/hhf".
std::string MultiLine(std::string text) {
    static constexpr std::string_view kMarker = "/hhf";
    for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 2))
        text.replace(at, kMarker.size(), "\r\n");
    return text;
}

}  // namespace

BotConfig ReadBotConfig(const std::filesystem::path& wxconfigPz) {
    const platform::ProfileFile file(wxconfigPz);
    BotConfig config;
    config.autoAcceptFriends = file.ReadString("自动同意好友", "是否") == "1";
    config.greetNewFriends = file.ReadString("同意好友发信息", "是否") == "1";
    config.newFriendGreeting = MultiLine(file.ReadString("同意好友发信息", "回复"));
    return config;
}

void BotConfigStore::LoadBotConfig() {
    // Taken before reading: a write in between changes it, and the next load reads again.
    const platform::FileStamp stamp = platform::StampOf(file_);
    {
        std::lock_guard lock(mutex_);
        if (stampTrusted_ && stamp == stamp_) return;
    }
    BotConfig fresh = ReadBotConfig(file_);
    std::lock_guard lock(mutex_);
    config_ = std::move(fresh);
    stamp_ = stamp;
    stampTrusted_ = platform::Settled(stamp);
}

BotConfig BotConfigStore::Current() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace kestrin::bot
