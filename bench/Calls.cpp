// What one change, and one read through reflection, cost within a process; and what a writer's
// reference costs with its round trip, at a place where the owner answers its writes and at one
// where it does not.

#include <kiv/log/StreamAdapter.h>
#include <tapagg/TapAgg.h>

#include <limits>
#include <string>
#include <vector>

#include "Harness.h"
#include "Sample.h"

namespace Bench {
namespace {

constexpr Kiv::U64 callCount = Kiv::U64{callsPerRun} * callRuns;

void measureNotify(const Mirroring::Session::Ptr& session, int reactorCount) {
  std::vector<Kiv::Ptr<CountingReactor>> reactors(reactorCount);
  for (auto& reactor : reactors) reactor = CountingReactor::on(session);
  const double ns = bestNsPerCall([&](Kiv::U32 i) { session->rxSampleRateIs(i); });
  for (const auto& reactor : reactors) check(reactor->count == callCount, "every change is heard");
  report("notify_" + std::to_string(reactorCount), ns, "ns");
}

template <class FindId>
void measureRead(const char* workload, Kiv::GenericIf& object, FindId findId) {
  Kiv::U64 sum = 0;
  const double ns = bestNsPerCall([&](Kiv::U32) {
    const Kiv::GenericIf::AttributeOp op{findId(), Kiv::GenericIf::AttributeOp::read};
    sum += Kiv::unwrap<Kiv::U32>(object.attributeOp(op, nullptr, nullptr));
  });
  check(sum == sampleRate * callCount, "the value that was read");
  report(workload, ns, "ns");
}

/// A writable replica of a policy-map group configuration, which refers to the owner's maps. The
/// owner answers its writes at the entry `answered`, where it refused a reference to a map that it
/// took off the log; at `plain` it answers none.
struct ReferenceWrites {
  ReferenceWrites() {
    owner->errorHandlerIs([](const auto&) {});
    replica->errorHandlerIs([this](const auto& error) {
      answersSeen |= error.kind == Kiv::NboAttrLog::Error::omittedByPeer;
    });
    owner->publish("groups", groups, Kiv::NboAttrLog::Access::writable);
    const auto mount = replica->mount("groups");
    for (int map = 0; map < 3; ++map) {
      maps.push_back(TapAgg::tapAggInternalGroupToIdMapFactory());
      owner->publish(std::to_string(map), maps.back());
      mapMounts.push_back(replica->mount(std::to_string(map)));
    }
    roundTrip();
    copy = mount->root<TapAgg::PmapGroupConfig>();
    // Taken off as the write is on its way.
    maps[2]->kivNboAttrLogSaDel(owner->out());
    copy->tapAggInternalGroupToIdMapIs("answered",
                                       mapMounts[2]->root<TapAgg::TapAggInternalGroupToIdMap>());
    roundTrip();
    roundTrip();
    check(!groups->tapAggInternalGroupToIdMap("answered") && answersSeen, "the owner answers");
  }

  /// Sets the entry to the replica's copy of one of the two maps that are mounted, and sends it to
  /// the owner and the owner's records back.
  void write(const char* key, Kiv::U32 i) {
    copy->tapAggInternalGroupToIdMapIs(
        key, mapMounts[i % 2]->root<TapAgg::TapAggInternalGroupToIdMap>());
    roundTrip();
  }
  void roundTrip() {
    drain(*replica, *owner);
    drain(*owner, *replica);
  }
  void checkWritten(const char* key, Kiv::U32 i) const {
    check(groups->tapAggInternalGroupToIdMap(key) == maps[i % 2], "the owner holds the last write");
  }

  Kiv::Ptr<Kiv::NboAttrLog::Link> owner = Kiv::makePtr<Kiv::NboAttrLog::Link>("replica");
  Kiv::Ptr<Kiv::NboAttrLog::Link> replica = Kiv::makePtr<Kiv::NboAttrLog::Link>("owner");
  TapAgg::PmapGroupConfig::Ptr groups = TapAgg::pmapGroupConfigFactory("groups");
  TapAgg::PmapGroupConfig::Ptr copy;
  std::vector<TapAgg::TapAggInternalGroupToIdMap::Ptr> maps;
  std::vector<Kiv::Ptr<Kiv::NboAttrLog::Mount>> mapMounts;
  bool answersSeen = false;  ///< The replica has heard that its write went no further.
};

/// Each write takes a round trip, so fewer and shorter runs than bestNsPerCall's.
void measureReferenceWrites() {
  constexpr Kiv::U32 writesPerRun = 1000;
  constexpr int runs = 200;
  ReferenceWrites log;
  for (const char* key : {"plain", "answered"}) {
    double best = std::numeric_limits<double>::max();
    Kiv::U32 last = 0;
    for (int run = 0; run < runs; ++run) {
      const double start = nowNs();
      for (Kiv::U32 i = 1; i <= writesPerRun; ++i) log.write(key, last = i);
      best = std::min(best, (nowNs() - start) / writesPerRun);
    }
    log.checkWritten(key, last);
    const std::uint64_t before = allocations();
    for (Kiv::U32 i = 1; i <= writesPerRun; ++i) log.write(key, i);
    const double allocated = double(allocations() - before) / writesPerRun;
    log.checkWritten(key, writesPerRun);
    report(std::string(key) + "_reference_write", best, "ns");
    report(std::string(key) + "_reference_write_allocations", allocated, "allocations");
  }
}

}  // namespace

void measureCalls() {
  const auto config = Mirroring::configFactory("config");
  for (const int reactorCount : {1, 8}) measureNotify(addSession(*config, 0), reactorCount);

  const auto object = Kiv::wrap(addSession(*config, 0));
  const Kiv::AttributeId id = object->attributeId("rxSampleRate");
  measureRead("reflect_get_handle", *object, [&] { return id; });
  measureRead("reflect_get_name", *object, [&] { return object->attributeId("rxSampleRate"); });
  measureReferenceWrites();
}

}  // namespace Bench
