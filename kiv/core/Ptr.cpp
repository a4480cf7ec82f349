#include <kiv/core/Ptr.h>

#include <cstdlib>

namespace Kiv {

void abortOnNullPtr(std::string_view pointee) noexcept {
  reportFailure("-> or * on a null Kiv::Ptr<" + String8(pointee) + ">");
  std::abort();
}

}  // namespace Kiv
