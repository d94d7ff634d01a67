#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace kestrin::bot {

// The CMS mall signs of sc.ini, one per position number, fetched once and
// kept. One store per file: chats that ask at the same time wait for each
// other, so a position is never fetched twice and no write loses another.
class MallSignStore {
public:
    explicit MallSignStore(std::filesystem::path scIni);

    // The stored sign of the position; when there is none, fetch() is asked
    // and its answer stored, even when empty (the next reply then asks again).
    std::string SignFor(std::int64_t positionNumber, const std::function<std::string()>& fetch);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace kestrin::bot
