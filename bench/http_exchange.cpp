// CPU of one HTTPS exchange on a kept-alive connection to kestrin-sim: bare
// libcurl (the floor), the engine reusing one session, and the engine with a
// session per exchange as the request objects use it. Only this process's CPU
// is counted; the simulator runs in its own.
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "net/http_engine.h"
#include "support/sim_process.h"

namespace {

using kestrin::testing::SimProcess;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Rig {
    SimProcess sim;
    std::string url;
    Rig() {
        if (!sim.Start()) throw std::runtime_error(sim.Error());
        url = sim.Url("wx2.kestrin.localhost", "/_sim/fault");
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_BareCurl(benchmark::State& state) {
    Rig& rig = TheRig();
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_CAINFO, rig.sim.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_URL, rig.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime(2.0);

kestrin::net::HttpCall Call(const Rig& rig) {
    kestrin::net::HttpCall call;
    call.url = rig.url;
    call.headerLines = {"Accept: application/json, text/plain, */*", "Referer: https://wx2.kestrin.localhost/",
                        "User-Agent: Mozilla/5.0", "Cookie: wxuin=1; wxsid=abc; webwx_data_ticket=xyz"};
    call.timeouts = {10000, 10000, 10000, 0};
    return call;
}

void BM_EngineOneSession(benchmark::State& state) {
    Rig& rig = TheRig();
    kestrin::net::HttpEngine engine({.extraCaFile = rig.sim.CaFile()});
    const kestrin::net::HttpCall call = Call(rig);
    kestrin::net::HttpEngine::Session session(engine);
    for (auto _ : state) {
        if (!session.Run(call).Ok()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_EngineOneSession)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime(2.0);

void BM_EngineSessionPerExchange(benchmark::State& state) {
    Rig& rig = TheRig();
    kestrin::net::HttpEngine engine({.extraCaFile = rig.sim.CaFile()});
    const kestrin::net::HttpCall call = Call(rig);
    for (auto _ : state) {
        if (!engine.Run(call).Ok()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_EngineSessionPerExchange)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime(2.0);

}  // namespace

namespace {
// The same with a pause between exchanges, as a bot sees them: caches and
// the scheduler are cold each time.
void BM_EngineSessionPerExchangePaused(benchmark::State& state) {
    Rig& rig = TheRig();
    kestrin::net::HttpEngine engine({.extraCaFile = rig.sim.CaFile()});
    const kestrin::net::HttpCall call = Call(rig);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        state.ResumeTiming();
        if (!engine.Run(call).Ok()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_EngineSessionPerExchangePaused)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime(2.0);
}  // namespace

namespace {
void BM_BareCurlPaused(benchmark::State& state) {
    Rig& rig = TheRig();
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_CAINFO, rig.sim.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_URL, rig.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        state.ResumeTiming();
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlPaused)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime(2.0);
}  // namespace
