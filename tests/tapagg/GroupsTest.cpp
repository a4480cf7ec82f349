// The policy-map configuration's children, and the internal groups.

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using testing::ElementsAre;
using P = Payload;

// A group is noted by its key and the other children by the name of their attribute, so one list
// shows the order across the attributes.
struct ChildHearing : PmapConfig::NotifieeConst, Journal {
  void onTapAggActions() override { note("tapAggActions"); }
  void onGroup(Kiv::Name key) override { note(key); }
  void onCmapType() override { note("cmapType"); }
  void onPmapType() override { note("pmapType"); }
};

// Hearing runs a test's `answer` after a key is heard, which lets the test change the collection
// during a notification.
struct SetHearing : TapAggInternalGroupToIdMap::Notifiee, Hearing {
  void onAggGroup(Kiv::String8 key) override { hear(key); }
};

TEST(PmapConfig, IsBornWithThreeChildrenAndAnnouncesEachAsItGoes) {
  auto config = pmapConfigFactory("config");
  EXPECT_EQ(config->changeCounter(), 3U);
  // These references keep the children alive after their parent, so that their parent pointers can
  // be examined at the end.
  const Ptr<Kiv::Entity> children[] = {config->tapAggActions(), config->cmapType(),
                                       config->pmapType()};
  for (const auto& child : children) EXPECT_EQ(child->name(), "TapAgg");
  EXPECT_EQ(config->pmapType()->type(), 2U);

  config->groupIs("g");
  const auto reactor = listener<ChildHearing>(config);
  // Drops the last reference to the configuration. Its destruction announces the children in the
  // order of their attributes, the group among them, and detaches them.
  config = nullptr;
  EXPECT_THAT(reactor->take(), ElementsAre("tapAggActions", "g", "cmapType", "pmapType"));
  for (const auto& child : children) EXPECT_FALSE(child->parent());
}

TEST(PmapConfig, ReplacesAChildWhoseParameterDiffersAndSoDoesItsReplica) {
  Synced log(pmapConfigFactory("config"));
  const auto reactor = listener<ChildHearing>(log.root);
  const auto original = log.root->pmapType();
  // Same name and same type as the child from birth, so that child is returned and nothing
  // changes. The next call keeps the name but differs in the type, which is enough to replace it.
  EXPECT_EQ(log.root->pmapTypeIs("TapAgg", PolicyMap::mapTapAgg).get(), original.get());
  const auto unknown = log.root->pmapTypeIs("TapAgg", PolicyMap::MapType{9});
  EXPECT_FALSE(original->parent());
  // Three from birth and three for the one replacement. The reactor still hears that replacement
  // once.
  EXPECT_EQ(log.root->changeCounter(), 3U + 1 + 2);
  EXPECT_THAT(reactor->take(), ElementsAre("pmapType"));

  log.root->cmapTypeDel();
  // The replacement travels as a single element record, without a deletion before it. cmapType has
  // no key, so its deletion carries no payload and has a fixed length.
  EXPECT_THAT(log.sent(), ElementsAre(Record::element(log.id(), 261, P().text("TapAgg").u32(9),
                                                      log.id(unknown)),
                                      Record::fixed(log.id(), -260)));
  EXPECT_EQ(log.replica->unknownEnums(), 1U);
  log.expectConverged();
}

TEST(PmapConfig, ANewReplicaLosesTheChildrenThatTheOwnerHasDeleted) {
  const auto config = pmapConfigFactory("config");
  config->tapAggActionsDel();
  // The replica's configuration is born with its own three children, so mounting has to delete the
  // one that the owner no longer has.
  const Synced log(config);
  EXPECT_FALSE(log.copy()->tapAggActions());
}

TEST(PmapConfig, IgnoresAChildWhoseParentIsNotOnTheLog) {
  const auto config = pmapConfigFactory("config");
  Link link;
  KivType& type = *config->fwkType();
  // Calls the type's writer directly with a link on which nothing was mounted. The parent has no
  // id there to write the record under, so no output may appear.
  type.childAttrLogIs(storedAttributes(type).at(0), config->tapAggActions(), link.out());
  EXPECT_FALSE(link.hasOutput());
}

