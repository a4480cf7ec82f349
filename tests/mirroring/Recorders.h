// Reactors that note what the Mirroring entities tell them.
#pragma once

#include <gmock/gmock.h>
#include <mirroring/Mirroring.h>
#include <support/Reactors.h>

#include <functional>

namespace Mirroring {

using Lines = Support::Journal::Lines;

/// Follows one entity without holding it.
template <class Entity>
class Recorder : public Entity::Notifiee {
 public:
  // Starting from the present counter leaves out changes made before the recorder existed. A new
  // Config, for example, already stands at 1.
  explicit Recorder(const Kiv::Ptr<Entity>& entity) : counted_(entity->changeCounter()) {
    Support::listen(*this, entity);
  }

  /// The callbacks since the last call, and last how far the change counter has moved, if it has.
  Lines news() {
    // The notifier is null once the entity has been destroyed. The lines noted until then are
    // still returned, but without a count.
    if (const auto entity = this->notifier(); entity && entity->changeCounter() != counted_) {
      // The exchange stores the new counter and yields the old one, so a move from 1 to 3 is noted
      // as "+2" and the next call starts from 3. Unsigned subtraction stays right even if the
      // counter wraps.
      const Kiv::U32 before = std::exchange(counted_, entity->changeCounter());
      journal_.note(Kiv::format("+%u", counted_ - before));
    }
    return journal_.take();
  }

  void onParent() override { hear("parent"); }

  /// Runs in every callback.
  std::function<void()> act;

 protected:
  void hear(const Kiv::String8& line) {
    // The line is noted before act runs, so it is kept even when act drops the entity.
    journal_.note(line);
    // Calling an empty std::function throws, so a recorder without an act skips it.
    if (act) act();
  }

 private:
  Support::Journal journal_;
  // The counter value that news() has reported up to.
  Kiv::U32 counted_;
};

struct ConfigRecorder : Recorder<Config> {
  using Recorder::Recorder;
  void onSession(Kiv::Name key) override { hear("session " + key); }
  void onDefaultSessionConfig() override { hear("defaultSessionConfig"); }
};

struct SessionRecorder : Recorder<Session> {
  using Recorder::Recorder;
  void onTargetIntf(Kiv::Name key) override { hear("targetIntf " + key); }
  void onSrcIntf(Kiv::Name key) override { hear("srcIntf " + key); }
  // The keyed, unkeyed and immediate forms give different lines, so a test that lists its news
  // exactly fails when an unexpected form arrives.
  void onSrcIntf() override { hear("srcIntf without a key"); }
  void onSrcIntfkivImmediate() override { hear("srcIntf immediately"); }
  void onGreTunnelKey() override { hear("greTunnelKey"); }
  void onDropGreTunnelKey() override { hear("dropGreTunnelKey"); }
  void onDestIntf() override { hear("destIntf"); }
  void onTruncate() override { hear("truncate"); }
  void onTruncationSize() override { hear("truncationSize"); }
  void onSessionId() override { hear("sessionId"); }
  void onOwner() override { hear("owner"); }
  void onMirrorRateLimitInBps() override { hear("mirrorRateLimitInBps"); }
};

struct SrcIntfRecorder : Recorder<SrcIntf> {
  using Recorder::Recorder;
  void onDirection() override { hear("direction"); }
};

struct TruncationInfoRecorder : Recorder<TruncationInfo> {
  using Recorder::Recorder;
  // A TruncationSize prints as a bare number, which makes the line "options 128" for key 128.
  void onOptions(TruncationSize key) override { hear("options " + valueToStrep(key)); }
};

struct StatusRecorder : Recorder<Status> {
  using Recorder::Recorder;
  void onSessionStatus(Kiv::Name key) override { hear("sessionStatus " + key); }
  void onGreTunnelKeyToIntfId(const GreTunnelKey& key) override {
    // Only the ttl is noted, so keys that differ in another field give the same line. The default
    // key reads "ttl 128".
    hear(Kiv::format("greTunnelKeyToIntfId with ttl %d", key.ttl()));
  }
  void onGreTunnelKey(Bexil::IntfId key) override { hear("greTunnelKey " + key.stringValue()); }
};

struct SessionStatusRecorder : Recorder<SessionStatus> {
  using Recorder::Recorder;
  void onSrcOperStatus(Kiv::String8 key) override { hear("srcOperStatus " + key); }
  void onTargetOperStatus(Kiv::String8 key) override { hear("targetOperStatus " + key); }
};

struct HwStatusRecorder : Recorder<HwStatus> {
  using Recorder::Recorder;
  void onTruncationSizesSupported() override { hear("truncationSizesSupported"); }
  void onMirrorDeviceName(Kiv::String8 key) override { hear("mirrorDeviceName " + key); }
  void onGreNextHopIntfSet(Bexil::IntfId key) override {
    hear("greNextHopIntfSet " + key.stringValue());
  }
};

}  // namespace Mirroring
