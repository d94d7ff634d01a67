#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace kestrin::fuzz {

void Broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace kestrin::fuzz
