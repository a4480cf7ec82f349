// A hostile peer may only read a host's trees. They, and the bytes that an honest peer is sent,
// must be those of a twin of the host that never hears from it.

#include <fuzz/Host.h>

using namespace Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  const Input input(data, size);
  Host attacked;
  Host twin;
  for (Host* host : {&attacked, &twin}) {
    host->trees().grow(input.trees);
    host->serveHonestPeer();
    host->trees().publish(host->hostileLink(), Access::readOnly);
    host->play(input, host == &twin);
  }
  requireEqual(attacked.trees().describe(), twin.trees().describe(), "the trees were changed");
  requireEqual(attacked.honestBytes(), twin.honestBytes(), "the honest peer was sent other bytes");
  return 0;
}
