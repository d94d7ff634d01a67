#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

namespace kestrin::bot {

inline constexpr std::string_view kUnpaidState = "未发放";
inline constexpr std::string_view kPaidState = "已发放";

// Ten characters of 0-9 and A-Z from the system's secure generator: a digit
// with probability 1/3, a letter with 2/3. Throws when the generator cannot start.
std::string RandomPassword(std::size_t length = 10);
using PasswordSource = std::function<std::string()>;

// dingdan.ini: one section per issued password, keys m (amount in yuan),
// d (the order text) and c (the payment state). A check and the write that
// depends on it are made under Lock(), so chats never interleave them.
class RebateLedger {
public:
    explicit RebateLedger(std::filesystem::path file, PasswordSource passwords = [] { return RandomPassword(); });

    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

    // The order text stands anywhere in the file (a plain search of its text);
    // an empty text counts once the file holds anything.
    bool Holds(std::string_view orderText) const;
    // A fresh password that no section of the file holds yet; throws what the
    // password source throws.
    std::string NewPassword() const;
    // m, d and c ("未发放") in one atomic write; false when it failed.
    bool Record(const std::string& password, const std::string& amount, const std::string& orderText);

    // Section names compare without regard to letter case.
    std::string Amount(std::string_view password) const;
    std::string State(std::string_view password) const;
    bool MarkPaid(std::string_view password);

    const std::filesystem::path& Path() const { return profile_.Path(); }

private:
    platform::ProfileFile profile_;
    PasswordSource passwords_;
    std::mutex mutex_;
};

}  // namespace kestrin::bot
