// HwConfig, which refers to interfaces that it does not own.

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using Bridging::Input::SwitchIntfConfig;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;

// The ports are filed under such ids. Two of them let a test give the tap and the tool side
// different keys.
const Bexil::IntfId first("Ethernet1");
const Bexil::IntfId second("Ethernet2");

// Makes a new object at each call, so two ports for one id are equal in key but differ in
// identity.
Ptr<SwitchIntfConfig> port(const Bexil::IntfId& id) {
  return Bridging::Input::switchIntfConfigFactory(id);
}

// The prefix tells the two collections apart when the same interface is used in both.
struct PortHearing : HwConfig::NotifieeConst, Journal {
  void onTapPort(Bexil::IntfId key) override { note("tap " + key.stringValue()); }
  void onToolPort(Bexil::IntfId key) override { note("tool " + key.stringValue()); }
};

TEST(HwConfig, KeysAPortByItsInterfaceAndComparesItByIdentity) {
  auto config = hwConfigFactory("hw");
  const auto reactor = listener<PortHearing>(config);
  const auto original = port(first);
  const auto successor = port(first);
  config->tapPortIs(original);
  // The same object under the same key is no change. The others are: tap, tool, the successor and
  // the deletion make the expected count of 4.
  config->tapPortIs(original);
  config->toolPortIs(original);
  config->tapPortIs(successor);
  EXPECT_EQ(config->tapPortDel(first).get(), successor.get());
  EXPECT_EQ(config->toolPort(first).get(), original.get());
  // A port is referred to and not adopted, so it has no parent even while the configuration lists
  // it.
  EXPECT_FALSE(original->parent());
  EXPECT_EQ(config->changeCounter(), 4U);

  // The tool port is still listed here. Its reference goes without a notification, so the journal
  // holds just the four changes made above.
  config = nullptr;
  EXPECT_THAT(reactor->take(),
              ElementsAre("tap Ethernet1", "tool Ethernet1", "tap Ethernet1", "tap Ethernet1"));
}

TEST(HwConfig, RefusesANullPort) {
  const auto config = hwConfigFactory("hw");
  const std::string tap =
      "Range: null _tapPort parameter to mutator for TapAgg::HwConfig::tapPort not allowed\"";
  const std::string tool =
      "Range: null _toolPort parameter to mutator for TapAgg::HwConfig::toolPort not allowed\"";
  // Both ways of adding a port refuse null with the same text, and before anything is stored, as
  // the counter of 0 shows at the end.
  EXPECT_EQ(refusalOf([&] { config->tapPortIs(nullptr); }), tap);
  EXPECT_EQ(refusalOf([&] { config->newTapPort(nullptr); }), tap);
  EXPECT_EQ(refusalOf([&] { config->toolPortIs(nullptr); }), tool);
  EXPECT_EQ(refusalOf([&] { config->newToolPort(nullptr); }), tool);
  EXPECT_EQ(config->changeCounter(), 0U);
}

TEST(HwConfig, AMountedPortTravelsAsItsIdAndLeavesByItsKey) {
  Synced log(hwConfigFactory("hw"));
  const auto tap = port(first);
  const auto tapCopy = mountBeside(log, "tap", tap);
  log.root->tapPortIs(tap);
  // Adding sends the reference alone, since the replica can take the key from the port that it
  // names. A deletion sends the key itself, so it does not depend on the port.
  EXPECT_THAT(log.sent(),
              ElementsAre(Record::variable(log.id(), 258, P().u64(log.id(tap).value()))));
  EXPECT_EQ(log.copy()->tapPort(first).get(), tapCopy.get());

  log.root->tapPortDel(first);
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), -258, P().text("Ethernet1"))));
  log.expectConverged();
}

TEST(HwConfig, AMountWaitsQuietlyUntilItsLastPortIsMounted) {
  const auto config = hwConfigFactory("hw");
  const auto tap = port(first);
  const auto tool = port(second);
  config->tapPortIs(tap);
  config->toolPortIs(tool);
  config->trafficSteeringMacAclMatchIpIs(true);
  Mirror log(config);
  log.sent();
  // The owner must not keep offering output for ports that it cannot name yet. The plain attribute
  // has arrived meanwhile, so waiting ports do not hold it up.
  EXPECT_FALSE(log.owner->hasOutput());
  EXPECT_TRUE(log.copy()->trafficSteeringMacAclMatchIp());
  EXPECT_TRUE(log.copy()->tapPort().empty());

  // Mounting one of the two ports releases its entry at once. The mount as a whole stays
  // incomplete while the other is missing.
  const auto toolCopy = mountBeside(log, "tool", tool);
  log.sent();
  EXPECT_EQ(log.copy()->toolPort(second).get(), toolCopy.get());
  EXPECT_FALSE(log.mount->isComplete());

  const auto tapCopy = mountBeside(log, "tap", tap);
  log.expectConverged();
  EXPECT_EQ(log.copy()->tapPort(first).get(), tapCopy.get());
}

TEST(HwConfig, AMountIsCompleteOnceThePortItWaitedForIsDeleted) {
  const auto config = hwConfigFactory("hw");
  config->tapPortIs(port(first));
  Mirror log(config);
  log.sent();
  // Nothing is left to wait for once the entry is gone, so the mount has to complete although the
  // port was never mounted.
  config->tapPortDel(first);
  log.expectConverged();
}

TEST(HwConfig, APortThatIsNotMountedWritesNothingAndItsPredecessorStays) {
  Synced log(hwConfigFactory("hw"));
  const auto original = port(first);
  const auto originalCopy = mountBeside(log, "original", original);
  log.root->tapPortIs(original);
  log.sent();

  const auto successor = port(first);
  log.root->tapPortIs(successor);
  // The owner already refers to the successor, but it has no id to send. No deletion is sent
  // either, so the replica goes on showing the original until the successor is mounted.
  EXPECT_THAT(log.sent(), IsEmpty());
  EXPECT_EQ(log.copy()->tapPort(first).get(), originalCopy.get());

  const auto successorCopy = mountBeside(log, "successor", successor);
  log.expectConverged();
  EXPECT_EQ(log.copy()->tapPort(first).get(), successorCopy.get());
}

TEST(HwConfig, AReferenceToNothingOrToAnotherTypeChangesNothing) {
  Synced log(hwConfigFactory("hw"));
  // Reference 0 stands for null, and the collection refuses a null port. The second forged record
  // names the configuration, which is no port. Both are refused before anything is stored.
  const Record toNothing = Record::variable(log.id(), 258, P().u64(0));
  log.forge({toNothing, Record::variable(log.id(), 259, P().u64(log.id().value()))});
  log.expectErrors(log.replicaErrors, isRefusal("null _tapPort parameter"),
                   isRefusal("Entity is the wrong type"));
  EXPECT_EQ(log.copy()->changeCounter(), 0U);

  // On a given stream it names no key to answer for.
  adapterOn(*log.owner, log.root)
      ->handleAttrDeserialization(258, {}, toNothing.payload.size(),
                                  Kiv::makePtr<Kiv::NboAttrLog::In>(toNothing.payload));
  EXPECT_THAT(log.sent(), IsEmpty());
}

}  // namespace
