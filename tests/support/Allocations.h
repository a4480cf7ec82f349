// Counts the heap allocations of this thread, those inside the libraries too.
#pragma once

#include <cstddef>

namespace Support {

size_t allocationsSoFar();
/// How many have not been freed. Unlike a leak checker, this also finds what is still reachable.
long liveAllocations();
/// Their size. It also finds a container that only grows.
long liveBytes();

template <class Action>
size_t allocationsOf(Action action) {
  const size_t before = allocationsSoFar();
  action();
  return allocationsSoFar() - before;
}

}  // namespace Support
