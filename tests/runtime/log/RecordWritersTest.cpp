// Each kind of record, byte for byte.

#include <support/Mirror.h>

namespace {

using namespace Mirroring;
using namespace Support;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;

const GreTunnelKey tunnel(Bexil::IpAddr(0x0a000001), Bexil::IpAddr(0x0a000002), 64, 7, 0x6558,
                          true);
// The fields follow in constructor order without padding: 4 + 4 + 1 + 1 + 2 + 1 = 13 bytes, with
// the bool as a single byte of 1.
const std::string tunnelBytes =
    P().u32(0x0a000001).u32(0x0a000002).u8(64).u8(7).u16(0x6558).u8(1).bytes;

TEST(RecordWriters, TheHeaderIsTwentyBytesInNetworkOrder) {
  Synced log(Kiv::makePtr<Session>("s"));
  log.root->rxSampleRateIs(0x01020304);
  using namespace std::string_view_literals;
  // The literal needs its sv suffix, because it begins with a zero byte, at which a plain C string
  // would end. It holds 24 bytes: the 20 of the header, then the payload 1, 2, 3, 4 with the most
  // significant byte first.
  EXPECT_EQ(log.owner->output(), "\0\0\0\4\0\0\0\5\0\0\0\0\0\0\1\x12\0\4\0\0\1\2\3\4"sv);
}

TEST(RecordWriters, OnlyBoolsAndUnsignedNumbersHaveAFixedLength) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto source = log.root->srcIntfIs("Ethernet1", directionRx);
  // Drops the record that announced the source, so that the list below starts with the first write
  // after it.
  log.sent();
  log.root->truncateIs(true);
  source->aclPriorityIs(9);
  log.root->mirrorRateLimitInBpsIs(0x0102030405060708);
  // A signed number does not get a fixed length: -2 travels as its 32-bit two's complement,
  // 0xfffffffe, in a variable record.
  log.root->sessionIdIs(-2);
  source->directionIs(directionTx);
  // Width does not decide the form. These 16 bits go out as a variable record, while the 16 bits
  // of maxSupportedSessionsIs() in a later test make a fixed one.
  log.root->truncationSizeIs(1500);
  log.root->greTunnelKeyIs(tunnel);
  log.root->destIntfIs("Ethernet2");
  // Clearing a string is a write like the one before it and sends one empty piece. Without that
  // record the replica would keep Ethernet2.
  log.root->destIntfIs("");
  EXPECT_THAT(log.sent(), ElementsAre(Record::fixed(log.id(), 264, P().u8(1)),
                                      Record::fixed(log.id(source), 261, P().u8(9)),
                                      Record::fixed(log.id(), 276, P().u64(0x0102030405060708)),
                                      Record::variable(log.id(), 268, P().u32(0xfffffffe)),
                                      Record::variable(log.id(source), 258, P().u32(2)),
                                      Record::variable(log.id(), 265, P().u16(1500)),
                                      Record::variable(log.id(), 259, P().raw(tunnelBytes)),
                                      Record::variable(log.id(), 261, P().piece("Ethernet2")),
                                      Record::variable(log.id(), 261, P().piece(""))));
  log.expectConverged();
}

TEST(RecordWriters, MembersAndChildrenComeWithTheirParametersAndIds) {
  Synced session(Kiv::makePtr<Session>("s"));
  // The id is taken before the delete, because the element record has to be compared with it after
  // the member has been removed.
  const auto sourceId = session.id(session.root->srcIntfIs("Ethernet1", directionRx));
  // The delete does not take back the creation before it. Both records are sent, the second with
  // the attribute's number negated and just the key as its payload.
  session.root->srcIntfDel("Ethernet1");
  EXPECT_THAT(
      session.sent(),
      ElementsAre(Record::element(session.id(), 270, P().text("Ethernet1").u32(1), sourceId),
                  Record::variable(session.id(), -270, P().text("Ethernet1"))));

  Synced hw(hwStatusFactory("hw"));
  const auto childId = hw.id(hw.root->truncationSizesSupportedIs("sizes", 128));
  hw.root->truncationSizesSupported()->optionsIs(256, true);
  hw.root->truncationSizesSupported()->optionsDel(256);
  // A lone child has no key, so its removal leaves nothing to put in a payload and goes out as a
  // fixed record of -260. The removal of entry 256 above has to name its key and is variable.
  hw.root->truncationSizesSupportedDel();
  EXPECT_THAT(
      hw.sent(),
      ElementsAre(Record::element(hw.id(), 260, P().text("sizes").u16(128), childId),
                  Record::variable(childId, 259, P().u16(256).u8(1)),
                  Record::variable(childId, -259, P().u16(256)), Record::fixed(hw.id(), -260)));
}

