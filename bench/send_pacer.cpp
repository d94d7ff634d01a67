// What the sending pace costs one send: a reservation when a token is free,
// one that queues behind others, and a reservation from several threads at once.
#include <benchmark/benchmark.h>

#include "data/clock.h"
#include "wechat/send_pacer.h"

namespace {

using kestrin::SystemClock;
using kestrin::wechat::SendPacer;

void BM_ReserveWithTokens(benchmark::State& state) {
    SystemClock clock;
    // A rate so high the bucket never empties.
    SendPacer pacer(clock, {.sendsPerMinute = 1e12, .burst = 1000000});
    for (auto _ : state) benchmark::DoNotOptimize(pacer.Reserve());
}
BENCHMARK(BM_ReserveWithTokens);

void BM_ReserveQueued(benchmark::State& state) {
    SystemClock clock;
    SendPacer pacer(clock, {.sendsPerMinute = 30, .burst = 10});
    for (auto _ : state) benchmark::DoNotOptimize(pacer.Reserve());
}
BENCHMARK(BM_ReserveQueued);

void BM_AcquireWithTokens(benchmark::State& state) {
    static SystemClock clock;
    static SendPacer pacer(clock, {.sendsPerMinute = 1e12, .burst = 1000000});
    for (auto _ : state) benchmark::DoNotOptimize(pacer.Acquire({}));
}
BENCHMARK(BM_AcquireWithTokens)->Threads(1)->Threads(4);

}  // namespace
