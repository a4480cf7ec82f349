// Who hears a change, in which order, and what a failure does.

#include <kiv/reflect/GenericIfEntity.h>
#include <support/LinkPair.h>

#include "Probe.h"

namespace Support {
namespace {

using Mirroring::Session;
using testing::ElementsAre;
using testing::IsEmpty;

// Pins down which reactors hear a change, in which order, and what an exception thrown in one of
// them does. The tests on the fixture run once per Setting, so the short and the long way through
// a dispatch must give the same result. Probes write to one journal, and change() sets a fresh
// sessionId and empties that journal, so an expectation sees what was heard since the last take.
// The two tests at the end do without the fixture.
class Dispatch : public ProbedSession {};
INSTANTIATE_TEST_SUITE_P(, Dispatch, everySetting, settingName);

TEST_P(Dispatch, ReactorsHearInTheOrderInWhichTheyBecameBoundAndRegistered) {
  const auto a = Kiv::makePtr<Probe>(journal, "a");
  const auto b = Kiv::makePtr<Probe>(journal, "b");
  // a is bound but not registered, b is registered but not bound; either half alone leaves a
  // reactor off the list.
  a->notifierIs(session);
  b->isRegisteredNotifieeIs(true);
  EXPECT_THAT(change(), IsEmpty());

  b->notifierIs(session);
  const auto c = probe("c");
  a->isRegisteredNotifieeIs(true);
  EXPECT_THAT(change(), ElementsAre("b", "c", "a"));

  // Setting what already holds must not move b to the end; going off the list and on again, as
  // below, does.
  b->isRegisteredNotifieeIs(true);
  b->notifierIs(session);
  EXPECT_THAT(change(), ElementsAre("b", "c", "a"));

  b->isRegisteredNotifieeIs(false);
  EXPECT_THAT(change(), ElementsAre("c", "a"));
  b->isRegisteredNotifieeIs(true);
  EXPECT_THAT(change(), ElementsAre("c", "a", "b"));
}

TEST_P(Dispatch, AnyNumberOfReactorsHear) {
  std::vector<Kiv::Ptr<Probe>> probes;
  Journal::Lines labels;
  while (probes.size() < 40) {
    labels.push_back(std::to_string(probes.size()));
    probes.push_back(probe(labels.back().c_str()));
    ASSERT_EQ(change(), labels);
  }
  // Whatever the dispatches held while they ran has been given back: the vector's reference is the
  // one left.
  for (const auto& each : probes) EXPECT_EQ(each->references(), 1U);
  EXPECT_EQ(session->references(), 1U);
}

TEST_P(Dispatch, AReactorFollowsItsBindingAndAnotherTypeUnbindsIt) {
  const auto other = Kiv::makePtr<Session>("other");
  const auto a = probe("a");
  a->notifierIs(other);
  EXPECT_EQ(a->name(), "other");
  EXPECT_THAT(change(), IsEmpty());
  other->sessionIdIs(1);
  EXPECT_THAT(journal.take(), ElementsAre("a"));

  // A Config is no Session, so a ends up bound to nothing, and it must also leave the list of
  // other.
  a->notifierIs(Mirroring::configFactory("config"));
  EXPECT_FALSE(a->notifier());
  EXPECT_EQ(a->name(), "");
  EXPECT_EQ(other->reactorCount(), 0U);
}

TEST_P(Dispatch, ActivatingAReactorRestoresTheRegistrationItHad) {
  const auto registered = probe("registered");
  const auto unregistered = probe("unregistered");
  unregistered->isRegisteredNotifieeIs(false);
  for (const auto& each : {registered, unregistered}) each->hasNotificationActiveIs(false);
  EXPECT_THAT(change(), IsEmpty());
  for (const auto& each : {registered, unregistered}) each->hasNotificationActiveIs(true);
  EXPECT_THAT(change(), ElementsAre("registered"));
}

TEST_P(Dispatch, AChangeOfTheListCountsFromTheNextChangeOn) {
  const auto a = probe("a");
  const auto leaver = probe("leaver");
  Kiv::Ptr<Probe> joiner;
  // Both edits are made while the first change is being told. leaver still hears that change and
  // joiner does not; the second change finds the new list.
  a->act = [&] {
    leaver->isRegisteredNotifieeIs(false);
    if (!joiner) joiner = probe("joiner");
  };
  EXPECT_THAT(change(), ElementsAre("a", "leaver"));
  EXPECT_THAT(change(), ElementsAre("a", "joiner"));
}

TEST_P(Dispatch, AReactorThatIsDroppedBeforeItsTurnIsPassedOver) {
  auto a = probe("a");
  auto b = probe("b");
  auto c = probe("c");
  const auto d = probe("d");
  const Kiv::U32 before = session->reactorCount();
  // a drops itself too, in the middle of its own call; b and c go before their turn.
  a->act = [&] { a = b = c = nullptr; };
  EXPECT_THAT(change(), ElementsAre("a", "d"));
  EXPECT_EQ(session->reactorCount(), before - 3);
}

TEST_P(Dispatch, ANestedChangeIsToldInFullBeforeTheOuterGoesOn) {
  const auto a = probe("a");
  const auto b = probe("b");
  a->act = [&] {
    // Cleared first, since the inner change calls a again and would otherwise nest without end.
    a->act = nullptr;
    EXPECT_EQ(session->changeCounter(), 1U);
    EXPECT_EQ(session->sessionId(), 1);
    session->srcIntfIs("inner", Mirroring::directionRx);
  };
  EXPECT_THAT(change(), ElementsAre("a", "a:inner", "b:inner", "b"));
}

TEST_P(Dispatch, AFailureGoesToItsOwnReactorAndTheOthersStillHear) {
  const auto a = probe("a");
  const auto b = probe("b");
  // An int is no std::exception, and it must reach the handler all the same. The handler gets the
  // id of the attribute being told: 268 for sessionId, 270 for srcIntf.
  a->act = [] { throw 7; };
  EXPECT_THAT(change(), ElementsAre("a", "a:failed 268", "b"));
  session->srcIntfNotify("key");
  EXPECT_THAT(journal.take(), ElementsAre("a:key", "a:failed 270", "b:key"));
}

TEST_P(Dispatch, AFailureOfTheHandlerEndsTheDispatchAndKeepsTheChange) {
  const auto a = probe("a");
  const auto b = probe("b");
  Probe onStack(journal, "onStack");
  // A reactor that no Ptr holds takes the dispatch off its short path, so the usual setting goes
  // without it.
  if (GetParam() != Setting::usual) listen(onStack, session);
  a->act = [] { throw 7; };
  a->rethrows = true;

  EXPECT_THROW(session->sessionIdIs(5), int);
  EXPECT_THAT(journal.take(), ElementsAre("a", "a:failed 268"));
  EXPECT_EQ(session->sessionId(), 5);
  EXPECT_EQ(session->changeCounter(), 1U);
  // The exception left through the dispatch, yet no reference taken for it may stay behind.
  EXPECT_THAT((std::array{a->references(), b->references(), session->references()}),
              testing::Each(1U));
  EXPECT_EQ(onStack.references(), 0U);
}

TEST_P(Dispatch, ByDefaultAFailureIsReportedAndTheDispatchGoesOn) {
  struct Failing : Session::NotifieeConst {
    void onSessionId() override { throw std::runtime_error("out of paper"); }
  };
  const auto failing = listener<Failing>(session);
  const auto b = probe("b");

  testing::internal::CaptureStderr();
  EXPECT_THAT(change(), ElementsAre("b"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("sessionId of Mirroring::Session 'watched': out of paper"));
}

TEST(DispatchFailure, NamesTheEntityAndTheAttributeWhateverBecameOfTheObserver) {
  struct Leaving : Session::NotifieeConst {
    void onTruncate() override {
      // Unbound before it throws, so the report cannot get the entity's name from the reactor any
      // more.
      notifierIs(nullptr);
      throw std::runtime_error("reactor");
    }
  };
  const auto config = Mirroring::configFactory("config");
  const auto session = config->sessionIs("span1");
  const auto reactor = listener<Leaving>(session);
  const auto kept = Kiv::dynamicCast<Kiv::GenericIfEntity>(Kiv::wrap(session));
  kept->clientIs([](auto, const auto&) { throw std::runtime_error("kept"); });
  auto dropped = Kiv::dynamicCast<Kiv::GenericIfEntity>(Kiv::wrap(session));
  // The client clears the Ptr to the very object it was set on, then throws.
  dropped->clientIs([&](auto, const auto&) {
    dropped = nullptr;
    throw std::runtime_error("dropped");
  });

  testing::internal::CaptureStderr();
  session->truncateIs(true);
  const std::string start =
      "trafficmodel: a reactor failed on truncate of Mirroring::Session 'config/session/span1': ";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            start + "reactor\n" + start + "kept\n" + start + "dropped\n");
}

TEST(DispatchOrder, TheLogHasAChangeBeforeAnyReactorHearsIt) {
  Journal journal;
  const auto config = Mirroring::configFactory("config");
  const auto session = config->sessionIs("session");
  // early is on the list before the links are, so list order alone would let it hear the change
  // before they log it.
  const auto early = listener<Probe>(session, journal, "early");
  LinkPair logs[2];
  for (LinkPair& log : logs) {
    log.owner->publish("config", config);
    log.replica->mount("config");
    log.drain();
  }
  early->act = [&] {
    for (LinkPair& log : logs) EXPECT_FALSE(log.owner->out()->bytes().empty());
  };
  session->sessionIdIs(1);
  EXPECT_THAT(journal.take(), ElementsAre("early"));
}

}  // namespace
}  // namespace Support
