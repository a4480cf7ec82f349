// Hash functions. None is seeded, so a collection has the same order in every process.
#pragma once

#include <kiv/core/Integers.h>

#include <array>
#include <bit>
#include <string_view>
#include <type_traits>

namespace Kiv {

/// MurmurHash3, x86 32-bit variant, with seed 0.
U32 murmurHash3(std::string_view bytes);

/// Hashes sixteen bytes at once.
inline U32 blockHash(const std::array<char, 16>& block) {
  U64 hash = 0;
  for (U64 word : std::bit_cast<std::array<U64, 2>>(block)) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    hash = (hash ^ word ^ word >> 32) * 0x9e3779b97f4a7c15ULL;
    hash ^= hash >> 29;
  }
  return static_cast<U32>(hash * 0xbf58476d1ce4e5b9ULL >> 32);
}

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
