// A hostile owner answers a host's mounts. The host then serves what it has got to an honest peer.

#include <fuzz/Host.h>

using namespace Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  const Input input(data, size);
  Host host;
  if (input.options & Input::remounts) host.trees().grow(input.trees);
  host.trees().mount(host.hostileLink());
  host.play(input);
  host.serveHonestPeer();
  host.requireHonestPeerConverged();
  return 0;
}
