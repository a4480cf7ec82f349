/*
 * Builds the sample tree, and checks a given tree against sessions built afresh. addSession()
 * takes each value from the index or a constant, so checkSample() needs no second tree of full
 * size: it rebuilds one session at a time and compares it with its namesake.
 */
#include "Sample.h"

#include <tuple>

#include "Harness.h"

namespace Bench {

using namespace Mirroring;
using Kiv::U32;

namespace {

Kiv::String8 numbered(const char* stem, U32 number) { return stem + std::to_string(number); }

// The tuple counts the sources but leaves out their fields, which checkSample() compares one by
// one.
auto fieldsOf(const Session& session) {
  return std::tuple(session.sessionAcl(), session.sessionId(), session.owner(),
                    session.truncationSize(), session.rxSampleRate(),
                    session.mirrorRateLimitInBps(), session.greTunnelKey(), session.truncate(),
                    session.isInternal(), session.srcIntf().size());
}

auto fieldsOf(const SrcIntf& source) {
  return std::tuple(source.srcAcl(), source.direction(), source.aclPriority());
}

}  // namespace

Session::Ptr addSession(Config& config, U32 index) {
  constexpr Kiv::U64 ingressLimit = 1'000'000;
  constexpr Kiv::U64 egressLimit = 2'000'000;
  Session::Ptr session = config.sessionIs(numbered("session", index));
  session->sessionAclIs(numbered("acl", index % 100));
  session->sessionIdIs(static_cast<int>(index + 1));
  session->ownerIs(Voxa);
  session->truncationSizeIs(160);
  session->rxSampleRateIs(sampleRate);
  // The ingress limit fills the upper 32 bits and the egress limit the lower. Both constants are
  // 64 bits wide, so the shift loses nothing.
  session->mirrorRateLimitInBpsIs(ingressLimit << 32 | egressLimit);  // Two limits, one field.
  // The second address differs for each session: index 258 gives 0x0a010102.
  session->greTunnelKeyIs(
      {Bexil::IpAddr(0x0a000001), Bexil::IpAddr(0x0a010000 + index), 128, 46, 0x88be, false});
  session->truncateIs(true);
  session->isInternalIs(true);
  for (U32 i = 0; i < sourcesPerSession; ++i) {
    // Directions repeat in threes, so the eight sources get 0, 1, 2, 0, 1, 2, 0, 1.
    const auto source = session->srcIntfIs(numbered("Ethernet", i + 1), Direction{i % 3});
    source->srcAclIs(numbered("acl", i));
    source->aclPriorityIs(i + 1);
  }
  return session;
}

Config::Ptr sampleConfig(U32 sessions) {
  Config::Ptr config = configFactory("config");
  for (U32 i = 0; i < sessions; ++i) addSession(*config, i);
  return config;
}

void checkSample(const Config& config, U32 sessions) {
  check(config.session().size() == sessions, "the number of sessions");
  for (U32 i = 0; i < sessions; ++i) {
    const Session::Ptr wanted = addSession(*configFactory(""), i);
    const Session::PtrConst found = config.session(wanted->name());
    // check() ends the process on a missing session, so `found` can be dereferenced below.
    check(found && fieldsOf(*found) == fieldsOf(*wanted), "a session");
    // The numbers of sources are equal by now, so finding each wanted one also rules out extras.
    for (const auto& source : wanted->srcIntf()) {
      const auto twin = found->srcIntf(source->name());
      check(twin && fieldsOf(*twin) == fieldsOf(*source), "a source");
    }
  }
}

Kiv::Ptr<CountingReactor> CountingReactor::on(const Session::PtrConst& session) {
  auto reactor = Kiv::makePtr<CountingReactor>();
  reactor->notifierIs(session);
  reactor->isRegisteredNotifieeIs(true);
  return reactor;
}

void CountingReactor::onRxSampleRate() { ++count; }

}  // namespace Bench
