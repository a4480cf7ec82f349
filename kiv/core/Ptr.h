// Counted references to PtrInterface objects.
#pragma once

#include <kiv/core/Exception.h>
#include <kiv/core/PtrInterface.h>

#include <compare>
#include <concepts>
#include <cstddef>
#include <string_view>  // The lightest header that has std::hash.
#include <utility>

namespace Kiv {

/// A pointer to a `From` can stand for a pointer to a `To`.
template <class From, class To>
concept PointsTo = std::convertible_to<From*, To*>;

/// Writes which Ptr was null to the standard error stream, flushes it, and aborts.
[[noreturn]] void abortOnNullPtr(std::string_view pointee) noexcept;

/// The name of T, as the compiler spells it.
template <class T>
constexpr std::string_view typeName() {
  std::string_view name = __PRETTY_FUNCTION__;
  name.remove_prefix(name.find("T = ") + 4);
  return name.substr(0, name.find_first_of(";]"));
}

/// In a debug build, as in the standard library's assertions, `->` and `*` on a null Ptr stop the
/// process with a message that names the pointee's type. A release build checks nothing.
template <class T>
class Ptr {
 public:
  using Element = T;

  Ptr() = default;
  [[gnu::always_inline]] Ptr(T* object) : object_(object) {
    if (object_) object_->referencesInc();
  }
  Ptr(const Ptr& other) : Ptr(other.object_) {}
  Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <PointsTo<T> U>
  Ptr(const Ptr<U>& other) : Ptr(other.get()) {}
  template <PointsTo<T> U>
  Ptr(Ptr<U>&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  [[gnu::always_inline]] ~Ptr() {
    if (object_) object_->referencesDec();
  }

  /// The old object is released last, so whatever its destruction runs sees the new one.
  Ptr& operator=(Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  explicit operator bool() const { return object_ != nullptr; }

  template <class U>
  bool operator==(const Ptr<U>& other) const {
    return object_ == other.get();
  }
  bool operator==(const T* other) const { return object_ == other; }
  /// By address, so the order differs from run to run.
  template <class U>
  std::strong_ordering operator<=>(const Ptr<U>& other) const {
    return std::compare_three_way()(object_, other.get());
  }

 private:
  template <class>
  friend class Ptr;

  [[gnu::always_inline]] T* checked() const {
#if !defined(NDEBUG) || defined(_GLIBCXX_ASSERTIONS)
    if (!object_) abortOnNullPtr(typeName<T>());
#endif
    return object_;
  }

  T* object_ = nullptr;
};

/// A reference that is checked not to be null when it is made.
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  ValidPtr(Ptr<T> object) : Ptr<T>(std::move(object)) {
    if (!*this) throwRangeException("null ValidPtr");
  }
  ValidPtr(T* object) : ValidPtr(Ptr<T>(object)) {}
};

template <class T, class... Arguments>
Ptr<T> makePtr(Arguments&&... arguments) {
  return new T(std::forward<Arguments>(arguments)...);
}

/// Null if the object is not a T.
template <class T, class U>
Ptr<T> dynamicCast(const Ptr<U>& object) {
  return dynamic_cast<T*>(object.get());
}

template <class T, class U>
Ptr<T> staticCast(const Ptr<U>& object) {
  return static_cast<T*>(object.get());
}

/// Keeps an object alive across calls that may drop its last reference. An object that nobody
/// counts, being under construction or on the stack, is left alone: a Ptr would free it.
class KeepAlive {
 public:
  [[gnu::always_inline]] explicit KeepAlive(const PtrInterface& object)
      : held_(object.references() ? &object : nullptr) {}

 private:
  Ptr<const PtrInterface> held_;
};

}  // namespace Kiv

template <class T>
struct std::hash<Kiv::Ptr<T>> {
  size_t operator()(const Kiv::Ptr<T>& object) const noexcept { return hash<T*>()(object.get()); }
};

template <class T>
struct std::hash<Kiv::ValidPtr<T>> : std::hash<Kiv::Ptr<T>> {};
