// What one change, and one read through reflection, cost within a process.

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

}  // namespace

void measureCalls() {
  const auto config = Mirroring::configFactory("config");
  for (const int reactorCount : {1, 8}) measureNotify(addSession(*config, 0), reactorCount);

  const auto object = Kiv::wrap(addSession(*config, 0));
  const Kiv::AttributeId id = object->attributeId("rxSampleRate");
  measureRead("reflect_get_handle", *object, [&] { return id; });
  measureRead("reflect_get_name", *object, [&] { return object->attributeId("rxSampleRate"); });
}

}  // namespace Bench
