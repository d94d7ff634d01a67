#pragma once

namespace kestrin {

// A uniformly drawn integer from min to max inclusive; max 0 stands for
// 2147483647, and a max below min swaps the two. Drawn from a generator
// seeded once per thread.
int RandomInRange(int min, int max);

}  // namespace kestrin
