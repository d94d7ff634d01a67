#pragma once
// The Pinduoduo-side services of the simulator (open platform, OAuth, Jinbao
// web, Turing, short link, pages and pictures), sharing one PlatformState.
#include <memory>
#include <vector>

#include "service.h"
#include "sim_context.h"

namespace kestrin::sim {

// Every one checks the host itself, so they are added for any host.
std::vector<std::shared_ptr<Service>> MakePlatformServices(const SimContext& context);

}  // namespace kestrin::sim
