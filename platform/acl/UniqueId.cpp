/*
 * Hashes an id by exclusive-or of its parts, with middle_ shifted up 16 bits.
 */
#include <acl/Acl.h>

namespace Acl {

Kiv::U32 UniqueId::hash() const { return high_ ^ Kiv::U32{middle_} << 16 ^ low_; }

}  // namespace Acl
