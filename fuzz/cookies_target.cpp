// The cookie text helpers on hostile header blocks and cookie texts.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "net/cookie_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const auto [head, text] = fuzz::SplitHead(fuzz::AsText(data, size), 256);
    (void)net::NormalizeSetCookieNames(text);
    const std::string collected = net::CollectSetCookies(text);
    std::string current(head), incoming = collected;
    const std::string merged = net::MergeCookies(current, incoming);
    if (merged != current) fuzz::Broken("MergeCookies returned another text than it stored");
    if (net::MergedCookies(head, collected) != merged) fuzz::Broken("MergedCookies differs from MergeCookies");
    // Incoming entries of one name are all kept while old ones are not, so a
    // merge is not idempotent; what always holds is that deleted ones go.
    for (std::size_t start = 0; start <= merged.size();) {
        std::size_t end = merged.find("; ", start);
        if (end == std::string::npos) end = merged.size();
        if (std::string_view(merged).substr(start, end - start).ends_with("=deleted"))
            fuzz::Broken("a deleted cookie survived the merge");
        start = end + 2;
    }
    (void)net::CookieName(text);
    (void)net::JoinUnique(text, "; ");
    (void)net::JoinUnique(text, head);
    return 0;
}
