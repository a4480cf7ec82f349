#include <kiv/core/Ptr.h>

#include <cstdio>
#include <cstdlib>

namespace Kiv {

// abort() flushes no stream, and a daemon that sends standard error to a file has made it fully
// buffered: the line would die in the buffer. Flushing also sends what was written before it.
void abortOnNullPtr(std::string_view pointee) noexcept {
  reportFailure("-> or * on a null Kiv::Ptr<" + String8(pointee) + ">");
  std::fflush(stderr);
  std::abort();
}

}  // namespace Kiv