TEST(RecordWriters, AnEntryIsItsKeyThenItsValue) {
  Synced hw(hwStatusFactory("hw"));
  NextHopIntfSet hops(Bexil::IntfId("Tunnel1"));
  hops.nextHopIntfIs(Bexil::IntfId("Ethernet1"), true);
  hw.root->maxSupportedSessionsIs(65535);
  hw.root->mirrorDeviceNameIs("k", "mirror0");
  hw.root->mirrorDeviceNameDel("k");
  hw.root->rxSamplingProbabilityFactorIs("k", 7);
  // After the map key come the set's own name and then each member as a name and a bool: Tunnel1,
  // Ethernet1, 1. No count is sent, so the reader relies on the empty text at the end to know that
  // the set is over.
  hw.root->greNextHopIntfSetIs(Bexil::IntfId("key"), hops);
  EXPECT_THAT(hw.sent(),
              ElementsAre(Record::fixed(hw.id(), 258, P().u16(65535)),
                          Record::variable(hw.id(), 279, P().text("k").piece("mirror0")),
                          Record::variable(hw.id(), -279, P().text("k")),
                          Record::variable(hw.id(), 280, P().text("k").u32(7)),
                          Record::variable(
                              hw.id(), 281,
                              P().text("key").text("Tunnel1").text("Ethernet1").u8(1).text(""))));

  Synced status(Kiv::makePtr<SessionStatus>("s"));
  // The text inside a struct is written whole, with text() and not piece(), so it cannot be spread
  // over several records. The limit on a record therefore limits this text too, which a later test
  // measures.
  status.root->srcOperStatusIs("k", {operStateInactive, "down"});
  EXPECT_THAT(status.sent(),
              ElementsAre(Record::variable(status.id(), 258, P().text("k").u32(2).text("down"))));
}

TEST(RecordWriters, AMountSendsTheCreationRecordThenTheStateDepthFirst) {
  const auto config = configFactory("config");
  // Set before the mount, so the value belongs to the first state and has to appear between the
  // syncing and synced records.
  config->defaultSessionConfig()->truncationSizeIs(100);
  Mirror log(config);
  const auto child = log.id(config->defaultSessionConfig());
  // The session collection is empty but still sends its begin and end markers. The child's element
  // record must come before the child's own state, since it is what ties the new id to a place in
  // the parent.
  EXPECT_THAT(log.sent(),
              ElementsAre(Record::control(129, P().u32(1).u8(0)),
                          Record::control(136, P().section(1, P().text("Mirroring::Config"))
                                                   .section(3, P().text("config"))
                                                   .section(4, P().id(log.id()))),
                          Record::syncMode(log.id(), SyncMode::syncing),
                          Record::marker(log.id(), 258, Marker::begin),
                          Record::marker(log.id(), 258, Marker::end),
                          Record::element(log.id(), 259, P().text("defaultSessionConfig"), child),
                          Record::variable(child, 258, P().u32(payloadTypeHwDefault)),
                          Record::variable(child, 259, P().u16(100)),
                          Record::syncMode(log.id(), SyncMode::synced)));
}

TEST(RecordWriters, AParameterTravelsInTheCreationRecordAndNotInTheFirstState) {
  Mirror log(Kiv::makePtr<SrcIntf>("Ethernet1", directionTx));
  const Records records = log.sent();
  // Section 3 carries both constructor arguments, the name and then directionTx as 2.
  EXPECT_EQ(records.at(1), Record::control(136, P().section(1, P().text("Mirroring::SrcIntf"))
                                                    .section(3, P().text("Ethernet1").u32(2))
                                                    .section(4, P().id(log.id()))));
  // 258 is the number of the direction on a SrcIntf, as the directionIs() record in an earlier
  // test shows. Repeating it in the first state would be redundant; that the replica has the
  // direction all the same is left to expectConverged().
  EXPECT_EQ(std::ranges::count(records, 258, &Record::id), 0);
  log.expectConverged();
}

