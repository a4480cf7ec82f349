// The configuration that the benchmarks work on: sessions of eight sources, no field at its
// default.
#pragma once

#include <mirroring/Mirroring.h>

namespace Bench {

constexpr Kiv::U32 sessionCount = 10'000;
constexpr Kiv::U32 sourcesPerSession = 8;
constexpr Kiv::U32 sampleRate = 16'384;

Mirroring::Session::Ptr addSession(Mirroring::Config& config, Kiv::U32 index);
Mirroring::Config::Ptr sampleConfig(Kiv::U32 sessions);
/// Ends the process unless `config` holds all that sampleConfig() sets.
void checkSample(const Mirroring::Config& config, Kiv::U32 sessions);

/// Counts the changes of a session's sample rate.
struct CountingReactor : Mirroring::Session::NotifieeConst {
  static Kiv::Ptr<CountingReactor> on(const Mirroring::Session::PtrConst& session);
  void onRxSampleRate() override;

  Kiv::U64 count = 0;
};

}  // namespace Bench
