// Copying a policy map, and the handler that takes part in it.

#include <kiv/core/ScopedValue.h>
#include <kiv/core/Trace.h>

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using PolicyMap::policyMapSubConfigFactory;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;
using Actions = std::vector<Ptr<PolicyMap::Action>>;

/// One of each type, all under one id.
Actions actionsOf(const Ptr<PmapConfig>& config, Kiv::U16 serial) {
  // The actions are listed in ascending order of their type, which is the order that actionsIn()
  // sorts into. The tests compare the two vectors directly and also pick single actions by index:
  // 0 is the group, 1 the identity tag, 2 the stripped bytes.
  const auto container = config->tapAggActions();
  return {container->aggGroupIs("web", uniqueId(serial)),
          container->idTagIs("web", uniqueId(serial), 10),
          container->stripHdrBytesIs("web", uniqueId(serial))};
}

// The session and the running configuration hold different action objects under equal ids. The
// handler is bound to the running one, so a successful copy or update leaves dest with `own` in
// place of `theirs`.
struct Copy : testing::Test {
  // Creates the class even when the list is empty, which is how a class without actions is made.
  // The class files an action under its type, so a later one of the same type takes the place of
  // the earlier.
  static void give(const Ptr<PolicyMap::PolicyMapSubConfig>& policy, const char* className,
                   const Actions& actions) {
    const auto classAction = policy->classActionIs(className);
    for (const auto& action : actions) classAction->policyActionIs(action);
  }
  Actions actionsIn(const char* className) const {
    Actions actions;
    for (const auto& [type, action] : dest->classAction(className)->policyAction()) {
      actions.push_back(action);
    }
    // Sorting by type keeps the comparisons independent of the order in which the collection
    // yields its entries.
    std::ranges::sort(actions, {}, [](const auto& action) { return action->actionType(); });
    return actions;
  }
  // Updates dest in place, without a source, and returns the text of the refusal, or "not refused"
  // if the call succeeds. It reads the fixture's handler and dest, which a reactor may clear while
  // the call is still running.
  std::string refusalOfUpdate() const {
    return refusalOf([&] { handler->updateActionPtrs(nullptr, dest, nullptr); });
  }

  // Members are initialised in the order of their declaration, so both configurations have to
  // stand before the actions and the handler that are made from them.
  const Ptr<PmapConfig> session = pmapConfigFactory("session");
  const Ptr<PmapConfig> running = pmapConfigFactory("running");
  // The same serial as in `own` is what lets the handler find a counterpart: it looks an action up
  // in its own container by id.
  const Actions theirs = actionsOf(session, 1);
  const Actions own = actionsOf(running, 1);
  Ptr<PolicyMap::PolicyMapCopyHandler> handler = configCopyHandlerFactory(running);
  Ptr<PolicyMap::PolicyMapSubConfig> dest = policyMapSubConfigFactory("dest");
};

TEST_F(Copy, EndsWithTheSourcesClassesAndTheContainersOwnActions) {
  const auto src = policyMapSubConfigFactory("src");
  give(src, "all", theirs);
  give(src, "tagged", {theirs[1]});
  give(src, "none", {});
  // This class starts with three actions under another id, while the source gives it one.
  // Afterwards that one alone must be left, so copying also removes the types that the source's
  // class lacks.
  give(dest, "tagged", actionsOf(running, 2));
  give(dest, "stale", own);

  handler->copySubConfig(Cli::Session::entityCopyFactory("copy"), dest, src);
  EXPECT_EQ(actionsIn("all"), own);
  EXPECT_EQ(actionsIn("tagged"), Actions{own[1]});
  EXPECT_EQ(actionsIn("none"), Actions{});
  EXPECT_FALSE(dest->classAction("stale"));
  // The replacement happens in dest alone: the source still refers to the session's action.
  EXPECT_EQ(src->classAction("tagged")->policyAction(PolicyMap::setIdentityTag_), theirs[1]);
  EXPECT_EQ(handler->changeCounter(), 0U);
}

// The update works through the types in order and does not roll back. The group is replaced first,
// the lookup of the identity tag fails, and the stripped bytes are not reached, which gives
// own[0], theirs[1], theirs[2].
TEST_F(Copy, AMissingActionLeavesThoseBeforeItReplaced) {
  give(dest, "web", theirs);
  running->tapAggActions()->idTagDel(uniqueId(1));
  EXPECT_EQ(refusalOfUpdate(),
            "Range: updateActionPtrs: the action 'setIdentityTag_' of class 'web' is not in the "
            "action container");
  EXPECT_EQ(actionsIn("web"), (Actions{own[0], theirs[1], theirs[2]}));
}

