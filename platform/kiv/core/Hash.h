// Hash functions. None is seeded, so a collection has the same order in every process.
#pragma once

#include <kiv/core/Integers.h>

#include <string_view>
#include <type_traits>

namespace Kiv {

/// MurmurHash3, x86 32-bit variant, with seed 0.
U32 murmurHash3(std::string_view bytes);

constexpr U32 bitReverse(U32 bits) {
  bits = (bits & 0x55555555U) << 1 | (bits >> 1 & 0x55555555U);
  bits = (bits & 0x33333333U) << 2 | (bits >> 2 & 0x33333333U);
  bits = (bits & 0x0f0f0f0fU) << 4 | (bits >> 4 & 0x0f0f0f0fU);
  return __builtin_bswap32(bits);
}

/// A number or an enumeration value is its own hash; any other key has a hash().
template <class Key>
U32 hashOf(const Key& key) {
  if constexpr (std::is_class_v<Key>) {
    return key.hash();
  } else if constexpr (sizeof key > sizeof(U32)) {
    return static_cast<U32>(key ^ key >> 32);
  } else {
    return static_cast<U32>(key);
  }
}

}  // namespace Kiv
