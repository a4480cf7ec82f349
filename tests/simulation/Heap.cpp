#include <simulation/Heap.h>

#include <cstdlib>
#include <new>

namespace {

long live = 0;

void* allocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  ++live;
  return block;
}

void release(void* block) {
  if (block) --live;
  std::free(block);
}

}  // namespace

long Simulation::liveAllocations() { return live; }

// A sanitizer brings its own of each form, so none can be left to fall back on another.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
