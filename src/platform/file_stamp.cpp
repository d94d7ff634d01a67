#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace kestrin::platform {

namespace {

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// File times come from a coarse clock (a few milliseconds; whole seconds on
// some file systems), so a stamp younger than this may hide a second write.
constexpr std::chrono::seconds kSettleTime{2};

}  // namespace

FileStamp StampOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

bool Settled(const FileStamp& stamp, std::chrono::system_clock::time_point now) {
    if (!stamp.exists) return true;
    const auto age = [now](std::int64_t ns) {
        using std::chrono::system_clock;
        return now - system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
    };
    // A time in the future (a clock set back, a file from elsewhere) never settles.
    return age(stamp.changedNs) >= kSettleTime && age(stamp.modifiedNs) >= kSettleTime;
}

}  // namespace kestrin::platform
