#include "bot/rebate_ledger.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "data/text.h"

namespace kestrin::bot {

std::string RandomPassword(std::size_t length) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::string password;
    password.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Kinds 2 and 3 were upper- and lower-case letters before upper-casing.
        if (randombytes_uniform(3) == 0)
            password += static_cast<char>('0' + randombytes_uniform(10));
        else
            password += static_cast<char>('A' + randombytes_uniform(26));
    }
    return password;
}

RebateLedger::RebateLedger(std::filesystem::path file, PasswordSource passwords)
    : profile_(std::move(file)), passwords_(std::move(passwords)) {}

bool RebateLedger::Holds(std::string_view orderText) const {
    const std::string text = profile_.ReadAllText();
    if (orderText.empty()) return !text.empty();
    return text.find(orderText) != std::string::npos;
}

std::string RebateLedger::NewPassword() const {
    const std::vector<std::string> sections = profile_.SectionNames();
    for (;;) {
        std::string password = passwords_();
        if (std::ranges::none_of(sections, [&](const std::string& s) { return EqualsIgnoreCase(s, password); }))
            return password;
    }
}

bool RebateLedger::Record(const std::string& password, const std::string& amount, const std::string& orderText) {
    return profile_.WriteStrings(password, {{"m", amount}, {"d", orderText}, {"c", std::string(kUnpaidState)}});
}

std::string RebateLedger::Amount(std::string_view password) const { return profile_.ReadString(password, "m"); }

std::string RebateLedger::State(std::string_view password) const { return profile_.ReadString(password, "c"); }

bool RebateLedger::MarkPaid(std::string_view password) {
    return profile_.WriteString(password, "c", kPaidState);
}

}  // namespace kestrin::bot
