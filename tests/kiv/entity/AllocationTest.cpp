/*
 * Counts the allocations made while a session's attributes are set and reset, as listeners are
 * added one by one up to sixteen. The values are built beforehand, so that only the setters and
 * the notifications are measured.
 */
#include <gtest/gtest.h>
#include <mirroring/Mirroring.h>
#include <support/Allocations.h>
#include <support/Reactors.h>

namespace Mirroring {
namespace {

using Support::allocationsOf;

struct Counter : Session::NotifieeConst {
  void onSessionId() override { ++heard; }
  void onDestIntf() override { ++heard; }
  void onGreTunnelKey() override { ++heard; }
  int heard = 0;
};

TEST(Allocation, SettingAScalarAllocatesNothingWithUpToSixteenReactors) {
  const auto session = Kiv::makePtr<Session>("session");
  // Adding a member has to allocate, so a zero here means that the zeros below would prove
  // nothing.
  ASSERT_GT(allocationsOf([&] { session->addIntf("Ethernet1"); }), 0U)
      << "the library's allocations are not being counted";

  const Kiv::String8 longText = std::string(100, 'x');
  const GreTunnelKey tunnel(Bexil::IpAddr(1), Bexil::IpAddr(2), 3, 4, 5, true);
  const auto setAndReset = [&] {
    for (const bool set : {true, false}) {
      session->sessionIdIs(set ? 1 : Session::sessionInvalid);
      session->destIntfIs(set ? longText : "short");
      session->greTunnelKeyIs(set ? tunnel : GreTunnelKey());
    }
  };

  std::vector<Kiv::Ptr<Counter>> counters;
  while (counters.size() < 16) {
    EXPECT_EQ(allocationsOf(setAndReset), 0U) << counters.size();
    counters.push_back(Support::listener<Counter>(session));
  }
  EXPECT_EQ(allocationsOf(setAndReset), 0U);
  // The last counter has heard one run only: three attributes, each set and reset, make 6.
  EXPECT_EQ(counters.back()->heard, 6);

  // One that is not registered takes no room in the snapshot; one that no Ptr holds needs no more.
  counters.back()->isRegisteredNotifieeIs(false);
  // Takes the place of the counter just unregistered, so sixteen are listening again.
  Counter onStack;
  Support::listen(onStack, session);
  EXPECT_EQ(allocationsOf(setAndReset), 0U);
  EXPECT_EQ(onStack.heard, 6);
}

}  // namespace
}  // namespace Mirroring
