// Cost of the cookie-text merge made after every WeChat request, and of
// collecting the cookies of a reply header block.
#include <benchmark/benchmark.h>

#include <string>

#include "net/cookie_text.h"

namespace {

using kestrin::net::CollectSetCookies;
using kestrin::net::MergeCookies;

// A signed-in web session and the cookies a ticket reply sets again.
const std::string kSession =
    "wxuin=2100000000; wxsid=VD8zLWHuIf1ik6Iy; wxloadtime=1479978617; mm_lang=zh_CN; "
    "webwx_data_ticket=gSf8EX5Lf+YHe7uJtjHY2ZE0; webwxuvid=8d2a3c0c6f1e4a2b9f0d; "
    "webwx_auth_ticket=CIsBEJqb7JwNGoABkn6MCkUQWs2PBK; login_frequency=1; last_wxuin=2100000000";
// The reply sets seven of the session's nine names: three keep their value, three get a new one,
// and webwx_auth_ticket comes back with the value "deleted". login_frequency and last_wxuin have
// no counterpart here.
const std::string kReply =
    "wxuin=2100000000; wxsid=Xb3kLmNoPqRsTuVw; wxloadtime=1479978700; mm_lang=zh_CN; "
    "webwx_data_ticket=hTg9FY6Mg+ZIf8vKukIZ3AF1; webwxuvid=8d2a3c0c6f1e4a2b9f0d; webwx_auth_ticket=deleted";

// The separator goes in front of each entry but the first, so the text has no trailing "; ".
// ManyCookies(3, "c") gives "c0=value0; c1=value7919; c2=value15838".
std::string ManyCookies(int count, const char* prefix) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += "; ";
        text += prefix + std::to_string(i) + "=value" + std::to_string(i * 7919);
    }
    return text;
}

void BM_MergeSessionCookies(benchmark::State& state) {
    for (auto _ : state) {
        // Both texts are copied anew in each round, so a merge starts from the same input whatever
        // it did to its arguments before. The two copies are part of the measured time.
        std::string current = kSession;
        std::string incoming = kReply;
        benchmark::DoNotOptimize(MergeCookies(current, incoming));
    }
}
BENCHMARK(BM_MergeSessionCookies);

// Growth with the number of entries (half of the old names set again).
void BM_MergeManyCookies(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The fresh names are the first half of the old ones: a count of 8 merges c0 to c3 into c0 to
    // c7, with equal values.
    const std::string old = ManyCookies(count, "c");
    const std::string fresh = ManyCookies(count / 2, "c");
    for (auto _ : state) {
        std::string current = old;
        std::string incoming = fresh;
        benchmark::DoNotOptimize(MergeCookies(current, incoming));
    }
    // N is the number of old entries. The merge is given one and a half times as many, a constant
    // factor that leaves the fitted order of growth unchanged.
    state.SetComplexityN(count);
}
// The arguments are both bounds and the powers of 4 between them: 8, 16, 64, 256 and 512.
BENCHMARK(BM_MergeManyCookies)->RangeMultiplier(4)->Range(8, 512)->Complexity();

void BM_CollectSetCookies(benchmark::State& state) {
    std::string headers = "HTTP/1.1 301 Moved Permanently\r\nConnection: keep-alive\r\nContent-Type: text/plain\r\n";
    for (const char* cookie : {"wxuin=2100000000", "wxsid=VD8zLWHuIf1ik6Iy", "wxloadtime=1479978617",
                               "mm_lang=zh_CN", "webwx_data_ticket=gSf8EX5Lf+YHe7uJtjHY2ZE0",
                               "webwxuvid=8d2a3c0c6f1e4a2b9f0d", "webwx_auth_ticket=CIsBEJqb7JwNGoABkn6MCkUQWs2PBK"}) {
        // The attributes bring their own "=" and ";" into each line, besides those of the cookie
        // pair, and the block is assembled before the timed loop.
        headers += std::string("Set-Cookie: ") + cookie +
                   "; Domain=wx.qq.com; Path=/; Expires=Tue, 15-Dec-2026 01:00:00 GMT\r\n";
    }
    headers += "Location: https://wx.qq.com/\r\nContent-Length: 0\r\n\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(CollectSetCookies(headers));
}
BENCHMARK(BM_CollectSetCookies);

}  // namespace
