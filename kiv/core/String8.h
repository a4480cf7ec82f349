// Immutable byte strings. Up to 15 bytes live in the object; a longer text is shared between its
// copies, so a copy never allocates.
#pragma once

#include <kiv/core/Hash.h>

#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace Kiv {

class KivType;

class String8 {
 public:
  class IteratorConst;

  String8() = default;
  String8(std::string_view text) {
    if (text.size() > size_t{inlineSize}) {
      share(text);
      return;
    }
    // Built in two words and stored once: a block that was stored in pieces is slow to load.
    std::array<U64, 2> words{0, U64{inlineSize - text.size()} << shiftOfByte(7)};
#pragma GCC unroll 15
    for (size_t i = 0; i < text.size(); ++i) {
      (i < 8 ? words[0] : words[1]) |= U64{static_cast<U8>(text[i])} << shiftOfByte(i % 8);
    }
    bytes_ = std::bit_cast<Bytes>(words);
  }
  String8(const std::string& text) : String8(std::string_view(text)) {}
  /// A null pointer gives the empty text.
  String8(const char* text) : String8(text ? std::string_view(text) : std::string_view()) {}

  String8(const String8& other) noexcept : bytes_(other.bytes_) {
    if (isShared()) retain();
  }
  String8(String8&& other) noexcept : bytes_(std::exchange(other.bytes_, emptyBytes)) {}
  String8& operator=(String8 other) noexcept {
    other.bytes_ = std::exchange(bytes_, Bytes(other.bytes_));
    return *this;
  }
  ~String8() {
    if (isShared()) release();
  }

  std::string_view view() const {
    return isShared() ? sharedView()
                      : std::string_view(bytes_.data(), size_t(inlineSize - bytes_.back()));
  }
  operator std::string_view() const { return view(); }
  /// The text is always followed by a NUL, and may hold others.
  const char* c_str() const { return view().data(); }
  size_t size() const { return view().size(); }
  bool empty() const { return bytes_.back() == inlineSize; }
  U32 hash() const { return isShared() ? murmurHash3(sharedView()) : blockHash(bytes_); }

  IteratorConst begin() const;
  IteratorConst end() const;

  friend bool operator==(const String8& a, const String8& b) {
    if (std::memcmp(a.bytes_.data(), b.bytes_.data(), sizeof(Bytes)) == 0) return true;
    return a.isShared() && b.isShared() && a.sharedView() == b.sharedView();
  }
  friend bool operator==(const String8& a, const char* b) { return a == String8(b); }
  friend bool operator==(const String8& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const String8& a, const std::string& b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const String8& a, const String8& b) {
    return a.view() <=> b.view();
  }

 private:
  struct Shared;

  // The last byte holds the inline room left, which makes it the NUL of a full text, or sharedTag.
  // Unused bytes are zero, so equal inline texts are equal as blocks.
  static constexpr char inlineSize = 15;
  static constexpr char sharedTag = 64;
  using Bytes = std::array<char, inlineSize + 1>;
  static constexpr Bytes emptyBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, inlineSize};

  static constexpr size_t shiftOfByte(size_t index) {
    return 8 * (std::endian::native == std::endian::little ? index : 7 - index);
  }
  bool isShared() const { return bytes_.back() == sharedTag; }
  void share(std::string_view text);
  Shared* shared() const;
  std::string_view sharedView() const;
  void retain() const noexcept;
  void release() noexcept;

  alignas(void*) Bytes bytes_ = emptyBytes;
};

/// A position in a text. It holds a copy of the text, so it never dangles.
class String8::IteratorConst {
 public:
  IteratorConst() = default;
  IteratorConst(String8 text, size_t index) : text_(std::move(text)), index_(index) {}

  size_t index() const { return index_; }
  /// The text from here to its end.
  std::string_view rest() const {
    const std::string_view all = text_.view();
    return index_ < all.size() ? all.substr(index_) : std::string_view();
  }
  char operator*() const { return rest().empty() ? '\0' : rest().front(); }
  IteratorConst& operator+=(size_t count) {
    index_ += count;
    return *this;
  }
  IteratorConst& operator++() { return *this += 1; }
  bool operator==(const IteratorConst& other) const { return index_ == other.index_; }

 private:
  String8 text_;
  size_t index_ = 0;
};

inline String8::IteratorConst String8::begin() const { return {*this, 0}; }
inline String8::IteratorConst String8::end() const { return {*this, size()}; }

/// The name of an entity. To reflection it is a type of its own.
class Name : public String8 {
 public:
  using String8::String8;
  Name() = default;
  Name(String8 text) : String8(std::move(text)) {}

  static KivType* _fwkType();
};

String8 operator+(const String8& a, const String8& b);
std::ostream& operator<<(std::ostream& stream, const String8& text);

/// Formats as printf does.
[[gnu::format(printf, 1, 2)]] String8 format(const char* pattern, ...);

}  // namespace Kiv

template <>
struct std::hash<Kiv::String8> {
  size_t operator()(const Kiv::String8& text) const { return text.hash(); }
};

template <>
struct std::hash<Kiv::Name> : std::hash<Kiv::String8> {};