TEST(InternalGroup, DeletesAllInAscendingOrderIncludingWhatAReactorAddsAhead) {
  // Trace: "b" is heard first, and the reactor adds "a" and "c". The sweep then goes on upwards
  // through "c", "d" and "f". "a" lies behind it and survives.
  const auto group = tapAggInternalGroupToIdMapFactory();
  for (const char* key : {"d", "b", "f"}) group->aggGroupIs(key, true);
  const auto reactor = listener<SetHearing>(group);
  reactor->answer = [&] {
    // Adds the keys at the first notification only. Adding "c" again after its own deletion would
    // put entries back while the sweep is running.
    if (reactor->heard.size() > 1) return;
    group->newAggGroup("a", true);
    group->newAggGroup("c", true);
  };
  group->aggGroupDelAll();
  EXPECT_THAT(reactor->heard, ElementsAre("b", "c", "d", "f"));
  EXPECT_TRUE(group->aggGroup("a"));
}

TEST(InternalGroup, ANewEntrySilentlyReplacesThePresentOne) {
  const auto group = tapAggInternalGroupToIdMapFactory();
  group->aggGroupIs("a", false);
  // Stores the new value without a notification or a count, so the counter stays at the 1 that the
  // first assignment made.
  group->newAggGroup("a", true);
  EXPECT_TRUE(group->aggGroup("a"));
  EXPECT_EQ(group->aggGroup().size(), 1U);
  EXPECT_EQ(group->changeCounter(), 1U);
}

TEST(InternalGroup, HeldKeysGoOutInAscendingOrder) {
  Synced log(tapAggInternalGroupToIdMapFactory());
  log.stall();
  // A held key is sent once, with the state it has when sending resumes. "b" was set and then
  // deleted, so its deletion alone goes out, in its place between "a" and "c".
  for (const char* key : {"c", "a", "b"}) log.root->aggGroupIs(key, true);
  log.root->aggGroupDel("b");
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 259, P().text("a").u8(1)),
                                      Record::variable(log.id(), -259, P().text("b")),
                                      Record::variable(log.id(), 259, P().text("c").u8(1))));
}

TEST(InternalGroup, AKeyThatAReactorDeletesOnArrivalSavesNoSuccessorFromTheSweep) {
  const auto group = tapAggInternalGroupToIdMapFactory();
  group->aggGroupIs("b", true);
  // Writable, because the reactor below deletes from the replica's copy.
  Synced log(group, Access::writable);
  const auto reactor = listener<SetHearing>(log.copy());
  reactor->answer = [&] { log.copy()->aggGroupDel("a"); };
  // Between the two markers stands the full content of the attribute, so a key that is not named
  // there has to go. "b" is such a key. The reactor deletes "a" as soon as it arrives, so the
  // sweep cannot rely on "a" still being there when it looks for what follows.
  log.forge({Record::marker(log.id(), 259, Marker::begin),
             Record::variable(log.id(), 259, P().text("a").u8(1)),
             Record::marker(log.id(), 259, Marker::end)});
  EXPECT_TRUE(log.copy()->aggGroup().empty());
}

TEST(PmapGroupConfig, NullDeletesAKey) {
  const auto config = pmapGroupConfigFactory("groups");
  // The key is absent, so deleting it is no change. Of the calls below, the assignment counts one
  // and the deletion another.
  config->tapAggInternalGroupToIdMapIs("a", nullptr);
  EXPECT_EQ(config->changeCounter(), 0U);
  config->tapAggInternalGroupToIdMapIs("a", tapAggInternalGroupToIdMapFactory());
  config->tapAggInternalGroupToIdMapIs("a", nullptr);
  EXPECT_EQ(config->changeCounter(), 2U);
  EXPECT_TRUE(config->tapAggInternalGroupToIdMap().empty());
}

TEST(PmapGroupConfig, AReferenceThatAReplicaCannotResolveDeletesItsKey) {
  Synced log(pmapGroupConfigFactory("groups"));
  const auto group = tapAggInternalGroupToIdMapFactory();
  const auto groupCopy = mountBeside(log, "group", group);
  log.root->tapAggInternalGroupToIdMapIs("a", group);
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 258,
                                                       P().text("a").u64(log.id(group).value()))));

  // The id is that of the configuration itself, an entity of another type. The record is refused
  // and the entry keeps its former value.
  log.forge({Record::variable(log.id(), 258, P().text("a").u64(log.id().value()))});
  log.expectErrors(log.replicaErrors, isRefusal("Entity is the wrong type"));
  EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap("a"), groupCopy);

  // This id names no entity at all. That is refused as well, but here the key is deleted, unlike
  // with a wrong type.
  log.forge({Record::variable(log.id(), 258, P().text("a").u64(Kiv::EntityId::local(99).value()))});
  log.expectErrors(log.replicaErrors, isRefusal("a reference names no entity"));
  EXPECT_TRUE(log.copy()->tapAggInternalGroupToIdMap().empty());
}

}  // namespace