TEST_F(Copy, AForeignActionLeavesItsWholeClassAlone) {
  // Listed by ascending type, so that the result can be compared with this vector. The second
  // action does have a counterpart in the running configuration, yet it must stay as it is because
  // its class also holds the drop action.
  const Actions mixed{Kiv::makePtr<PolicyMap::Action>("web", PolicyMap::drop_, uniqueId(1)),
                      theirs[0]};
  give(dest, "web", mixed);
  EXPECT_EQ(refusalOfUpdate(),
            "Range: updateActionPtrs: the action 'drop_' of class 'web' is not a tap-aggregation "
            "action");
  EXPECT_EQ(actionsIn("web"), mixed);
}

// The steps show which check comes first. At the last call the configuration and dest are both
// null, and the message names dest.
TEST_F(Copy, SaysWhatItLacks) {
  running->tapAggActionsDel();
  EXPECT_EQ(refusalOfUpdate(), "Range: updateActionPtrs: tapAggPmapConfig has no tapAggActions");
  handler = configCopyHandlerFactory(nullptr);
  EXPECT_EQ(refusalOfUpdate(), "Range: updateActionPtrs: tapAggPmapConfig is null");
  dest = nullptr;
  EXPECT_EQ(refusalOfUpdate(), "Range: updateActionPtrs: dest is null");
}

TEST_F(Copy, AReactorMayDropTheClassThePolicyMapAndTheHandler) {
  // Hearing runs `answer` at a notification, so the reactor can change things in the middle of the
  // handler's loop.
  struct Dropping : PolicyMap::ClassAction::NotifieeConst, Hearing {
    void onPolicyAction(PolicyMap::ActionType type) override { hear(stringValue(type)); }
  };
  give(dest, "web", theirs);
  const auto reactor = listener<Dropping>(dest->classAction("web"));
  // Runs at the first replacement and takes away the class, the policy map, the handler whose
  // method is running and the container of the actions. The update has to hold on to what it still
  // needs, since all three replacements are expected and no refusal. dest is tested because it is
  // already null at the later notifications.
  reactor->answer = [&] {
    if (dest) dest->classActionDelAll();
    dest = nullptr;
    handler = nullptr;
    running->tapAggActionsDel();
  };
  EXPECT_EQ(refusalOfUpdate(), "not refused");
  EXPECT_THAT(reactor->heard,
              ElementsAre("setAggregationGroup_", "setIdentityTag_", "stripHeaderBytes_"));
}

TEST_F(Copy, AReactorMayDropBothPolicyMapsWhileTheirClassesAreCopied) {
  struct Dropping : PolicyMap::PolicyMapSubConfig::NotifieeConst, Hearing {
    void onClassAction(Kiv::Name key) override { hear(key); }
  };
  // Keeps the destination alive after the reactor has cleared dest, so that its classes can be
  // examined at the end.
  const auto kept = dest;
  Ptr<const PolicyMap::PolicyMapSubConfig> src;
  {
    // The writable pointer ends with this block, which leaves src as the test's last reference to
    // the source. Clearing it in the reactor therefore gives the source up while its classes are
    // still being copied.
    const auto filled = policyMapSubConfigFactory("src");
    give(filled, "web", theirs);
    give(filled, "mail", theirs);
    src = filled;
  }
  const auto reactor = listener<Dropping>(dest);
  reactor->answer = [&] {
    dest = nullptr;
    src = nullptr;
  };
  handler->copySubConfig(nullptr, dest, src);
  // A further notification would clear dest again, so the answer is removed before dest is
  // restored.
  reactor->answer = nullptr;
  dest = kept;
  EXPECT_EQ(actionsIn("web"), own);
  EXPECT_EQ(actionsIn("mail"), own);
}

