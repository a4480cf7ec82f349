// A hostile peer may write to a host's trees, while an honest one follows them.

#include <fuzz/Host.h>

using namespace Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  const Input input(data, size);
  Host host;
  host.trees().grow(input.trees);
  host.serveHonestPeer();
  host.trees().publish(host.hostileLink(), Access::writable);
  host.play(input);
  host.requireHonestPeerConverged();
  return 0;
}
