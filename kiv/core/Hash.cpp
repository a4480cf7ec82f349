#include <kiv/core/Hash.h>

#include <bit>

namespace Kiv {
namespace {

U32 scramble(U32 word) { return std::rotl(word * 0xcc9e2d51U, 15) * 0x1b873593U; }

U32 byteAt(std::string_view bytes, size_t index) { return static_cast<U8>(bytes[index]); }

}  // namespace

U32 murmurHash3(std::string_view bytes) {
  U32 hash = 0;
  size_t done = 0;
  for (; done + 4 <= bytes.size(); done += 4) {
    const U32 word = byteAt(bytes, done) | byteAt(bytes, done + 1) << 8 |
                     byteAt(bytes, done + 2) << 16 | byteAt(bytes, done + 3) << 24;
    hash = std::rotl(hash ^ scramble(word), 13) * 5 + 0xe6546b64U;
  }
  U32 tail = 0;
  for (size_t i = bytes.size(); i > done; --i) tail = tail << 8 | byteAt(bytes, i - 1);

  hash ^= scramble(tail) ^ static_cast<U32>(bytes.size());
  hash = (hash ^ hash >> 16) * 0x85ebca6bU;
  hash = (hash ^ hash >> 13) * 0xc2b2ae35U;
  return hash ^ hash >> 16;
}

}  // namespace Kiv
