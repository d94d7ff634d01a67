// The cookie text helpers on hostile header blocks and cookie texts.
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
    // A merged text merged again with nothing new keeps every entry.
    std::string none;
    std::string twice = merged;
    if (net::MergeCookies(twice, none) != merged) fuzz::Broken("merging nothing changed the cookies");
    (void)net::CookieName(text);
    (void)net::JoinUnique(text, "; ");
    (void)net::JoinUnique(text, head);
    return 0;
}
