// Heap bytes and allocations.

#include "Harness.h"
#include "Sample.h"

namespace Bench {
namespace {

using Kiv::NboAttrLog::Link;

constexpr Kiv::U32 changeCount = 1'000'000;

Figures treeAndMount() {
  const double empty = heapInUse();
  const auto config = sampleConfig(sessionCount);
  const double built = heapInUse();
  const auto link = serve(config);
  discardOutput(*link);
  const double mounted = heapInUse();
  checkSample(*config, sessionCount);
  return {(built - empty) / sessionCount, (mounted - built) / sessionCount};
}

// A relay mounts the owner's tree and publishes its replica, which a leaf mounts from it: what the
// leaf's mount adds to the relay, measured as a mount is on the owner. Owner and relay share this
// process, and the leaf is only its request.
Figures onwardMount() {
  const auto config = sampleConfig(sessionCount);
  const auto replica = Mirroring::configFactory("config");
  Link owner;
  Link relay;
  owner.publish("config", config);
  relay.mount("config", replica);
  drain(relay, owner);
  drain(owner, relay);
  checkSample(*replica, sessionCount);
  const double fed = heapInUse();
  const auto onward = serve(replica);
  discardOutput(*onward);
  const double served = heapInUse();
  check(config->reactorCount() == 1 && replica->reactorCount() == 2, "the onward mount");
  return {(served - fed) / sessionCount};
}

// Both ends are in this process, so one count covers them.
Figures allocationsAndStall() {
  const auto config = sampleConfig(1);
  const auto replica = Mirroring::configFactory("config");
  const auto owner = Kiv::makePtr<Link>();
  const auto peer = Kiv::makePtr<Link>();
  owner->publish("config", config);
  peer->mount("config", replica);
  drain(*peer, *owner);
  drain(*owner, *peer);

  const auto session = config->session("session0");
  const auto copy = replica->session("session0");
  const auto local = CountingReactor::on(session);
  const auto remote = CountingReactor::on(copy);
  const std::uint64_t before = allocations();
  for (Kiv::U32 i = 1; i <= changeCount; ++i) {
    session->rxSampleRateIs(i);
    drain(*owner, *peer);
  }
  const auto allocated = static_cast<double>(allocations() - before);
  check(local->count == changeCount && remote->count == changeCount, "every change is heard");

  const double flowing = heapInUse();
  for (Kiv::U32 i = 1; i <= changeCount; ++i) session->rxSampleRateIs(changeCount + i);
  const double stalled = heapInUse();
  drain(*owner, *peer);
  check(copy->rxSampleRate() == 2 * changeCount, "the replica catches up");
  return {allocated / changeCount, stalled - flowing};
}

}  // namespace

void measureMemory() {
  const Figures tree = isolated(treeAndMount);
  report("memory", tree.main, "bytes");
  report("mounted_memory", tree.other, "bytes");
  report("onward_memory", isolated(onwardMount).main, "bytes");
  const Figures change = isolated(allocationsAndStall);
  check(change.main == 0 || change.main >= 0.01, "a few allocations would be printed as none");
  report("change_allocations", change.main, "allocations");
  report("stalled_memory", change.other, "bytes");
}

}  // namespace Bench
