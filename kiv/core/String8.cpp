#include <kiv/core/String8.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <ostream>

namespace Kiv {

// The characters follow in the same allocation. The count is atomic because strings are plain
// values, which users hand between threads without a second thought.
struct String8::Shared {
  std::atomic<size_t> references;
  size_t size;

  char* characters() { return reinterpret_cast<char*>(this + 1); }
};

void String8::share(std::string_view text) {
  void* memory = ::operator new(sizeof(Shared) + text.size() + 1);
  *std::copy(text.begin(), text.end(), (new (memory) Shared{1, text.size()})->characters()) = '\0';
  std::memcpy(bytes_.data(), &memory, sizeof memory);
  bytes_.back() = sharedTag;
}

String8::Shared* String8::shared() const {
  void* memory = nullptr;
  std::memcpy(&memory, bytes_.data(), sizeof memory);
  return static_cast<Shared*>(memory);
}

std::string_view String8::sharedView() const { return {shared()->characters(), shared()->size}; }

void String8::retain() const noexcept {
  shared()->references.fetch_add(1, std::memory_order_relaxed);
}

void String8::release() noexcept {
  if (shared()->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::operator delete(shared());
  }
}

String8 operator+(const String8& a, const String8& b) {
  return std::string(a.view()).append(b.view());
}

std::ostream& operator<<(std::ostream& stream, const String8& text) {
  return stream << text.view();
}

String8 format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);

  std::string text(std::max(size, 0), '\0');
  va_start(arguments, pattern);
  std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
  va_end(arguments);
  return text;
}

}  // namespace Kiv
