// Room for one value of any type, for the engines that handle values without knowing their types.
// Whoever fills it knows what is in it; the value does not say.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Runtime {

class AnyValue {
 public:
  AnyValue() {}  // NOLINT(modernize-use-equals-default): value-initialising would zero the room.
  AnyValue(const AnyValue&) = delete;
  AnyValue& operator=(const AnyValue&) = delete;
  ~AnyValue() { reset(); }

  explicit operator bool() const { return value_; }
  /// Null if empty.
  void* get() const { return value_; }
  template <class T>
  T& as() const {
    return *static_cast<T*>(value_);
  }

  template <class T, class... Arguments>
  void emplace(Arguments&&... arguments) {
    reset();
    if constexpr (sizeof(T) > sizeof room_) {
      value_ = new T(std::forward<Arguments>(arguments)...);
      destroy_ = [](void* value) { delete static_cast<T*>(value); };
    } else {
      value_ = new (room_.data()) T(std::forward<Arguments>(arguments)...);
      if constexpr (!std::is_trivially_destructible_v<T>) {
        destroy_ = [](void* value) { static_cast<T*>(value)->~T(); };
      }
    }
  }

  void reset() {
    void* value = std::exchange(value_, nullptr);
    if (destroy_) std::exchange(destroy_, nullptr)(value);
  }

 private:
  void* value_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  alignas(std::max_align_t) std::array<std::byte, 48> room_;
};

}  // namespace Runtime
