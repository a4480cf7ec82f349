// The policy-map actions and their container.

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using testing::ElementsAre;
using P = Payload;

// Checks how tap aggregation actions compare, notify reactors, are keyed in their container and
// cross the attribute log. The tests of comparison, notification and keys work on plain objects;
// the others wrap a root in a Mirror or Synced, change the owner's side, and then check either the
// exact records or that the replica equals the root. A mirror's destructor fails the test over any
// error left in its lists, so a test that provokes errors has to take them with expectErrors.
const Bexil::IntfId intf("Ethernet1");

// Each call draws a new serial for the class name, the id and the internal group name, so two
// results that compare equal do so in spite of all three. Leaving out `toIntf` stores no interface
// entry, which is not the same as storing one that is false.
Ptr<PolicyMap::Action> steering(std::initializer_list<std::pair<const char*, bool>> groups,
                                std::optional<bool> toIntf = {}) {
  static Kiv::U16 serial = 0;
  const Kiv::String8 name = Kiv::format("class%d", ++serial);
  const auto action = tapAggActionSetAggGroupFactory(name, uniqueId(serial));
  action->internalGroupNameIs(name);
  for (const auto& [group, value] : groups) action->aggGroupIs(group, value);
  if (toIntf) action->aggIntfIs(intf, *toIntf);
  return action;
}

Ptr<PolicyMap::Action> strippingAction(const char* vlans) {
  const auto action = tapAggActionStripHeaderBytesFactory("web", uniqueId(1));
  action->stripHdrBytesIs(stripping(vlans));
  return action;
}

// Entry i on the left may equal only entry i on the right, so every other pairing must differ,
// across action types too. The last two entries show that "1-2" and "1,2" count as different
// although they cover the same VLANs.
TEST(Actions, AreEqualByTheirEffectAlone) {
  const auto all = [](const char* className) {
    return std::vector<Ptr<PolicyMap::Action>>{
        steering({}),
        steering({{"a", true}}),
        steering({{"b", true}}),
        steering({{"a", true}, {"b", true}}),
        steering({{"a", true}}, true),
        tapAggActionSetIdentityTagFactory(className, uniqueId(className[0]), 10),
        tapAggActionSetIdentityTagFactory(className, uniqueId(className[0]), 11),
        strippingAction("1-2"),
        strippingAction("1,2")};
  };
  const auto left = all("left");
  const auto right = all("right");
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_FALSE(left[i]->equalTo(nullptr)) << i;
    for (size_t j = 0; j < right.size(); ++j) {
      EXPECT_EQ(left[i]->equalTo(right[j]), i == j) << i << " and " << j;
    }
  }
}

// The object that equalTo is called on decides: its false entry matches a true one in the
// argument, but its true entry does not match a false one. Swapping the sides therefore changes
// the result.
TEST(Actions, AKeyStoredAsFalseCountsOnlyOnTheLeft) {
  EXPECT_TRUE(steering({{"a", false}})->equalTo(steering({{"a", true}})));
  EXPECT_FALSE(steering({{"a", true}})->equalTo(steering({{"a", false}})));
  EXPECT_TRUE(steering({}, false)->equalTo(steering({}, true)));
  EXPECT_FALSE(steering({}, true)->equalTo(steering({}, false)));
}

TEST(Actions, AReactorOfAnotherActionTypeSharesTheListAndHearsNothing) {
  struct Steering : TapAggActionSetAggGroup::NotifieeConst, Journal {
    // The throw must not escape from aggGroupIs; it comes back to the same reactor through
    // onNotificationException, with the attribute's id.
    void onAggGroup(Kiv::String8 key) override { throw std::runtime_error(key.c_str()); }
    void onNotificationException(Kiv::AttributeId id) override { note(Kiv::format("%d", id)); }
  };
  struct Stripping : TapAggActionStripHeaderBytes::NotifieeConst, Journal {
    void onStripHdrBytes() override { note("stripHdrBytes"); }
  };
  const auto action = tapAggActionSetAggGroupFactory("web", uniqueId(1));
  // Attribute 386 is aggGroup in one type and stripHdrBytes in the other, so a dispatch by number
  // alone would call this reactor by mistake.
  const auto foreign = listener<Stripping>(action);
  const auto base = listener<PolicyMap::Action::NotifieeConst>(action);
  const auto own = listener<Steering>(action);
  action->aggGroupIs("a", true);
  EXPECT_THAT(own->take(), ElementsAre("386"));
  EXPECT_THAT(foreign->take(), ElementsAre());
}

TEST(ActionContainer, RefusesAnIdThatIsTakenWithOtherParameters) {
  const auto container = pmapConfigFactory("config")->tapAggActions();
  const auto action = container->idTagIs("web", uniqueId(1), 10);
  EXPECT_EQ(container->idTagIs("web", uniqueId(1), 10).get(), action.get());
  EXPECT_EQ(refusalOf([&] { container->idTagIs("mail", uniqueId(1), 11); }),
            "NameInUse: Reinstantiating the entity with name 'web' where constructor parameter "
            "attribute _className has a different value of 'mail' than the current value of 'web' "
            "not allowed");
  EXPECT_EQ(refusalOf([&] { container->idTagIs("web", uniqueId(1), 11); }),
            "NameInUse: Reinstantiating the entity with name 'web' where constructor parameter "
            "attribute _idTag has a different value of 11 than the current value of 10 "
            "not allowed");
  EXPECT_EQ(container->changeCounter(), 2U);

  // Ids are unique within one collection only: the same class name may come again under a new id,
  // and id 1 may also be used in aggGroup.
  container->idTagIs("web", uniqueId(2), 11);
  container->aggGroupIs("mail", uniqueId(1));
  EXPECT_EQ(container->idTag().size(), 2U);
}

