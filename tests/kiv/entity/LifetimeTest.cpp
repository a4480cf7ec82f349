// Entities and reactors that go at awkward moments. These tests say most under the sanitizers.

#include <memory>

#include "Probe.h"

namespace Support {
namespace {

using Mirroring::directionRx;
using Mirroring::Session;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Drops entities and reactors in the middle of a dispatch, from within their own callbacks, and
// while an entity is being taken down. A probe from probe() is a weak reactor, so clearing the
// fixture's session usually gives up the last reference and starts the end: reactors hear zero
// first, then the removal of members such as source. Callbacks may run more code on the dying
// entity, and the journal shows what was heard and how often. The ParentLink tests cover the
// references between parent and child.
class Lifetime : public ProbedSession {};
INSTANTIATE_TEST_SUITE_P(, Lifetime, everySetting, settingName);

TEST_P(Lifetime, AReactorHoldsItsEntityUnlessItIsWeak) {
  const auto weak = probe("weak");
  const auto unregistered = probe("unregistered");
  unregistered->isRegisteredNotifieeIs(false);
  const auto strong = Kiv::makePtr<Probe>(journal, "strong");
  // The session's reference moves into strong, which is bound but not registered; it alone keeps
  // the entity for weak.
  strong->notifierIs(std::exchange(session, nullptr));
  EXPECT_EQ(weak->name(), "watched");

  // This gives up the last reference. Of the three, weak alone is registered and hears zero, but
  // all are unbound.
  strong->isWeakReferenceIs(true);
  EXPECT_THAT(journal.take(), ElementsAre("weak:zero"));
  for (const auto& each : {weak, unregistered, strong}) EXPECT_FALSE(each->notifier());

  session = Kiv::makePtr<Session>("next");
  weak->notifierIs(session);
  EXPECT_THAT(change(), ElementsAre("weak"));
}

TEST_P(Lifetime, AReactorMayDropTheEntityThatCallsIt) {
  const auto a = probe("a");
  const auto b = probe("b");
  // The entity must outlast the dispatch: b still hears the change, and the zeros come after it.
  a->act = [&] { session = nullptr; };
  EXPECT_THAT(change(), ElementsAre("a", "b", "a:zero", "b:zero"));
  EXPECT_FALSE(b->notifier());
}

TEST_P(Lifetime, AReactorMayDropItselfAndWithItTheEntity) {
  auto holder = probe("holder");
  const auto b = probe("b");
  // Now two references hold the session, and the callback drops both. holder is gone by the end,
  // so it hears no zero.
  holder->isWeakReferenceIs(false);
  holder->act = [&] {
    session = nullptr;
    holder = nullptr;
  };
  EXPECT_THAT(change(), ElementsAre("holder", "b", "b:zero"));
}

TEST_P(Lifetime, AReferenceTakenAndDroppedWhileAnEntityGoesDoesNotDestroyItAgain) {
  session->srcIntfIs("source", directionRx);
  const auto a = probe("a");
  // Each callback takes a reference to an entity whose count has reached zero and gives it back,
  // which must not start a second end.
  a->act = a->atZero = [&] { EXPECT_EQ(a->notifier()->name(), "watched"); };
  session = nullptr;
  EXPECT_THAT(journal.take(), ElementsAre("a:zero", "a:source"));
}

TEST_P(Lifetime, AReactorCanKeepAnEntityWhoseLastReferenceHasGone) {
  session->srcIntfIs("source", directionRx);
  const auto a = probe("a");
  Kiv::Ptr<Session> kept;
  a->atZero = [&] { kept = a->notifier(); };
  session = nullptr;
  EXPECT_THAT(journal.take(), ElementsAre("a:zero"));
  EXPECT_EQ(kept->references(), 1U);

  // Otherwise the next zero would store the entity in kept once more, and source would still not
  // be removed.
  a->atZero = nullptr;
  kept = nullptr;
  EXPECT_THAT(journal.take(), ElementsAre("a:zero", "a:source"));
}

TEST_P(Lifetime, FailuresWhileAnEntityGoesAreReportedAndItStillGoes) {
  const auto one = session->srcIntfIs("one", directionRx);
  const auto two = session->srcIntfIs("two", directionRx);
  const auto a = probe("a");
  a->act = a->atZero = [] { throw std::runtime_error("out of paper"); };
  // The handler lets each failure out again, so the code that ends the entity has to report it and
  // go on.
  a->rethrows = true;

  testing::internal::CaptureStderr();
  session = nullptr;
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("out of paper"));
  EXPECT_THAT(journal.take(), UnorderedElementsAre("a:zero", "a:failed 5", "a:one", "a:failed 270",
                                                   "a:two", "a:failed 270"));
  EXPECT_FALSE(a->notifier() || one->parent() || two->parent());
}

TEST_P(Lifetime, AMemberAddedWhileItsParentGoesEndsWithoutAParent) {
  session->srcIntfIs("source", directionRx);
  const auto a = probe("a");
  Kiv::Ptr<Mirroring::TargetIntf> late;
  // Runs when the removal of source is told, so the member is added to a session already on its
  // way out.
  a->act = [&] { late = a->notifier()->targetIntfIs("late"); };
  session = nullptr;
  EXPECT_FALSE(late->parent());
}

TEST_P(Lifetime, ADestroyedReactorUnlinksWhereverItStandsAndEvenAsAZombie) {
  for (size_t victim = 0; victim < 3; ++victim) {
    Journal::Lines labels{"a", "b", "c", "d"};
    std::vector probes{probe("a"), probe("b"), probe("c")};
    // The flag must not keep a destroyed reactor on the list. With victim 2 the last one goes, and
    // d then has to join behind b.
    probes[victim]->kivDoZombieReactors(true);
    probes[victim] = nullptr;
    labels.erase(labels.begin() + victim);
    probes.push_back(probe("d"));
    EXPECT_EQ(change(), labels);
  }
}

TEST_P(Lifetime, AReactorThatIsBeingDestroyedHearsNothing) {
  struct Owning : Probe {
    using Probe::Probe;
    // Changes the session while this reactor is being destroyed. owned is released after this
    // body, and that brings the zero.
    ~Owning() override { owned->sessionIdIs(1); }
    Kiv::Ptr<Session> owned;
  };
  session->srcIntfIs("source", directionRx);
  auto owning = listener<Owning>(session, journal, "owning");
  const auto b = probe("b");
  owning->owned = std::exchange(session, nullptr);
  owning = nullptr;
  EXPECT_THAT(journal.take(), ElementsAre("b", "b:zero", "b:source"));
}

TEST_P(Lifetime, AReactorThatNoPtrHoldsHearsAndIsNotFreed) {
  {
    Probe onStack(journal, "onStack");
    listen(onStack, session);
    onStack.act = [&] {
      onStack.act = nullptr;
      // Takes the count from 0 to 1 and back. Freeing at that 0 would delete an object on the
      // stack.
      const Kiv::Ptr<Probe> briefly = &onStack;
      session->srcIntfNotify("inner");
    };
    EXPECT_THAT(change(), ElementsAre("onStack", "onStack:inner"));
    EXPECT_THAT(change(), ElementsAre("onStack"));
    EXPECT_EQ(onStack.references(), 0U);
  }
  EXPECT_THAT(change(), IsEmpty());
}

TEST_P(Lifetime, AReactorHearsWhatItsOwnConstructorChanges) {
  struct Eager : Probe {
    Eager(Journal& journal, const Kiv::Ptr<Session>& session) : Probe(journal, "eager") {
      listen(*this, session);
      // No Ptr holds the object while its constructor runs, so a reference that the dispatch takes
      // and drops must not free it.
      session->srcIntfNotify("early");
    }
  };
  const auto eager = Kiv::makePtr<Eager>(journal, session);
  EXPECT_EQ(eager->references(), 1U);
  EXPECT_THAT(change(), ElementsAre("eager:early", "eager"));
}

TEST_P(Lifetime, AReactorThatNoPtrHoldsMayBeDestroyedInANestedDispatch) {
  const auto a = probe("a");
  auto first = std::make_unique<Probe>(journal, "first");
  auto second = std::make_unique<Probe>(journal, "second");
  listen(*first, session);
  listen(*second, session);
  const auto b = probe("b");
  a->act = [&] {
    a->act = nullptr;
    session->srcIntfNotify("inner");
  };
  // Runs in the inner dispatch. The outer one has told a and still has first and second ahead; it
  // must get from there to b without touching them.
  first->act = [&] {
    second.reset();
    first.reset();
  };
  EXPECT_THAT(change(), ElementsAre("a", "a:inner", "first:inner", "b:inner", "b"));
}

TEST(ParentLink, AChildDoesNotKeepItsParentAlive) {
  auto config = Mirroring::configFactory("config");
  const auto session = config->sessionIs("session");
  const auto defaults = config->defaultSessionConfig();
  EXPECT_EQ(session->srcIntfIs("Ethernet1", directionRx)->fullName(),
            "config/session/session/srcIntf/Ethernet1");
  EXPECT_EQ(config->references(), 1U);

  config = nullptr;
  EXPECT_FALSE(session->parent() || defaults->parent());
  EXPECT_TRUE(session->srcIntf("Ethernet1"));
}

TEST(ParentLink, AChildThatItsParentDoesNotHoldNeverDangles) {
  auto config = Mirroring::configFactory("config");
  // config does not hold this child, so the child keeps config alive instead, until loose goes.
  auto loose = config->newDefaultSessionConfig("loose");
  const auto watcher = listener<Mirroring::Config::Notifiee>(config);
  config = nullptr;
  EXPECT_EQ(loose->parent()->name(), "config");
  loose = nullptr;
  EXPECT_FALSE(watcher->notifier());
}

TEST(ParentLink, AnEntityCannotBeItsOwnAncestor) {
  const auto config = Mirroring::configFactory("config");
  // The session is already a child of config, so this would close a ring; it is refused and config
  // stays without a parent.
  EXPECT_THROW(config->parentIs(config->sessionIs("session")), Kiv::RangeException);
  EXPECT_FALSE(config->parent());
}

}  // namespace
}  // namespace Support
