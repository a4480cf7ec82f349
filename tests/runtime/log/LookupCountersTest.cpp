// What a peer's records, and the keys that are attributes, add to the lookup counters.

#include <tapagg/Common.h>

namespace {

using namespace Support;
using Kiv::EntityId;
using Kiv::U32;
using P = Payload;

// Runs the step and gives the growth of the counter, so that lookups made earlier in a test do not
// show. The entity is read again after the step, so something must keep it alive throughout.
U32 lookupsOf(const Kiv::Entity& entity, const std::function<void()>& step) {
  const U32 before = entity.lookupCounter();
  step();
  return entity.lookupCounter() - before;
}

TEST(LookupCounters, OfRecordsAndMarkers) {
  Synced log(Mirroring::configFactory("config"));
  const EntityId id = log.id();
  const auto element = [&](int attribute, const char* name, int number) {
    return Record::element(id, attribute, P().text(name), EntityId::local(number));
  };
  // The rows run in order on one replica, and a count depends on what the rows above left.
  // Attribute 258 costs 2 for a name that is new or comes again with its number, and 3 for the
  // same name under another number. The last end marker of 258 costs 1, because begin had marked
  // "s" and abort left the mark in place; the first end marker had nothing marked to delete.
  const std::pair<Record, U32> steps[] = {
      {element(258, "s", 100), 2},
      {element(258, "s", 100), 2},
      {element(258, "s", 101), 3},
      // A marker counts nothing; the deletion that it makes is looked up by the handler.
      {Record::marker(id, 258, Marker::end), 0},
      {Record::marker(id, 258, Marker::begin), 0},
      {Record::marker(id, 258, Marker::abort), 0},
      {Record::marker(id, 258, Marker::end), 1},
      {element(259, "other", 102), 1},
      {element(259, "other", 102), 2},
      {element(259, "other", 103), 3},
      {Record::marker(id, 259, Marker::begin), 0},
      {Record::marker(id, 259, Marker::end), 0},
      {Record::fixed(id, -259), 1},
      {Record::marker(id, 259, Marker::end), 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(lookupsOf(*log.copy(), [&] { log.forge({step.first}); }), step.second) << step.first;
  }
}

// Where the checkpoints' markers read a map's change stamp, before and after each walk, they count
// a lookup; a sweep that deletes walks once more.
TEST(LookupCounters, OfTheCheckpointsMarkers) {
  const auto acl = Kiv::makePtr<TapAgg::PmapAclCheckpointStatus>("acl");
  // Three rules that differ in the last part of their key alone. Their number does not enter the
  // counts below: the first end marker deletes all three and costs 2 + 2 = 4, two readings for
  // each of its two walks.
  for (Kiv::U16 rule = 0; rule < 3; ++rule) acl->ruleStatusIs({1, 2, rule}, {});
  Synced values(acl);
  const std::pair<Marker, U32> steps[] = {
      {Marker::begin, 2}, {Marker::abort, 2}, {Marker::end, 4}, {Marker::end, 2}};
  for (const auto& [marker, lookups] : steps) {
    const Record record = Record::marker(values.id(), 258, marker);
    EXPECT_EQ(lookupsOf(*values.copy(), [&] { values.forge({record}); }), lookups) << record;
  }
  EXPECT_TRUE(values.copy()->ruleStatus().empty());
  const Record scalar =
      Record::marker(values.id(), TapAgg::PmapAclCheckpointStatus::Id::timestamp, Marker::begin);
  EXPECT_EQ(lookupsOf(*values.copy(), [&] { values.forge({scalar}); }), 0U) << "nothing is walked";

  const auto agents = Kiv::makePtr<TapAgg::PmapCheckpointStatus>("agents");
  agents->checkpointAgentStatusIs("a");
  Synced members(agents);
  // Marks the member outside the measured step; without this the end marker would find nothing to
  // sweep.
  members.forge({Record::marker(members.id(), 258, Marker::begin)});
  const Record end = Record::marker(members.id(), 258, Marker::end);
  EXPECT_EQ(lookupsOf(*members.copy(), [&] { members.forge({end}); }), 4 + 1)
      << "the handler looks the deleted member up";
  EXPECT_TRUE(members.copy()->checkpointAgentStatus().empty());
}

// The status counts one lookup for each walk of its groups, and the copy-handler directory one for
// any marker of its handler, and one more while it holds one.
TEST(LookupCounters, OfTheStatusAndTheDirectorysMarkers) {
  const auto status = TapAgg::statusFactory("status");
  status->groupIs("g");
  Synced groups(status);
  // The first end marker deletes the one group and costs 3; the second finds none left and costs
  // 1, like the markers that delete nothing.
  const std::pair<Marker, U32> steps[] = {
      {Marker::begin, 1}, {Marker::abort, 1}, {Marker::end, 1 + 1 + 1}, {Marker::end, 1}};
  for (const auto& [marker, lookups] : steps) {
    const Record record = Record::marker(groups.id(), 258, marker);
    EXPECT_EQ(lookupsOf(*groups.copy(), [&] { groups.forge({record}); }), lookups) << record;
  }
  EXPECT_TRUE(groups.copy()->group().empty());

  const auto dir = TapAgg::tapAggPmapConfigCopyHandlerDirFactory("dir");
  Synced handler(dir);
  for (const bool held : {false, true}) {
    if (held) {
      // A null argument still yields a handler, as the last check shows. It has to reach the
      // replica before the markers do, because the copy is what is measured.
      dir->copyHandlerIs(nullptr);
      handler.expectConverged();
    }
    for (const Marker marker : {Marker::begin, Marker::abort, Marker::end}) {
      const Record record = Record::marker(handler.id(), 258, marker);
      EXPECT_EQ(lookupsOf(*handler.copy(), [&] { handler.forge({record}); }), held ? 2U : 1U)
          << record;
    }
  }
  // An end marker came after a begin, and yet the handler stays.
  EXPECT_TRUE(handler.copy()->copyHandler());
}

// A pass looks each dirty key up once, but the action container finds its members directly.
TEST(LookupCounters, OfADirtyKeyThatAPassSends) {
  Synced values(TapAgg::tapAggInternalGroupToIdMapFactory());
  // Stalled before the change, so that the key is still dirty when the measured step begins and
  // the pass falls inside it.
  values.stall();
  values.root->aggGroupIs("a", true);
  EXPECT_EQ(lookupsOf(*values.root, [&] { values.sent(); }), 1U);

  const auto actions = Kiv::makePtr<TapAgg::TapAggActionContainer>("actions");
  Synced members(actions);
  members.stall();
  actions->aggGroupIs("class", uniqueId(1));
  EXPECT_EQ(lookupsOf(*actions, [&] { members.sent(); }), 0U);
  // The member did go out, so the 0 above is not the count of a pass that had nothing to send.
  members.expectConverged();
}

// Each member that leaves the log with its parent is looked up, but in the action container.
TEST(LookupCounters, OfMembersThatLeaveTheLog) {
  const auto session = Kiv::makePtr<Mirroring::Session>("s");
  for (const char* name : {"Ethernet1", "Ethernet2"}) session->targetIntfIs(name);
  session->srcIntfIs("Ethernet3", Mirroring::directionRx);
  // Two targets and one source, from two collections, make up the 3 lookups expected on the
  // owner's session.
  Synced three(session);
  const auto remount = [](auto& log) { adapterOn(*log.owner, log.root)->doRemountSelf(nullptr); };
  EXPECT_EQ(lookupsOf(*session, [&] { remount(three); }), 3U);

  const auto actions = Kiv::makePtr<TapAgg::TapAggActionContainer>("actions");
  actions->aggGroupIs("class", uniqueId(1));
  Synced direct(actions);
  EXPECT_EQ(lookupsOf(*actions, [&] { remount(direct); }), 0U);
  // The member's adapter for this link is gone, so the 0 above was counted while a member did
  // leave.
  EXPECT_FALSE(actions->aggGroup(uniqueId(1))->kivNboAttrLogSa(direct.owner->out()));
}

TEST(LookupCounters, OfAMembersKey) {
  const auto actions = Kiv::makePtr<TapAgg::TapAggActionContainer>("actions");
  const auto id = uniqueId(1);
  const auto action = actions->aggGroupIs("class", id);
  // From here on the counter is the action's own, not the container's.
  EXPECT_EQ(action->lookupCounter(), 1U);
  EXPECT_EQ(lookupsOf(*action, [&] { actions->aggGroup(id); }), 1U);
  EXPECT_EQ(lookupsOf(*action, [&] { actions->aggGroupIs("class", id); }), 2U);
  EXPECT_EQ(lookupsOf(*action, [&] { viewOf(actions)->attributeIteratorConst(258).key(); }), 2U);
  // The local pointer keeps the action alive once its container has let go, so that its counter
  // can still be read.
  EXPECT_EQ(lookupsOf(*action, [&] { actions->aggGroupDelAll(); }), 1U);
}

TEST(LookupCounters, OfAMemberNamedByItsKey) {
  const auto classMap = Kiv::makePtr<TapAgg::ClassMapCheckpointStatus>("class");
  const auto member = classMap->aclTypeCkptStatusIs(Acl::aclTypeIp);
  EXPECT_EQ(member->lookupCounter(), 0U);
  // The container pays for finding the member; the member itself, named by its key, pays nothing
  // in the steps that follow.
  EXPECT_EQ(lookupsOf(*classMap, [&] { classMap->aclTypeCkptStatus(Acl::aclTypeIp); }), 1U);
  // The deletion stands last, since the steps before it need the member in place.
  const std::function<void()> steps[] = {
      [&] { classMap->aclTypeCkptStatus(Acl::aclTypeIp); },
      [&] { classMap->aclTypeCkptStatusIs(Acl::aclTypeIp); },
      [&] { viewOf(classMap)->attributeIteratorConst(260).key(); },
      [&] { classMap->aclTypeCkptStatusDel(Acl::aclTypeIp); },
  };
  for (const auto& step : steps) EXPECT_EQ(lookupsOf(*member, step), 0U);
  EXPECT_TRUE(classMap->aclTypeCkptStatus().empty());
}

TEST(LookupCounters, OfAReferentsKey) {
  const auto config = TapAgg::hwConfigFactory("hw");
  const Bexil::IntfId key("Ethernet1");
  const auto port = Bridging::Input::switchIntfConfigFactory(key);
  // Has the same key as port, so that setting it later replaces port instead of adding a second
  // entry.
  const auto successor = Bridging::Input::switchIntfConfigFactory(key);
  // The first round adds the port and the second sets it over itself; both cost 2.
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(lookupsOf(*port, [&] { config->tapPortIs(port); }), 2U);
  }
  EXPECT_EQ(lookupsOf(*port, [&] { config->tapPort(key); }), 1U);
  EXPECT_EQ(lookupsOf(*port, [&] { viewOf(config)->attributeIteratorConst(258).key(); }), 1U);
  EXPECT_EQ(lookupsOf(*port, [&] { config->tapPortIs(successor); }), 1U);
  config->tapPortDel(key);
  // Not a difference but the successor's total since it was made: taking the place of port, and
  // then its own deletion.
  EXPECT_EQ(successor->lookupCounter(), 2U);
}

}  // namespace
