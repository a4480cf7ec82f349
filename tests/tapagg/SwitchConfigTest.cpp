// The mode, the capabilities and the status of the groups.

#include <tapagg/TapAggUtils.h>

#include <sstream>

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using testing::ElementsAre;
using P = Payload;

TEST(CliConfig, IsEnabledInAnyModeButNoneAndCountsNoLookupForIt) {
  const auto config = cliConfigFactory("config");
  EXPECT_FALSE(config->enabled());
  // 7 has no name and still counts as enabled. The 0 stands between other modes, so the value has
  // to go back to false and then rise again.
  for (const Kiv::U32 mode : {1, 7, 0, 2}) {
    config->modeIs(TapAggMode{mode});
    EXPECT_EQ(config->enabled(), mode != 0) << mode;
  }
  EXPECT_EQ(config->lookupCounter(), 0U);
}

TEST(CliConfig, DeletingAStoredFalseIsAChangeThoughItReturnsWhatAnAbsentKeyDoes) {
  const auto config = cliConfigFactory("config");
  config->linecardsInMixedModeIs(3, false);
  // Deleting returns the former value, and false is also what an absent key gives. The change
  // counter tells the two apart: it stays at 1 for card 4 and rises to 2 for card 3.
  EXPECT_FALSE(config->linecardsInMixedModeDel(4));
  EXPECT_EQ(config->changeCounter(), 1U);
  EXPECT_FALSE(config->linecardsInMixedModeDel(3));
  EXPECT_EQ(config->changeCounter(), 2U);
  EXPECT_TRUE(config->linecardsInMixedMode().empty());
}

TEST(CliConfig, OnlyEntriesOfPlainNumbersHaveAFixedLength) {
  Synced log(cliConfigFactory("config"));
  log.root->modeIs(tapAggModeMixed);
  log.root->linecardsInMixedModeIs(7, true);
  log.root->linecardsInMixedModeDel(7);
  log.root->noerrdisableIntfIs(Bexil::IntfId("Ethernet1"), false);
  log.root->noerrdisableIntfDelAll();
  // The card and its flag are 4 bytes and 1 byte, so both the entry and its deletion have a fixed
  // length. An interface is written as text, which makes its records variable. Deleting all
  // interfaces sends a deletion for the key that was present.
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 258, P().u32(2)),
                                      Record::fixed(log.id(), 262, P().u32(7).u8(1)),
                                      Record::fixed(log.id(), -262, P().u32(7)),
                                      Record::variable(log.id(), 261, P().text("Ethernet1").u8(0)),
                                      Record::variable(log.id(), -261, P().text("Ethernet1"))));
}

TEST(CliConfig, AReplicaTakesAnUnknownModeButNoRecordForEnabled) {
  Synced log(cliConfigFactory("config"));
  // enabled follows from the mode, so a replica accepts no record for it. It changes when a mode
  // arrives, as below, where the unknown mode 9 is stored and counted.
  log.forge({Record::fixed(log.id(), 259, P().u8(1))});
  log.expectErrors(log.replicaErrors, isRefusal("enabled"));
  EXPECT_FALSE(log.copy()->enabled());

  log.root->modeIs(TapAggMode{9});
  log.expectConverged();
  EXPECT_TRUE(log.copy()->enabled());
  EXPECT_EQ(log.replica->unknownEnums(), 1U);
}

TEST(CliConfig, AnInterruptedResendLosesNoChangeOnEitherSideOfItsBookmark) {
  constexpr Kiv::U32 count = 5000;
  const auto config = cliConfigFactory("config");
  for (Kiv::U32 card = 0; card < count; ++card) config->linecardsInMixedModeIs(card, true);
  Mirror log(config, Access::readOnly, tightLimits);
  log.step();
  // The rest is meaningful only if the single step stopped partway through the 5000 entries, so
  // the test ends here otherwise.
  ASSERT_FALSE(log.mount->isComplete());

  log.stall();
  // Deletes the even cards and clears the odd ones, so that both kinds of change fall on entries
  // already sent and on entries still to come. 2500 entries holding false remain.
  for (Kiv::U32 card = 0; card < count; card += 2) {
    config->linecardsInMixedModeDel(card);
    config->linecardsInMixedModeIs(card + 1, false);
  }
  log.expectConverged();
}

TEST(CliConfig, HasNoAdapterToRemoveFromANullLog) {
  const Synced log(cliConfigFactory("config"));
  // A null log has no adapter, so there is nothing to remove, and the adapter for the owner's
  // stream must still be there afterwards.
  EXPECT_FALSE(log.root->kivNboAttrLogSaDel(nullptr));
  EXPECT_TRUE(log.root->kivNboAttrLogSa(log.owner->out()));
}

TEST(HwStatus, StartsWithTwoRemovableTagsAndASizeForEachPort) {
  const auto status = hwStatusFactory("hw");
  EXPECT_EQ(status->dot1qRemoveMaxIndex(), 2U);
  EXPECT_TRUE(status->truncationSizePerPortSupported());
}

