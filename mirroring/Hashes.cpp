// The hashes of the value types that serve as keys. They fix the order of the collections.

#include <mirroring/Mirroring.h>

namespace Mirroring {

Kiv::U32 GreTunnelKey::hash() const { return srcIpAddr_.hash() ^ dstIpAddr_.hash(); }

Kiv::U32 TruncationSize::hash() const {
  const char lowByteFirst[] = {static_cast<char>(value_), static_cast<char>(value_ >> 8)};
  return Kiv::murmurHash3({lowByteFirst, sizeof lowByteFirst});
}

}  // namespace Mirroring
