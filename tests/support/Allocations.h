// Counts the heap allocations of this thread, those inside the libraries too.
#pragma once

#include <cstddef>

namespace Support {

size_t allocationsSoFar();
/// How many have not been freed. Unlike a leak checker, this also finds what is still reachable.
long liveAllocations();
/// Their size. It also finds a container that only grows.
long liveBytes();

/// Whether the address sanitizer watches the heap: then every wrapper is allocated afresh.
#ifdef __SANITIZE_ADDRESS__
constexpr bool heapIsSanitized = true;
#else
constexpr bool heapIsSanitized = false;
#endif

template <class Action>
size_t allocationsOf(Action action) {
  const size_t before = allocationsSoFar();
  action();
  return allocationsSoFar() - before;
}

}  // namespace Support
