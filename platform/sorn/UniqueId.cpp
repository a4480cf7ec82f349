#include <sorn/Sorn.h>

namespace Sorn {

Kiv::U32 UniqueId::hash() const { return seconds_ ^ Kiv::U32{process_} << 16 ^ serial_; }

}  // namespace Sorn
