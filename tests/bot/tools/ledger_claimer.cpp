// Claims rebates in a loop against a canned order source, for the test that
// kills it mid-write. Prints "READY" once set up, "TRY <order>" before each
// claim and "OK <password> <order>" once the claim's reply holds its password.
// Usage: ledger_claimer LEDGER_FILE RUN_ID
#include <unistd.h>

#include <string>

#include "bot/rebate_claims.h"
#include "state/window_state.h"

namespace {

void Say(const std::string& line) {
    const std::string text = line + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin;
    if (argc != 3) return 2;
    state::WindowState window;
    window.rebateSuccessTemplateEdit.SetText("{密码}");
    bot::RebateLedger ledger(argv[1]);
    bot::RebateClaims claims(
        [](const std::string& sn, std::stop_token) {
            jinbao::OrderDetail detail;
            detail.orderSn = sn;
            detail.orderStatusDesc = "已结算";
            detail.promotionAmount = "100";
            return detail;
        },
        window, ledger);
    Say("READY");
    for (long i = 0;; ++i) {
        // Lower-case markers on both sides: no order text is part of another,
        // of a password or of an amount.
        const std::string order = "run" + std::string(argv[2]) + "-n" + std::to_string(i) + "-end";
        Say("TRY " + order);
        const std::string reply = claims.ClaimRebate(order, {});
        if (reply.size() == 10) Say("OK " + reply + " " + order);
        else Say("NO " + order + " " + reply);
    }
}