TEST(RecordWriters, EveryPieceOfAValueRepeatsItsKeyAndFitsOneMessage) {
  Synced log(hwStatusFactory("hw"));
  const std::string text(longText(70'000).view());
  log.root->mirrorDeviceNameIs("key", std::string_view(text));
  // The key and its piece share 32735 bytes. The three characters of the key leave 32732, so the
  // 70,000 characters are cut into 32732, 32732 and 4536.
  constexpr size_t room = 32735 - 3;
  const auto piece = [&](size_t from, bool first, bool last) {
    // For the last piece substr() stops at the end of the text by itself, so no separate length is
    // needed.
    return Record::variable(log.id(), 279,
                            P().text("key").piece(text.substr(from, room), first, last));
  };
  EXPECT_THAT(log.sent(), ElementsAre(piece(0, true, false), piece(room, false, false),
                                      piece(2 * room, false, true)));
  log.expectConverged();
}

TEST(RecordWriters, ASetLongerThanOneMessageIsStillOneRecord) {
  Synced log(hwStatusFactory("hw"));
  NextHopIntfSet hops(Bexil::IntfId("Tunnel1"));
  // The padded names run from Et00000000 to Et00009999, 10 characters each, so the names alone
  // take 100,000 bytes.
  for (int i = 0; i < 10'000; ++i)
    hops.nextHopIntfIs(Bexil::IntfId(Kiv::format("Et%08d", i)), true);
  log.root->greNextHopIntfSetIs(Bexil::IntfId("key"), hops);
  const Records records = log.sent();
  ASSERT_EQ(records.size(), 1U);
  // Guards the test itself: with a buffer larger than the record, a single record would prove
  // nothing about long sets.
  EXPECT_GT(records[0].payload.size(), Limits().bufferSize);
  EXPECT_TRUE(log.copy()->greNextHopIntfSet(Bexil::IntfId("key")) == hops);
}

TEST(RecordWriters, ARecordOverTheLimitIsReportedToBothHostsAndLeavesNoBytes) {
  Synced log(Kiv::makePtr<SessionStatus>("s"), Access::readOnly, tightLimits);
  // Encoding the same value with an empty text gives the size of all but the characters. The rest
  // of maxRecordSize is the longest text that fits, so the first write meets the limit exactly and
  // the second exceeds it by one.
  const size_t longest = tightLimits.maxRecordSize - P().text("k").u32(0).text("").bytes.size();
  log.root->srcOperStatusIs("k", {operStateActive, longText(longest)});
  log.expectConverged();

  log.root->srcOperStatusIs("k", {operStateActive, longText(longest + 1)});
  EXPECT_THAT(log.sent(), ElementsAre(testing::Property(&Record::id, 133)));
  log.expectErrors(log.ownerErrors, IsError(Error::refusedWrite, "srcOperStatus"));
  log.expectErrors(log.replicaErrors, IsError(Error::omittedByPeer, "longer than the limit"));
  // The refused key stays marked as dirty, so the adapter still knows that the replica is behind
  // on it.
  EXPECT_TRUE(adapterOn(*log.owner, log.root)->flowOut()->kivIsSrcOperStatusDirty().find("k"));

  log.root->srcOperStatusIs("k", {operStateActive, "short"});
  log.expectConverged();
  // A value that fits settles the key. With nothing left to send, the adapter gives up its
  // outgoing state altogether.
  EXPECT_FALSE(adapterOn(*log.owner, log.root)->flowOut());
}

TEST(RecordWriters, WhatCannotBeSentDoesNotHoldUpTheRestOfAMount) {
  const auto hw = hwStatusFactory("hw");
  // Key and piece share 32735 bytes, so this key leaves room for one character and "ab" takes two
  // pieces. The next key leaves room for none.
  hw->mirrorDeviceNameIs(longText(32734), "ab");
  hw->mirrorDeviceNameIs(longText(32735), "no room for a piece");
  hw->mirrorDeviceNameIs("longest", longText(tightLimits.maxTextSize));
  // One character over the limit, next to an entry that meets it exactly. The two plain attributes
  // after it must arrive despite the refusals.
  hw->mirrorDeviceNameIs("too long", longText(tightLimits.maxTextSize + 1));
  hw->rxSamplingProbabilityFactorIs("k", 1);
  hw->initializedIs(true);
  Mirror log(hw, Access::readOnly, tightLimits);
  log.sent();
  EXPECT_TRUE(log.mount->isComplete());
  for (auto* errors : {&log.ownerErrors, &log.replicaErrors}) {
    const auto kind = errors == &log.ownerErrors ? Error::refusedWrite : Error::omittedByPeer;
    EXPECT_THAT(*errors, testing::IsSupersetOf({IsError(kind, "the key leaves no room"),
                                                IsError(kind, "the string is longer")}));
    errors->clear();
  }
  // The replica lacks these two entries, so both sides can be equal again once the owner drops
  // them.
  hw->mirrorDeviceNameDel(longText(32735));
  hw->mirrorDeviceNameDel("too long");
  log.expectConverged();
}

TEST(RecordWriters, AMemberWhoseRecordFailsGetsNoAdapter) {
  Synced log(configFactory("config"), Access::readOnly, tightLimits);
  const auto session = log.root->sessionIs(longText(40'000));
  // The member has no adapter, so this change adds nothing to the one record counted below.
  session->truncateIs(true);
  EXPECT_FALSE(adapterOn(*log.owner, session));
  EXPECT_EQ(log.sent().size(), 1U);
  log.expectErrors(log.ownerErrors, IsError(Error::refusedWrite, "longer than the limit"));
  log.expectErrors(log.replicaErrors, IsError(Error::omittedByPeer, "session"));
}

TEST(RecordWriters, ChildAttrLogIsAnnouncesAMemberThatWasAddedSilently) {
  Synced log(configFactory("config"));
  Kiv::KivType& type = *Config::_fwkType();
  const Ptr<const KivAttr> attribute = storedAttributes(type).at(0);
  const auto session = log.root->newSession("s");
  EXPECT_THAT(log.sent(), IsEmpty());

  // Without a parent, a log, or a parent on that log, there is nothing to write to.
  const std::pair<Session::Ptr, Ptr<Kiv::NboAttrLog::Out>> strays[] = {
      {nullptr, log.owner->out()},
      {Kiv::makePtr<Session>("orphan"), log.owner->out()},
      {session, nullptr},
      {session, log.replica->out()}};
  for (const auto& [child, out] : strays) {
    EXPECT_THROW(type.childAttrLogIs(attribute, child, out), Kiv::RangeException);
  }
  EXPECT_THROW(type.childAttrLogIs(nullptr, session, log.owner->out()), Kiv::Exception);
  // This child does have its parent on the right log, but it belongs to another attribute than the
  // one passed.
  EXPECT_THROW(type.childAttrLogIs(attribute, log.root->defaultSessionConfig(), log.owner->out()),
               Kiv::RangeException);

  type.childAttrLogIs(attribute, session, log.owner->out());
  const Record element = Record::element(log.id(), 258, P().text("s"), log.id(session));
  EXPECT_THAT(log.sent(), ElementsAre(element));

  const auto adapter = adapterOn(*log.owner, log.root);
  // The member is on the log already, yet asking for its adapter this way writes the element
  // record a second time. The same request with the bit 0x2000000 returns the same adapter and
  // writes nothing.
  const auto member = adapter->sessionNboAttrLogAdapterIs({}, session, 0, nullptr, nullptr);
  EXPECT_THAT(log.sent(), ElementsAre(element));
  EXPECT_EQ(adapter->sessionNboAttrLogAdapterIs(0x2000000, session, 0, nullptr, nullptr), member);
  EXPECT_THAT(log.sent(), IsEmpty());
  EXPECT_FALSE(adapter->sessionNboAttrLogAdapter(session));
}

// What differs from a new member follows its element record in the pass, as a held change does.
TEST(RecordWriters, ANewMembersStateGoesOutInThePass) {
  Synced log(configFactory("config"));
  const Ptr<const KivAttr> attribute = storedAttributes(*Config::_fwkType()).at(0);
  std::vector<Session::Ptr> sessions;
  for (const char* name : {"a", "b"}) {
    sessions.push_back(log.root->newSession(name));
    sessions.back()->truncateIs(true);
    Config::_fwkType()->childAttrLogIs(attribute, sessions.back(), log.owner->out());
  }
  const auto element = [&](const Session::Ptr& session) {
    return Record::element(log.id(), 258, P().text(session->name()), log.id(session));
  };
  const auto truncated = [&](const Session::Ptr& session) {
    return Record::fixed(log.id(session), Session::Id::truncate, P().u8(1));
  };
  // Both members are announced before the state of either, unlike in a mount, where a child's
  // state directly follows its element record.
  EXPECT_THAT(log.sent(), ElementsAre(element(sessions[0]), element(sessions[1]),
                                      truncated(sessions[0]), truncated(sessions[1])));
  log.expectConverged();
}

}  // namespace
