#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace kestrin::platform {

// What a file's metadata says about its content, to skip reading a file again
// that nobody has touched. Any write or replacement changes the stamp, except a
// second write of the same size within one tick of the file system's clock:
// a stamp is trusted only once it has settled (see Settled).
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file as it is now; exists is false when it cannot be read.
FileStamp StampOf(const std::filesystem::path& file);

// True when the stamp's last change lies far enough before `now` that a later
// write would show in the stamp; a missing file is settled.
bool Settled(const FileStamp& stamp, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kestrin::platform