TEST_F(Copy, IsTracedBeforeAnyCheckAndOnlyForThoseWhoAsk) {
  // With dest null the update is refused at its first check, so whatever is traced below was
  // written before that check.
  dest = nullptr;
  // Returns what one refused update writes to stderr. The refusal itself is of no interest here.
  const auto traced = [&] {
    testing::internal::CaptureStderr();
    refusalOfUpdate();
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(traced(), "");
  std::ostringstream coverage;
  {
    // Sets the stream for this block and puts the former one back at its end. The coverage line
    // goes to that stream and not to stderr.
    const Kiv::ScopedValue<std::ostream*> covering(Kiv::coverageStream_, &coverage);
    EXPECT_EQ(traced(), "");
  }
  // One line for three calls so far would be wrong only if the stream had been set earlier: the
  // first call ran without it, and the second is the one recorded.
  EXPECT_EQ(coverage.str(), "TapAggPmapCopy:15 updateActionPtrs\n");

  Kiv::traceFacilityIs("PolicyMapCopy", true);
  EXPECT_EQ(traced(), "PolicyMapCopy 0 <unknown> updateActionPtrs\n");
  // The switch is global to the process, so leaving it on would add trace output to the tests that
  // run later.
  Kiv::traceFacilityIs("PolicyMapCopy", false);
}

TEST(CopyHandlerDir, KeepsItsHandlerForTheSameConfigurationOnly) {
  struct Reactor : TapAggPmapConfigCopyHandlerDir::NotifieeConst, Hearing {
    void onCopyHandler() override { hear("copyHandler"); }
  };
  auto dir = tapAggPmapConfigCopyHandlerDirFactory("dir");
  const auto reactor = listener<Reactor>(dir);
  // Two configurations share a name but are different objects. The second must still replace the
  // handler, so the comparison is by identity and not by name.
  const Ptr<PmapConfig> configs[] = {nullptr, pmapConfigFactory("c"), pmapConfigFactory("c")};
  Ptr<ConfigCopyHandler> former;
  for (const auto& config : configs) {
    const Ptr<ConfigCopyHandler> handler = dir->copyHandlerIs(config);
    EXPECT_EQ(dir->copyHandlerIs(config).get(), handler.get());
    EXPECT_EQ(handler->tapAggPmapConfig(), config);
    // The test still holds the replaced handler, which must have lost its parent when its
    // successor came.
    EXPECT_FALSE(former && former->parent());
    former = handler;
  }
  // The first handler counts 2 and the two replacements count 3 each, 8 in all. Asking again for
  // the present configuration adds nothing.
  EXPECT_EQ(dir->changeCounter(), 2U + 3 + 3);
  dir = nullptr;
  // One notification for each of the three handlers and one more when the directory goes. A
  // replacement is heard once although it counts several changes.
  EXPECT_EQ(reactor->heard.size(), 4U);
}

TEST(CopyHandlerDir, AHandlerTravelsAsItsConfigurationOnceThatIsMounted) {
  Synced log(tapAggPmapConfigCopyHandlerDirFactory("dir"));
  // The configuration is the handler's constructor argument, so it is part of the element record.
  // A null one is written as reference 0 and has nothing to wait for.
  const auto bare = log.id(log.root->copyHandlerIs(nullptr));
  EXPECT_THAT(log.sent(), ElementsAre(Record::element(log.id(), 258, P().u64(0), bare)));

  const auto config = pmapConfigFactory("config");
  log.root->copyHandlerIs(config)->copiedIs("copied");
  // Until the configuration is mounted it has no id that the record could carry, so the new
  // handler is held back together with the child just added to it.
  EXPECT_THAT(log.sent(), IsEmpty());
  const auto configCopy = mountBeside(log, "config", config);
  log.expectConverged();
  EXPECT_EQ(log.copy()->copyHandler()->tapAggPmapConfig(), configCopy);

  // The reference names the directory itself, which exists but is no configuration. The record is
  // refused, and the present handler stays.
  log.forge({Record::element(log.id(), 258, P().u64(log.id().value()), Kiv::EntityId::local(99))});
  log.expectErrors(log.replicaErrors, isRefusal("Entity is the wrong type"));
  log.expectConverged();

  log.root->copyHandlerDel();
  EXPECT_THAT(log.sent(), ElementsAre(Record::fixed(log.id(), -258)));
  log.expectConverged();
}

TEST(CopyHandler, AsARootWaitsForItsConfigurationAndNamesAllItsBases) {
  const auto config = pmapConfigFactory("config");
  Mirror log(configCopyHandlerFactory(config));
  EXPECT_THAT(log.sent(), IsEmpty());

  log.owner->publish("config", config);
  const auto configMount = log.replica->mount("config");
  // The replica's request for the new mount has to reach the owner before the owner's answer can
  // be collected.
  log.sentBack();
  const Records records = log.sent();
  // The type comes first and then its bases, from the nearest to the farthest. The order is part
  // of the payload.
  const P types = P().text("TapAgg::ConfigCopyHandler")
                      .text("PolicyMap::PolicyMapCopyHandler")
                      .text("Cli::Session::EntityCopyGlobalSessionHandler")
                      .text("Cli::Session::EntityCopyHandler");
  // The configuration's own records are sent as well, so the root's record is looked for among
  // them. Section 3 holds the constructor argument as a reference and section 4 the id of the
  // root.
  EXPECT_THAT(records, testing::Contains(
                           Record::control(136, P().section(1, types)
                                                    .section(3, P().u64(log.id(config).value()))
                                                    .section(4, P().id(log.id())))));
  EXPECT_EQ(log.copy()->tapAggPmapConfig(), configMount->root<PmapConfig>());
}

TEST(CopyHandler, ReplicatesWhatItInherits) {
  Synced log(configCopyHandlerFactory(nullptr));
  const auto status = Cli::Session::statusFactory("status");
  // Mounted before it is used, because a reference can be written only once its target has an id
  // on the log.
  const auto statusCopy = mountBeside(log, "status", status);
  const Kiv::U64 reference = log.id(status).value();
  log.root->sessionStatusIs(status);
  const auto copied = log.id(log.root->copiedIs("copied"));
  log.root->externalDestIs(status);
  const auto queued = log.id(log.root->postAttributeCopyEnq(status, nullptr, "attribute", "name"));
  const auto comparer = log.id(log.root->classMapComparerIs());
  // The index 0 of the first entry, the destination, the null source as 0, and the two names.
  const P queuedArguments = P().u32(0).u64(reference).u64(0).text("attribute").text("name");
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 386, P().u64(reference)),
                                      Record::element(log.id(), 387, P().text("copied"), copied),
                                      Record::variable(log.id(), 389, P().u64(reference)),
                                      Record::element(log.id(), 391, queuedArguments, queued),
                                      Record::element(log.id(), 514, P(), comparer)));
  EXPECT_EQ(log.copy()->sessionStatus(), statusCopy);
  EXPECT_EQ(log.copy()->postAttributeCopy(0)->dest().get(), statusCopy.get());

  // Holds the changes back, so that several pile up before any is sent. The queue loses its only
  // entry and gains another, and the references and the comparer go, and the replica still has to
  // end up equal.
  log.stall();
  log.root->sessionStatusIs(nullptr);
  log.root->postAttributeCopyDeq();
  log.root->postAttributeCopyEnq(nullptr, status, "other", "name");
  log.root->classMapComparerDel();
  log.expectConverged();
}

