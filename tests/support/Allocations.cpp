#include <malloc.h>
#include <support/Allocations.h>

#include <cstdlib>
#include <new>

namespace {
thread_local size_t allocations = 0;
thread_local size_t releases = 0;
}  // namespace

size_t Support::allocationsSoFar() { return allocations; }
long Support::liveAllocations() { return static_cast<long>(allocations - releases); }

#ifdef __SANITIZE_ADDRESS__

// The sanitizer calls these for every block, and keeps its own checks of new and delete.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t) { ++allocations; }
extern "C" void __sanitizer_free_hook(const volatile void*) { ++releases; }
extern "C" size_t __sanitizer_get_current_allocated_bytes();

long Support::liveBytes() { return static_cast<long>(__sanitizer_get_current_allocated_bytes()); }

#else

long Support::liveBytes() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<long>(heap.uordblks + heap.hblkhd);
}

namespace {

void* allocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  ++allocations;
  return block;
}

void release(void* block) {
  if (block) ++releases;
  std::free(block);
}

}  // namespace

// A sanitizer brings its own of each form, so none can be left to fall back on another.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }

#endif
