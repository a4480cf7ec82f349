// Counts allocations by replacing operator new. Unlike a leak checker, that also finds what is
// still reachable, and needs no special build.
#pragma once

namespace Simulation {

long liveAllocations();

}  // namespace Simulation