TEST(CopyHandler, ItsQueueIsFirstInFirstOut) {
  const auto handler = configCopyHandlerFactory(nullptr);
  for (const char* name : {"a", "b", "c"})
    handler->postAttributeCopyEnq(nullptr, nullptr, "", name);
  // Leaves a gap in the middle of the queue. Taking from the front passes over it, and the next
  // entry joins behind "c" instead of filling it.
  handler->postAttributeCopyDel(1);
  handler->postAttributeCopyEnq(nullptr, nullptr, "", "d");
  Journal left;
  while (const auto front = handler->postAttributeCopyDeq()) left.note(front->name());
  EXPECT_THAT(left.take(), ElementsAre("a", "c", "d"));

  // The largest 32-bit index. Appending needs the index after the last one, which does not exist,
  // so it throws instead of wrapping round to 0.
  handler->postAttributeCopyIs(0xffffffff, nullptr, nullptr, "", "last");
  EXPECT_THROW(handler->postAttributeCopyEnq(nullptr, nullptr, "", "beyond"), Kiv::RangeException);
}

TEST(CopyHandler, AReflectionClientHearsOfItsMetadata) {
  const auto handler = configCopyHandlerFactory(nullptr);
  // This client listens through the reflection view, so it learns the name of the changed
  // attribute and needs no typed callback.
  Listener client(viewOf(handler));
  handler->postAttributeCopyMetadataIs(ConfigCopyHandler::PostAttributeCopyMetadata("attribute"));
  EXPECT_THAT(client.heard(), ElementsAre("postAttributeCopyMetadata"));
}

}  // namespace
