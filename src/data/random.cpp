#include "data/random.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

namespace kestrin {
namespace {

std::mt19937_64& ThreadGenerator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        // random_device may be deterministic on some platforms; mix in the
        // time and the thread so two threads never share a sequence.
        std::seed_seq seed{
            device(), device(), device(), device(),
            static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
            static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
        return std::mt19937_64(seed);
    }();
    return generator;
}

}  // namespace

int RandomInRange(int min, int max) {
    if (max == 0) max = std::numeric_limits<int>::max();
    if (max < min) std::swap(min, max);
    std::uniform_int_distribution<std::int64_t> distribution(min, max);
    return static_cast<int>(distribution(ThreadGenerator()));
}

}  // namespace kestrin