TEST(ActionContainer, AMembersRecordCarriesItsParametersAndNoName) {
  Synced log(pmapConfigFactory("config"));
  const auto container = log.root->tapAggActions();
  // The id is taken while the tag exists, since the tag is deleted before the records are read.
  // Its creation is still expected in the log, followed by the deletion as the negated attribute
  // id, -259.
  const auto tag = log.id(container->idTagIs("web", uniqueId(1), 4094));
  const auto strip = container->stripHdrBytesIs("web", uniqueId(2));
  strip->stripHdrBytesIs(stripping("1"));
  container->idTagDel(uniqueId(1));
  const auto id = log.id(container);
  EXPECT_THAT(
      log.sent(),
      ElementsAre(Record::element(id, 259, P().text("web").raw(uniqueIdBytes(1)).u16(4094), tag),
                  Record::element(id, 260, P().text("web").raw(uniqueIdBytes(2)), log.id(strip)),
                  Record::variable(log.id(strip), 386, P().u32(1).text("1")),
                  Record::variable(id, -259, P().raw(uniqueIdBytes(1)))));

  // 4095 is one above the highest VLAN allowed, and 2 is no StripHeaderType. Two errors show that
  // the replica goes on reading after the first refusal, and convergence shows that neither record
  // changed it.
  log.forge({Record::element(id, 259, P().text("web").raw(uniqueIdBytes(3)).u16(4095),
                             Kiv::EntityId::local(99)),
             Record::variable(log.id(strip), 386, P().u32(2).text("2"))});
  log.expectErrors(log.replicaErrors, isRefusal("VlanIdOrNone::value > 4094 not allowed"),
                   isRefusalEndingWith(": StripHeaderType"));
  log.expectConverged();
}

TEST(Actions, ACreationRecordNamesTheBaseTypeToo) {
  // A plain Mirror, because Synced would already have consumed the creation record.
  Mirror log(tapAggActionSetIdentityTagFactory("web", uniqueId(1), 10));
  const P types = P().text("TapAgg::TapAggActionSetIdentityTag").text("PolicyMap::Action");
  EXPECT_THAT(log.sent(), testing::Contains(Record::control(
                              136, P().section(1, types)
                                       .section(3, P().text("web").raw(uniqueIdBytes(1)).u16(10))
                                       .section(4, P().id(log.id())))));
  log.expectConverged();
}

TEST(Actions, KeepTheirDirtyBitsInASecondWordFromBitZero) {
  Synced log(tapAggActionSetAggGroupFactory("web", uniqueId(1)));
  // With no room in the buffer, the new name stays owed as a dirty bit instead of being written at
  // once.
  log.stall();
  log.root->internalGroupNameIs("internal");
  const auto owed = adapterOn(*log.owner, log.root)->flowOut();
  EXPECT_EQ(owed->kivDirtyBitSet1(), 0b111U);
  // Clearing this bit makes the owner send aggGroup again. The collection is empty, so its begin
  // and end markers come with nothing between them.
  owed->kivDirtyBitSet1().kivAggGroupHasSyncedIs(false);
  EXPECT_THAT(log.sent(), ElementsAre(Record::marker(log.id(), 386, Marker::begin),
                                      Record::marker(log.id(), 386, Marker::end),
                                      Record::variable(log.id(), 388, P().piece("internal"))));
}

TEST(Actions, ReplicateWithTheirConfigurationThroughStallsAndReplacements) {
  const auto config = pmapConfigFactory("config");
  const auto container = config->tapAggActions();
  const auto steer = container->aggGroupIs("web", uniqueId(1));
  steer->aggGroupIs("tools", true);
  steer->aggIntfIs(intf, false);
  steer->internalGroupNameIs(longText(100'000));
  container->idTagIs("web", uniqueId(1), 10);
  container->stripHdrBytesIs("web", Sorn::UniqueId())->stripHdrBytesIs(stripping("1"));
  config->groupIs("web")->groupNameIs("tools", true);

  Mirror log(config, Access::readOnly, tightLimits);
  // Two buffers of 49152 bytes hold 98304, less than the name's 100000 characters, so the name is
  // replaced while it is still being sent. The other seed makes any piece left from the old text
  // show up.
  log.step();
  log.step();
  steer->internalGroupNameIs(longText(70'000, 'b'));
  log.expectConverged();

  log.stall();
  // Both members are replaced under their old ids while nothing can be written, so the replica
  // must end up with the new parameters, 11 and "mail", and not keep the members it has.
  container->idTagDel(uniqueId(1));
  container->idTagIs("web", uniqueId(1), 11);
  container->aggGroupDel(uniqueId(1));
  container->aggGroupIs("mail", uniqueId(1))->aggGroupIs("others", true);
  log.expectConverged();

  config->tapAggActionsIs("other")->idTagIs("web", uniqueId(2), 12);
  log.expectConverged();
}

}  // namespace