TEST(HwStatus, AReplicaRefusesAnUnknownModeAsAKey) {
  Synced log(hwStatusFactory("hw"));
  // The owner itself accepts and sends the unknown mode. The replica refuses it as a key, both in
  // the assignment and in the deletion, hence the two errors. Only the entry for the known mode
  // changes the copy, and its value false is stored like any other.
  log.root->modeSupportedIs(TapAggMode{7}, true);
  log.root->modeSupportedDel(TapAggMode{7});
  log.root->modeSupportedIs(tapAggModeMixed, false);
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 258, P().u32(7).u8(1)),
                                      Record::variable(log.id(), -258, P().u32(7)),
                                      Record::variable(log.id(), 258, P().u32(2).u8(0))));
  log.expectErrors(log.replicaErrors, isRefusalEndingWith(": TapAggMode"),
                   isRefusalEndingWith(": TapAggMode"));
  EXPECT_EQ(log.copy()->changeCounter(), 1U);
  // A refused key is not counted as an unknown value, in contrast to a mode that is stored as a
  // plain attribute.
  EXPECT_EQ(log.replica->unknownEnums(), 0U);
}

TEST(GlobalTruncationSize, IsTheConfiguredOneOrElseTheHardwaresEvenWithoutSupport) {
  const auto config = cliConfigFactory("config");
  const auto status = hwStatusFactory("hw");
  // Support is switched off, and the hardware's default is returned all the same.
  status->truncationSupportedIs(false);
  status->globalTruncationSizeDefaultIs(256);
  EXPECT_EQ(getGlobalTruncationSize(config, status), 256U);
  config->globalTruncationSizeIs(128);
  EXPECT_EQ(getGlobalTruncationSize(config, status), 128U);
  // Both calls read the configuration, but only the first goes on to the status, because the
  // second finds a configured size.
  EXPECT_EQ(config->lookupCounter(), 2U);
  EXPECT_EQ(status->lookupCounter(), 1U);
}

TEST(GlobalTruncationSize, NamesANullArgumentAndTheStatusFirst) {
  // With both arguments null the status is reported. The second call passes a status and so gets
  // as far as the configuration.
  EXPECT_EQ(refusalOf([] { getGlobalTruncationSize(nullptr, nullptr); }),
            "Range: getGlobalTruncationSize: tapAggStatus is null");
  EXPECT_EQ(refusalOf([] { getGlobalTruncationSize(nullptr, hwStatusFactory("hw")); }),
            "Range: getGlobalTruncationSize: tapAggCliConfig is null");
}

TEST(GroupStatus, ADefaultPortStatusIsAnEntryAndAReasonTravelsWhole) {
  Synced log(statusFactory("status"));
  const auto group = log.root->groupIs("g");
  PortStatus down;
  // 40,000 characters are more than a signed 16-bit length could express, so the reason has to
  // arrive whole for the copy to converge.
  down.reasonIs(longText(40'000));
  // An empty key with a default status is stored and sent like any other entry: an empty text, a 0
  // and an empty reason.
  group->tapPortIs("", PortStatus());
  group->toolPortIs("Ethernet1", down);
  // Comparing with == reports just true or false, so a failure does not print the long reason.
  EXPECT_TRUE(log.sent() ==
              (Records{Record::element(log.id(), 258, P().text("g"), log.id(group)),
                       Record::variable(log.id(group), 258, P().text("").u8(0).text("")),
                       Record::variable(log.id(group), 259,
                                        P().text("Ethernet1").u8(0).text(down.reason().view()))}));
  log.expectConverged();
}

TEST(TapAggValues, HaveATextualForm) {
  std::ostringstream printed;
  // Mode 7 has no name, so it is printed as its type with the number, while the header type is
  // printed by name.
  printed << dot1q << ' ' << TapAggMode{7} << ' ' << stripping("1-2");
  EXPECT_EQ(printed.str(),
            "dot1q TapAggMode(7) "
            "Value('TapAgg::StripHeaderInfo', ** {'hdrType': 'dot1q', 'dot1qRemoveVlans': '1-2'})");

  // The null pointer carries no value: its type alone says what the text is to be read into.
  const auto parse = [](const char* fields) {
    return Kiv::strepToValue(Kiv::format("Value('TapAgg::StripHeaderInfo', ** {%s})", fields),
                             static_cast<StripHeaderInfo*>(nullptr));
  };
  EXPECT_EQ(parse(""), StripHeaderInfo());
  // The attributes may come in any order, and a repeated one takes its last value, here '2'.
  EXPECT_EQ(parse("'dot1qRemoveVlans': '1', 'hdrType': 'dot1q', 'dot1qRemoveVlans': '2'"),
            stripping("2"));
  // Absent attributes keep their defaults, but an attribute that the type does not have is refused
  // by name. An unknown header type is refused with both the attribute and its type in the
  // message.
  EXPECT_EQ(refusalOf([&] { parse("'vlans': '1'"); }),
            "Range: StripHeaderInfo has no such attribute: vlans");
  EXPECT_THAT(refusalOf([&] { parse("'hdrType': 'mpls'"); }),
              testing::AllOf(testing::HasSubstr("hdrType"), testing::HasSubstr("StripHeaderType")));
}

}  // namespace
