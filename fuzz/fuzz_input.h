#pragma once
// The libFuzzer entry point every target defines, and a helper that splits an
// input into a short first line (a path, a name) and the rest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kestrin::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line feed (at most maxHead bytes) and the rest;
// without a line feed there, the head is empty.
inline std::pair<std::string_view, std::string_view> SplitHead(std::string_view text, std::size_t maxHead = 64) {
    const std::size_t feed = text.substr(0, maxHead + 1).find('\n');
    if (feed == std::string_view::npos) return {{}, text};
    return {text.substr(0, feed), text.substr(feed + 1)};
}

// Stops the run: a property the code promises does not hold.
[[noreturn]] void Broken(const char* what);

// A folder of the target's own (kestrin-fuzz-NAME-XXXXXX), made on first use
// and removed when the process ends normally; in memory where there is such
// a folder, since the files written there end in an fsync. The first call's
// name holds for the process.
const std::filesystem::path& WorkDir(const char* name);

}  // namespace kestrin::fuzz
