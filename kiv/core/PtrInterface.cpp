#include <kiv/core/PtrInterface.h>

namespace Kiv {

bool VFPtrInterface::enableThreadSafePointers = false;

void PtrInterface::lastReferenceGone() noexcept {
  word_ |= pinned;
  delete this;
}

}  // namespace Kiv
