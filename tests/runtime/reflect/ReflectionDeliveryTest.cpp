// How changes reach the client of a reflection object, at once or deferred.

#include <gmock/gmock.h>
#include <mirroring/MirroringReflection.h>
#include <support/Allocations.h>
#include <support/Reflect.h>
#include <tapagg/TapAgg.h>

namespace {

using namespace Support;
using Mirroring::SessionStatus;

const Mirroring::OperStatus active(Mirroring::operStateActive, "");

// A SessionStatus has two collections and then two scalars.
class Delivery : public testing::Test {
 protected:
  // Runs what is queued and takes the reports. The activity must be empty afterwards, so a test
  // whose client queues new work during the run has to call run() itself.
  Reports delivered() {
    activity->run();
    EXPECT_TRUE(activity->empty());
    return deferred.heard();
  }

  Ptr<SessionStatus> newStatus() { return Mirroring::statusFactory("root")->sessionStatusIs("s"); }

  // The listeners below are initialized from status and activity, so these two must be declared
  // first. They are also destroyed last, after the views that use them.
  const Ptr<SessionStatus> status = newStatus();
  const Ptr<Kiv::ActivityConfig> activity = Kiv::makePtr<Kiv::ActivityConfig>();
  Listener immediate{viewOf(status)};
  Listener deferred{viewOf(status), activity};
};

TEST_F(Delivery, DeferredChangesMerge) {
  const auto source = [&](const char* key) { status->srcOperStatusIs(key, active); };
  const auto device = [&](const char* name) { status->mirrorDeviceNameIs(name); };
  // The pending id is 0 for nothing, the attribute's own id while one attribute waits (258, 261),
  // -1 for several and -2 after notifyAll. A collection with one waiting key is reported with that
  // key: et1 alone gives srcOperStatus['et1'], while et2 and et3 together give plain
  // srcOperStatus. At -1 both scalars are reported, changed or not, but a collection only if one
  // of its keys waits. At -2 everything is reported, collections as a whole. Reports follow the
  // order of the attributes, not of the changes.
  const struct {
    std::function<void()> change;
    Kiv::AttributeId pending;
    Reports reports;
  } steps[] = {
      {[] {}, 0, {}},
      {[&] { device("a"), device("b"); }, 261, {"mirrorDeviceName"}},
      {[&] { source("et1"); }, 258, {"srcOperStatus['et1']"}},
      {[&] { source("et2"), source("et3"); }, 258, {"srcOperStatus"}},
      {[&] { device("c"), status->srcOperStatusDel("et2"); },
       -1,
       {"srcOperStatus['et2']", "truncateOperStatus", "mirrorDeviceName"}},
      {[&] { status->targetOperStatusIs("et9", active), source("et4"), source("et5"); },
       -1,
       {"srcOperStatus", "targetOperStatus['et9']", "truncateOperStatus", "mirrorDeviceName"}},
      {[&] { source("et6"), deferred.view->notifyAll(), device("d"); },
       -2,
       {"srcOperStatus", "targetOperStatus", "truncateOperStatus", "mirrorDeviceName"}},
      {[&] { source("et7"); }, 258, {"srcOperStatus['et7']"}},
  };
  for (const auto& [change, pending, reports] : steps) {
    change();
    EXPECT_EQ(deferred.view->pendingAttributeId(), pending);
    EXPECT_EQ(deferred.heard(), Reports());
    // Delivery must also reset the pending state: the last step follows a -2 and is back to a
    // single key.
    EXPECT_EQ(delivered(), reports);
  }
}

TEST_F(Delivery, TheCountOfDeferredKeysSaturates) {
  // These counts lie around multiples of 256. A count kept modulo 256 would read 0 after 256 or
  // 512 changes and 1 after 257, and so lose the report or name a single key.
  for (const int changes : {255, 256, 257, 512}) {
    for (int i = 0; i < changes; ++i) {
      // The number of changes is part of the key, so each round adds new entries instead of
      // rewriting those of the round before.
      status->srcOperStatusIs(Kiv::format("%d/%d", changes, i), active);
    }
    EXPECT_EQ(delivered(), Reports{"srcOperStatus"}) << changes;
  }
}

TEST_F(Delivery, ABurstOfDeferredKeysAllocatesOnlyForTheFirst) {
  // The immediate listener would record a report inside the measured call, so its client is
  // removed first.
  immediate.view->clientIs(nullptr);
  // This first change adds the entry and queues the delivery. The measured one then rewrites the
  // same key while the first still waits.
  status->srcOperStatusIs("et1", active);
  EXPECT_EQ(allocationsOf([&] { status->srcOperStatusIs("et1", {}); }), 0U);
}

TEST_F(Delivery, AChangeOfAWholeCollectionIsNeverDeferred) {
  // A call without a key stands for the whole collection. It reaches the client at once, even
  // though this view was given an activity.
  Kiv::staticCast<SessionStatus::GenericIf_>(deferred.view)->onSrcOperStatus();
  EXPECT_EQ(deferred.heard(), Reports{"srcOperStatus"});
  EXPECT_TRUE(activity->empty());
}

TEST_F(Delivery, AKeyIsAsConstAsItsView) {
  for (const bool isConst : {false, true}) {
    const auto view = viewOf(status, isConst);
    std::vector<bool> flags;
    // Each key carries the const flag of the view that reports it. Comparing the whole vector also
    // checks that one write makes one call.
    view->clientIs([&](auto, const auto& key) { flags.push_back(key->isConst()); });
    status->srcOperStatusIs(Kiv::valueToStrep(isConst), active);
    EXPECT_EQ(flags, std::vector{isConst});
  }
}

TEST_F(Delivery, ACloneHasNeitherTheClientNorWhatIsPending) {
  status->mirrorDeviceNameIs("a");
  // The clone is taken while the change to "a" waits, so a copied pending state would show up as
  // 261 here.
  const auto clone = Kiv::dynamicCast<Kiv::GenericIfEntity>(deferred.view->clone());
  status->mirrorDeviceNameIs("b");
  EXPECT_EQ(clone->pendingAttributeId(), 0);
  EXPECT_EQ(delivered(), Reports{"mirrorDeviceName"});
}

TEST_F(Delivery, ANewClientIsNotToldWhatWasPendingForTheOldOne) {
  status->srcOperStatusIs("et1", active);
  // Giving the view a new client discards what waited and takes it off the activity. Had et1 been
  // kept, it would have merged with et2 into a report of the whole collection.
  Listener successor(deferred.view, activity);
  EXPECT_TRUE(activity->empty());
  status->srcOperStatusIs("et2", active);
  EXPECT_EQ(delivered(), Reports());
  EXPECT_EQ(successor.heard(), Reports{"srcOperStatus['et2']"});
}

TEST_F(Delivery, WhatAClientChangesWaitsForTheNextRun) {
  int calls = 0;
  // Each call writes a new value, which queues the view again. One run must still make only one
  // call, or run() would go on without end.
  deferred.view->clientIs(
      [&](auto, auto&) { status->mirrorDeviceNameIs(Kiv::valueToStrep(++calls)); }, activity);
  status->mirrorDeviceNameIs("a");
  for (const int expected : {1, 2}) {
    activity->run();
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(Delivery, AClientMayDropItsOwnViewAndOneThatStillWaits) {
  // The null pointer stands for immediate delivery, so the same checks cover both ways of reaching
  // a client.
  for (const Ptr<Kiv::ActivityConfig>& deferredTo : {activity, Ptr<Kiv::ActivityConfig>()}) {
    std::array views{viewOf(status), viewOf(status)};
    int secondCalls = 0;
    // The first client destroys both views during its own call. The second is still due for the
    // same change and must be skipped, not called through a dead view.
    views[0]->clientIs([&](auto, auto&) { views = {}; }, deferredTo);
    views[1]->clientIs([&](auto, auto&) { ++secondCalls; }, deferredTo);
    status->srcOperStatusIs(Kiv::valueToStrep(bool(deferredTo)), active);
    status->mirrorDeviceNameIs(Kiv::valueToStrep(bool(deferredTo)));
    delivered();
    EXPECT_EQ(secondCalls, 0);
    // The two that remain are the listeners of the fixture; the dropped views have left the
    // reactors.
    EXPECT_EQ(status->reactorCount(), 2U);
  }
}

TEST_F(Delivery, AClientThatThrowsKeepsNoOtherFromHearing) {
  const auto fail = [](auto, auto&) { Kiv::throwRangeException("the client failed"); };
  immediate.view->clientIs(fail);
  deferred.view->clientIs(fail, activity);
  Listener next(viewOf(status));
  Listener nextDeferred(viewOf(status), activity);

  // An immediate client's exception does not leave the mutator. It is written to stderr with the
  // attribute, the type and the name of the entity, and the next reactor is then told as usual.
  testing::internal::CaptureStderr();
  status->mirrorDeviceNameIs("a");
  EXPECT_THAT(
      testing::internal::GetCapturedStderr(),
      testing::HasSubstr("mirrorDeviceName of Mirroring::SessionStatus 's': the client failed"));
  EXPECT_EQ(next.heard(), Reports{"mirrorDeviceName"});

  // A deferred client's exception does come out of run(). What was queued behind it stays there,
  // so the second run reaches the next listener.
  EXPECT_THROW(activity->run(), Kiv::RangeException);
  activity->run();
  EXPECT_EQ(nextDeferred.heard(), Reports{"mirrorDeviceName"});
}

TEST_F(Delivery, AnInactiveViewLeavesTheReactorsAndRejoinsThemLast) {
  std::string order;
  immediate.view->clientIs([&](auto, auto&) { order += "first "; });
  // Without an activity this view becomes immediate too, so both clients append in the order of
  // the reactors.
  deferred.view->clientIs([&](auto, auto&) { order += "second "; });
  immediate.view->hasNotificationActiveIs(false);
  EXPECT_EQ(status->reactorCount(), 1U);
  status->mirrorDeviceNameIs("a");
  immediate.view->hasNotificationActiveIs(true);
  status->mirrorDeviceNameIs("b");
  // Only the second hears "a". The first then rejoins at the end, so "b" gives "second first ".
  EXPECT_EQ(order, "second second first ");
}

TEST_F(Delivery, ARevivedZombieRejoinsTheReactorsButStaysInactive) {
  const auto& view = immediate.view;
  view->kivDoZombieReactors(true);
  EXPECT_TRUE(view->kivMarkedForDeletion());
  EXPECT_FALSE(view->hasNotificationActive());
  // The reactor left is the deferred listener's.
  EXPECT_EQ(status->reactorCount(), 1U);
  status->mirrorDeviceNameIs("a");

  view->kivDoZombieReactors(false);
  EXPECT_FALSE(view->kivMarkedForDeletion());
  // Revival puts the view back among the reactors without setting the flag, so the flag alone does
  // not tell whether a view hears changes. The change to "a", made in between, is lost.
  EXPECT_FALSE(view->hasNotificationActive());
  EXPECT_EQ(status->reactorCount(), 2U);
  status->truncateOperStatusIs(active);
  EXPECT_EQ(immediate.heard(), Reports{"truncateOperStatus"});
}

TEST_F(Delivery, RebindingMovesTheViewAndAnotherTypeUnbindsIt) {
  const auto& view = immediate.view;
  const Ptr<SessionStatus> other = newStatus();
  view->notifierIs(other);
  // One reference is the local pointer, the other the view's, so a bound view keeps its entity
  // alive.
  EXPECT_EQ(other->references(), 2U);
  status->truncateOperStatusIs(active);
  operate(view, "mirrorDeviceName", Op::write, nullptr, Kiv::wrap(Kiv::String8("a")));
  EXPECT_EQ(other->mirrorDeviceName(), "a");
  EXPECT_EQ(immediate.heard(), Reports{"mirrorDeviceName"});

  const auto stranger = Mirroring::statusFactory("stranger");
  // A Status is no SessionStatus, so the view lets go of the old entity and takes no new one.
  // Operations are then refused under the view's own type until a fitting entity is bound.
  view->notifierIs(stranger);
  EXPECT_EQ(other->references(), 1U);
  EXPECT_EQ(other->reactorCount() + stranger->reactorCount(), 0U);
  EXPECT_EQ(refusalOf([&] { operate(view, "name", Op::read); }), "Type: SessionStatus");

  view->notifierIs(status);
  status->srcOperStatusIs("et1", active);
  EXPECT_EQ(immediate.heard(), Reports{"srcOperStatus['et1']"});
}

TEST_F(Delivery, AWeakViewEndsInactiveAndUnboundWithItsEntity) {
  Ptr<Mirroring::Status> root = Mirroring::statusFactory("root");
  root->sessionStatusIs("s");
  Listener weak(viewOf(root));
  // A weak view does not keep the entity alive, so clearing root destroys it. The client hears
  // nothing of that end.
  weak.view->isWeakReferenceIs(true);
  root = nullptr;
  EXPECT_FALSE(weak.view->hasNotificationActive());
  EXPECT_EQ(weak.heard(), Reports());
  EXPECT_EQ(refusalOf([&] { operate(weak.view, "sessionStatus", Op::count); }), "Type: Status");
}

TEST_F(Delivery, AViewAsTheBaseTypeHearsNothingOfTheSubtypesAttributes) {
  const auto action = TapAgg::tapAggActionSetAggGroupFactory("web", Sorn::UniqueId());
  // This view is made through the base type's descriptor, although the entity is of the subtype.
  // It knows no aggGroup and must skip the change instead of reporting an unknown id.
  Listener asBase(Kiv::dynamicCast<Kiv::GenericIfEntity>(
      PolicyMap::Action::_fwkType()->genericIf_(action.get(), false)));
  Listener asItself(viewOf(action));
  action->aggGroupIs("g", true);
  EXPECT_EQ(asBase.heard(), Reports());
  EXPECT_EQ(asItself.heard(), Reports{"aggGroup['g']"});
}

}  // namespace
