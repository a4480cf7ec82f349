// Unsigned integers in memory, most significant byte first.
#pragma once

#include <bit>
#include <concepts>
#include <cstring>

namespace Kiv::NboAttrLog {

template <std::unsigned_integral T>
constexpr T networkOrder(T value) {
  if constexpr (std::endian::native == std::endian::big || sizeof value == 1) {
    return value;
  } else {
    // The 64-bit swap leaves the value's bytes at the top, so the shift brings them down: a 16-bit
    // 0x1234 becomes 0x3412000000000000, then 0x3412.
    return static_cast<T>(__builtin_bswap64(value) >> (64 - 8 * sizeof value));
  }
}

template <std::unsigned_integral T>
void store(char* bytes, T value) {
  value = networkOrder(value);
  // Copied bytewise, since a field may lie at an unaligned address.
  std::memcpy(bytes, &value, sizeof value);
}

template <std::unsigned_integral T>
T load(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return networkOrder(value);
}

}  // namespace Kiv::NboAttrLog
