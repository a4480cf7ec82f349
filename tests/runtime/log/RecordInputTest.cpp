// Applying a peer's records, most of them made by hand.

#include <support/Mirror.h>
#include <tapagg/TapAggAttrLog.h>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::EntityId;
using Kiv::NboAttrLog::In;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;

// Stands for an entity that the peer is about to introduce, so it must not collide with an id
// already in use. A refusal prints it as 4001.
const EntityId freeId = EntityId::local(1000);

auto refused(const char* text) { return IsError(Error::refusedRecord, text); }
auto refusedEndingWith(const char* text) { return IsErrorEndingWith(Error::refusedRecord, text); }

// Tests that send "a" again and leave "b" out rely on both being here. Handmade records write the
// direction as a number: 1 for directionRx and 2 for directionTx.
Session::Ptr sessionWithSources() {
  const auto session = Kiv::makePtr<Session>("s");
  session->srcIntfIs("a", directionRx);
  session->srcIntfIs("b", directionRx);
  return session;
}

TEST(RecordInput, ARefusedRecordChangesNothingAndTheNextOneApplies) {
  Synced log(sessionWithSources());
  const EntityId id = log.id();
  // The size 63 is one below the smallest allowed, 64. The records that end early lack a field,
  // or, as with the length 0xffffffff before a single byte, claim more text than the payload
  // holds. The three ids that are not free are the session's own, one from the other side's range
  // and the null id.
  const std::pair<Record, const char*> cases[] = {
      {Record::variable(id, 265, P().u16(63)),
       "TruncationSize::value < TruncationSize::min or > TruncationSize::null not allowed"},
      {Record::variable(id, 259, P().u32(1).u32(2)), "ends early"},
      {Record::variable(id, -270, P().u32(0xffffffff).raw("a")), "ends early"},
      {Record::variable(id, 270, P().text("a").u32(2)), "ends early"},
      {Record::variable(id, 262, P().text("Ethernet1")), "takes no such record"},
      {Record::variable(id, -264), "takes no such record"},
      {Record::variable(id, INT_MIN), "takes no such record"},
      {Record::variable(id, 261, P().piece("rest", false)), "continues no string"},
      {Record::marker(id, 270, Marker{3}), ": AttrTransactionType"},
      {Record::syncMode(id, SyncMode{3}), ": SyncMode"},
      {Record::variable(id, 138, P().u32(270)), "ends early"},
      {Record::element(id, 258, P().text("t"), id), "not free"},
      {Record::element(id, 258, P().text("t"), freeId.mirrored()), "not free"},
      {Record::element(id, 258, P().text("t"), {}), "not free"},
      {Record::fixed(freeId, 264, P().u8(1)), "record 264: no entity has the id 4001"},
  };
  int number = 0;
  for (const auto& [record, text] : cases) {
    SCOPED_TRACE(record);
    // A different number in each round, so that converging proves that a genuine change still gets
    // through beside the refused record, and not merely that two untouched sides are equal.
    log.root->sessionIdIs(++number);
    log.forge({record});
    log.expectErrors(log.replicaErrors, refusedEndingWith(text));
    log.expectConverged();
  }
}

TEST(RecordInput, UnreadPayloadIsSkipped) {
  Synced log(Kiv::makePtr<Session>("s"));
  // The number takes four bytes and leaves "more" unread. The second record shows that reading
  // resumes at the next record and not within those leftovers.
  log.forge({Record::variable(log.id(), 268, P().u32(7).raw("more")),
             Record::fixed(log.id(), 264, P().u8(1))});
  EXPECT_EQ(log.copy()->sessionId(), 7);
  EXPECT_TRUE(log.copy()->truncate());
}

TEST(RecordInput, AnUnknownEnumerationNumberIsKeptOrRefusedByWhereItStands) {
  Synced log(Kiv::makePtr<Session>("s"));
  // Both numbers are kept as they came, one in a plain attribute and one in the parameter of a new
  // member, and each adds one to the count of unknown numbers.
  log.forge({Record::variable(log.id(), 273, P().u32(5)),
             Record::element(log.id(), 270, P().text("a").u32(9), freeId)});
  EXPECT_EQ(log.copy()->owner(), Owner{5});
  EXPECT_EQ(log.copy()->srcIntf("a")->direction(), Direction{9});
  EXPECT_EQ(log.replica->unknownEnums(), 2U);

  Synced status(Kiv::makePtr<SessionStatus>("s"));
  // Inside a status entry an unknown number refuses the whole record, so the key "k" is not added
  // and nothing is counted as kept.
  status.forge({Record::variable(status.id(), 258, P().text("k").u32(3).text(""))});
  status.expectErrors(status.replicaErrors, refusedEndingWith(": OperState"));
  EXPECT_EQ(status.replica->unknownEnums(), 0U);
  status.expectConverged();
}

TEST(RecordInput, ACreationRecordsArgumentsAreChecked) {
  // Calls the type's factory directly, without a log, so a bad argument comes out as an exception
  // instead of a reported refusal.
  const auto create = [](const KivType* type, const P& arguments) {
    return type->newEntity(Kiv::makePtr<In>(arguments.bytes), {}, 0, nullptr);
  };
  EXPECT_EQ(describe(*create(SrcIntf::_fwkType(), P().text("a").u32(2))),
            describe(*Kiv::makePtr<SrcIntf>("a", directionTx)));
  EXPECT_THROW(create(SrcIntf::_fwkType(), P().text("a").u32(3)), Kiv::RangeException);
  // 64 and 63 stand on either side of the lower bound.
  EXPECT_TRUE(create(TruncationInfo::_fwkType(), P().text("a").u16(64)));
  EXPECT_THROW(create(TruncationInfo::_fwkType(), P().text("a").u16(63)), Kiv::RangeException);
  EXPECT_THROW(Config::_fwkType()->newEntity(Ptr<In>(), {}, 0, nullptr), Kiv::RangeException);
}

// Strings in pieces.

TEST(RecordInput, APieceContinuesOnlyItsOwnAttributeAndKey) {
  Synced session(Kiv::makePtr<Session>("s"));
  // The two flags of a piece say whether it is the first and whether it is the last. "XX" claims
  // to be the last piece of a string that was never begun, so it is refused. Neither it nor the
  // abort marker of attribute 272 may disturb "de", which waits on attribute 261 for its "st".
  session.forge({Record::variable(session.id(), 261, P().piece("de", true, false)),
                 Record::variable(session.id(), 272, P().piece("XX", false, true)),
                 Record::marker(session.id(), 272, Marker::abort),
                 Record::variable(session.id(), 261, P().piece("st", false, true))});
  session.expectErrors(session.replicaErrors, refused("sessionAcl"));
  EXPECT_EQ(session.copy()->destIntf(), "dest");
  EXPECT_EQ(session.copy()->sessionAcl(), "");

  Synced hw(hwStatusFactory("hw"));
  // In a collection the unfinished string belongs to its key as well. "on" waits under "k" while
  // "l" is refused, "m" arrives whole and "l" is removed; then "e" completes "one".
  hw.forge({Record::variable(hw.id(), 279, P().text("k").piece("on", true, false)),
            Record::variable(hw.id(), 279, P().text("l").piece("XX", false, true)),
            Record::variable(hw.id(), 279, P().text("m").piece("whole")),
            Record::variable(hw.id(), -279, P().text("l")),
            Record::variable(hw.id(), 279, P().text("k").piece("e", false, true))});
  hw.expectErrors(hw.replicaErrors, refused("continues no string"));
  EXPECT_EQ(hw.copy()->mirrorDeviceName("k"), "one");
  EXPECT_EQ(hw.copy()->mirrorDeviceName("m"), "whole");
}

// Records the whole value at each notification, so a value announced half assembled would show as
// "a". The static accessor lets sendAcross read either kind of root in the same way.
struct StatusDeviceNameHearing : SessionStatus::NotifieeConst, Hearing {
  void onMirrorDeviceName() override { hear(notifier()->mirrorDeviceName()); }
  static Kiv::String8 value(const SessionStatus& status) { return status.mirrorDeviceName(); }
};

// Writes the key beside the value. A removed key reads as empty, so its removal is heard as "k=".
struct HwDeviceNameHearing : HwStatus::NotifieeConst, Hearing {
  void onMirrorDeviceName(Kiv::String8 key) override {
    hear(key + "=" + notifier()->mirrorDeviceName(key));
  }
  static Kiv::String8 value(const HwStatus& status) { return status.mirrorDeviceName("k"); }
};

struct BetweenPieces {
  const char* what;
  // Takes the entity's id because the records can be made only once the log exists and has given
  // one.
  std::function<Records(EntityId)> records;
  std::vector<std::string> heard;
  // Also decides whether a refusal is expected: a value other than "ab" means that the last piece
  // found no string to continue.
  const char* value;
};

// Sends "a", what comes between, then "b", to a replica that holds "old". Only the value that
// arrives whole reaches the reactors, and a piece that finds its string dropped is refused. An end
// marker follows, which must find the completed entry unmarked.
template <class Reactor, class Root>
void sendAcross(const Ptr<Root>& root, Kiv::AttributeId id, const P& key,
                const BetweenPieces& between) {
  SCOPED_TRACE(between.what);
  Synced log(root);
  // Registered on the copy before anything is forged, so that what it hears is the full sequence.
  const auto reactor = listener<Reactor>(log.copy());
  // Works on a copy of the key, since the second piece has to start from the same bytes.
  Records records{Record::variable(log.id(), id, P(key).piece("a", true, false))};
  for (const Record& record : between.records(log.id())) records.push_back(record);
  records.push_back(Record::variable(log.id(), id, P(key).piece("b", false, true)));
  records.push_back(Record::marker(log.id(), id, Marker::end));
  log.forge(records);
  // Any other error fails the test as the log goes.
  if (std::string_view(between.value) != "ab") {
    log.expectErrors(log.replicaErrors, refused("continues no string"));
  }
  EXPECT_EQ(Reactor::value(*log.copy()).view(), between.value);
  EXPECT_EQ(reactor->heard, between.heard);
}

TEST(RecordInput, OnlyAnEndOrAbortOfItsAttributeDropsAStringInPieces) {
  const auto markers = [](Kiv::AttributeId id, std::vector<Marker> types) {
    // Captures by value, because the returned function is called long after the arguments of this
    // one are gone.
    return [=](EntityId entity) {
      Records records;
      for (const Marker type : types) records.push_back(Record::marker(entity, id, type));
      return records;
    };
  };
  const auto modes = [](std::vector<SyncMode> modes) {
    return [=](EntityId entity) {
      Records records;
      for (const SyncMode mode : modes) records.push_back(Record::syncMode(entity, mode));
      return records;
    };
  };
  // A scalar's string survives begin and a change of mode. After end or abort the "a" is gone, "b"
  // is refused, and "old" stays without any notification.
  const BetweenPieces ofStatus[] = {
      {"begin", markers(261, {Marker::begin}), {"ab"}, "ab"},
      {"syncing", modes({SyncMode::syncing}), {"ab"}, "ab"},
      {"end", markers(261, {Marker::end}), {}, "old"},
      {"abort", markers(261, {Marker::abort}), {}, "old"},
  };
  // Each row needs a root of its own that holds "old", because a row that completes leaves "ab"
  // behind.
  for (const BetweenPieces& between : ofStatus) {
    const auto status = Kiv::makePtr<SessionStatus>("s");
    status->mirrorDeviceNameIs("old");
    sendAcross<StatusDeviceNameHearing>(status, 261, P(), between);
  }

  // An end marker sweeps the entry, and so does the peer's removal of that key; the value that
  // completes after either makes it again.
  const BetweenPieces ofHw[] = {
      {"begin", markers(279, {Marker::begin}), {"k=ab"}, "ab"},
      {"syncing", modes({SyncMode::syncing}), {"k=ab"}, "ab"},
      {"begin, end", markers(279, {Marker::begin, Marker::end}), {"k=", "k=ab"}, "ab"},
      {"syncing, synced", modes({SyncMode::syncing, SyncMode::synced}), {"k=", "k=ab"}, "ab"},
      {"abort", markers(279, {Marker::abort}), {}, "old"},
      {"removal",
       [](EntityId entity) { return Records{Record::variable(entity, -279, P().text("k"))}; },
       {"k=", "k=ab"},
       "ab"},
  };
  // Unlike the scalar's, the unfinished string of a collection outlives an end marker: the sweep
  // removes "old", heard as "k=", and "b" still finds its "a". An abort alone drops the string,
  // and then the entry keeps its old value.
  for (const BetweenPieces& between : ofHw) {
    const auto hw = hwStatusFactory("hw");
    hw->mirrorDeviceNameIs("k", "old");
    sendAcross<HwDeviceNameHearing>(hw, 279, P().text("k"), between);
  }
}

TEST(RecordInput, APieceEndsWithItsRecordsLengthAndAnEmptyRecordEndsNoString) {
  Synced log(Kiv::makePtr<Session>("s"));
  const P twoRecords = P().piece("own").raw("the next record's");
  log.replica->out()->reverseLog()->payloadIs(twoRecords.bytes);
  // The length passed is 4, one more than the three letters of "own". The bytes behind it belong
  // to the next record and must not end up in the string.
  adapterOn(*log.replica, log.copy())->handleAttrDeserialization(261, {}, 4, nullptr);
  EXPECT_EQ(log.copy()->destIntf(), "own");

  const Record empty = Record::variable(log.id(), 261);
  // The empty record falls between two pieces. It must neither clear "own" nor end the string that
  // "de" began, so that "st" still completes "dest".
  log.forge({Record::variable(log.id(), 261, P().piece("de", true, false)), empty});
  EXPECT_EQ(log.copy()->destIntf(), "own");
  log.forge({Record::variable(log.id(), 261, P().piece("st", false, true))});
  EXPECT_EQ(log.copy()->destIntf(), "dest");
  // With no string in progress the same record is a value in its own right and clears the
  // attribute.
  log.forge({empty});
  EXPECT_EQ(log.copy()->destIntf(), "");
}

TEST(RecordInput, AnAssembledStringHasALimit) {
  // The limit applies to the assembled text and not to one piece: 10 + 11 = 21 characters are
  // refused, while 10 + 10 = 20 just fit. The refused string leaves nothing behind, so the same
  // first piece can begin again.
  Synced log(Kiv::makePtr<Session>("s"), Access::readOnly, {.maxTextSize = 20});
  const Record first = Record::variable(log.id(), 261, P().piece("0123456789", true, false));
  log.forge({first, Record::variable(log.id(), 261, P().piece("0123456789X", false))});
  log.expectErrors(log.replicaErrors, refused("longer than the limit"));
  EXPECT_EQ(log.copy()->destIntf(), "");
  log.forge({first, Record::variable(log.id(), 261, P().piece("0123456789", false))});
  EXPECT_EQ(log.copy()->destIntf().size(), 20U);
}

// Markers and the sync mode.

TEST(RecordInput, TheEndMarkerSweepsWhatWasNotSentAgainEvenAfterAnAbort) {
  Synced log(sessionWithSources(), Access::writable);
  const auto kept = log.copy()->srcIntf("a");
  // Made on the replica alone, so the peer can never send it again. The begin marker has to mark
  // it all the same for the sweep to remove it.
  log.copy()->newSrcIntf("never on the log", directionRx);
  const auto reactor = listener<SessionHearing>(log.copy());
  // The abort does not take the marks off; only "a", which is sent again under its own id, loses
  // its mark.
  log.forge({Record::marker(log.id(), 270, Marker::begin),
             Record::marker(log.id(), 270, Marker::abort),
             Record::element(log.id(), 270, P().text("a").u32(1), log.id(log.root->srcIntf("a")))});
  EXPECT_THAT(reactor->heard, IsEmpty());
  log.forge({Record::marker(log.id(), 270, Marker::end)});
  EXPECT_THAT(reactor->heard, testing::UnorderedElementsAre("b", "never on the log"));
  // The same object as before: sending a member again must not replace it, or pointers held by the
  // host would go stale.
  EXPECT_EQ(log.copy()->srcIntf("a"), kept);
  // The replica may write here, so deletions made by the sweep would reach the owner if they were
  // taken for local changes.
  EXPECT_THAT(log.sentBack(), IsEmpty());
}

TEST(RecordInput, WhatAMemberOwedWhenItWasMarkedGoesOutOnceItIsSentAgain) {
  Synced log(sessionWithSources(), Access::writable);
  const auto source = log.copy()->srcIntf("a");
  // Leaves the member with a long text still owed to the owner at the moment the marker arrives.
  source->srcAclIs(longText(100'000));
  log.forge({Record::marker(log.id(), 270, Marker::begin)});
  // What this pass sends is not checked. What matters is that the rest is not lost while the
  // member is marked, and that the full 100,000 characters arrive after the element record has
  // taken the mark off.
  log.sentBack();
  log.forge({Record::element(log.id(), 270, P().text("a").u32(1), log.id(log.root->srcIntf("a")))});
  log.sentBack();
  EXPECT_EQ(log.root->srcIntf("a")->srcAcl().size(), 100'000U);
}

// A constant, a function or a fixed parameter has nothing that a marker could mark.
TEST(RecordInput, AMarkerOfWhatIsNoCollectionChangesNothing) {
  Synced log(sessionWithSources());
  const std::string before = describe(*log.copy());
  for (const Kiv::AttributeId id :
       {Session::Id::truncate, Session::Id::addIntf, Session::Id::sessionInvalid}) {
    for (const Marker marker : {Marker::begin, Marker::abort, Marker::end}) {
      // No error is expected either: a known attribute that is no collection takes a marker
      // silently, whereas the unknown 999 below is refused.
      log.forge({Record::marker(log.id(), id, marker)});
    }
  }
  EXPECT_EQ(describe(*log.copy()), before);
  log.forge({Record::marker(log.id(), 999, Marker::begin)});
  log.expectErrors(log.replicaErrors, refused("no attribute 999"));

  Synced fixed(Kiv::makePtr<TapAgg::PmapAclTypeCheckpointStatus>("t", Acl::aclTypeIp));
  fixed.forge(
      {Record::marker(fixed.id(), TapAgg::PmapAclTypeCheckpointStatus::Id::type, Marker::end)});
  EXPECT_EQ(fixed.copy()->type(), Acl::aclTypeIp);
}

TEST(RecordInput, AnEndMarkerNeverDeletesASingleChild) {
  Synced log(configFactory("config"));
  log.forge(
      {Record::marker(log.id(), 259, Marker::begin), Record::marker(log.id(), 259, Marker::end)});
  // The end marker passes the marked child by: it is still there, and its adapter carries the 0x20
  // flag.
  EXPECT_TRUE(adapterOn(*log.replica, log.copy()->defaultSessionConfig())->flags().any(0x20));
  log.expectConverged();
}

TEST(RecordInput, SyncingIsOneTransactionOverAllCollections) {
  const auto status = Kiv::makePtr<SessionStatus>("s");
  for (const char* key : {"a", "b"}) {
    status->srcOperStatusIs(key, {});
    status->targetOperStatusIs(key, {});
  }
  Synced log(status, Access::writable);
  // Sets the mode on the replica's own adapter, without a record from the peer. The synced record
  // that follows therefore finds no member marked and sweeps nothing.
  adapterOn(*log.replica, log.copy())->syncModeIs(SyncMode::syncing);
  log.forge({Record::syncMode(log.id(), SyncMode::synced)});
  EXPECT_EQ(log.copy()->srcOperStatus().size(), 2U) << "a local change of mode marks nothing";

  // Here the peer opens the sync, which marks the members of both collections. The entry sent
  // again saves "a" in 258 alone; the "a" of the other collection is swept with its neighbour.
  log.forge({Record::syncMode(log.id(), SyncMode::syncing),
             Record::variable(log.id(), 258, P().text("a").u32(0).text("")),
             Record::syncMode(log.id(), SyncMode::synced)});
  EXPECT_EQ(log.copy()->srcOperStatus().size(), 1U);
  EXPECT_EQ(log.copy()->targetOperStatus().size(), 0U);
  EXPECT_THAT(log.sentBack(), IsEmpty());
}

TEST(RecordInput, AReactorsAnswerToTheSweepThatEndsASyncIsSent) {
  Synced log(sessionWithSources(), Access::writable);
  const auto reactor = listener<SessionHearing>(log.copy());
  reactor->answer = [&] { log.copy()->truncateIs(true); };
  log.forge({Record::syncMode(log.id(), SyncMode::syncing),
             Record::syncMode(log.id(), SyncMode::synced)});
  // The sweep removes two sources and so the reactor answers twice, but it sets the same value
  // both times and one record goes out.
  EXPECT_THAT(log.sentBack(), testing::SizeIs(1));
  EXPECT_TRUE(log.root->truncate());
}

// Lets the exception of a reactor travel on to the code that applies the record. A bare throw
// needs an exception in flight, so this may be called only while one is being handled.
struct ThrowingHearing : SessionHearing {
  void onNotificationException(Kiv::AttributeId) override { throw; }
};

TEST(RecordInput, AReactorThatThrowsStopsNoSweepAndLeavesNoFlagBehind) {
  Synced log(sessionWithSources(), Access::writable);
  // Taken before any record arrives, to be compared once the failures are over.
  const auto flags = adapterOn(*log.replica, log.copy())->flags();
  const auto reactor = listener<ThrowingHearing>(log.copy());
  reactor->answer = [] { throw std::runtime_error("boom"); };
  log.forge({Record::syncMode(log.id(), SyncMode::syncing),
             Record::syncMode(log.id(), SyncMode::synced),
             Record::variable(log.id(), 268, P().u32(1))});
  // One refusal for each notification that threw: the deletions of "a" and "b", and then the new
  // session id. The second deletion shows that the sweep went on after the first had failed.
  log.expectErrors(log.replicaErrors, refused("boom"), refused("boom"), refused("boom"));
  EXPECT_EQ(log.copy()->srcIntf().size(), 0U);
  EXPECT_EQ(adapterOn(*log.replica, log.copy())->flags(), flags);
}

// Wrapped records.

TEST(RecordInput, AWrappedRecordTakesTheFirstIdThatOwnsEntities) {
  Synced log(sessionWithSources());
  P creation;
  // A wrapped record begins with the offset of the payload, the offset of the child's id and a
  // list of candidate attributes. Two offsets of 2 bytes and four candidates of 4 make 20. From
  // there 4 for the number, 5 for "c" with its length, 4 for the direction and 3 for "pad" lead to
  // the id at 36. Of the candidates, 999 is unknown and 264 owns no entity, so 270 is taken.
  creation.u16(20).u16(36).u32(999).u32(264).u32(270).u32(258);
  creation.u32(0).text("c").u32(2).raw("pad").id(freeId);
  // The second record addresses the new member by the id that the first has just bound, so their
  // order matters. The third wraps a removal, whose payload starts at 2 + 2 + 4 = 8 and which
  // needs no child id.
  log.forge({Record::variable(log.id(), 144, creation), Record::fixed(freeId, 261, P().u8(4)),
             Record::variable(log.id(), -144, P().u16(8).u16(0).u32(-270).text("a"))});
  ASSERT_TRUE(log.copy()->srcIntf("c"));
  EXPECT_EQ(log.copy()->srcIntf("c")->direction(), directionTx);
  EXPECT_EQ(log.copy()->srcIntf("c")->aclPriority(), 4);
  EXPECT_FALSE(log.copy()->srcIntf("a"));
}

TEST(RecordInput, AWrappedRecordThatDoesNotAddUpChangesNothing) {
  Synced log(sessionWithSources());
  // With one candidate the payload can start at 8 and nowhere else. Offsets 0 and 6 point into the
  // header and 500 lies past the end. With the payload in place, a child id at 4 is in the header
  // and one at 13 is in the middle of the text; 999 names no attribute.
  const struct {
    Kiv::U16 payloadOffset, childIdOffset;
    int candidate;
  } cases[] = {{0, 0, 270}, {6, 0, 270},  {500, 0, 270}, {500, 0, 999}, {8, 0, 999},
               {8, 4, 270}, {8, 13, 270}, {8, 25, 270},  {8, 500, 270}};
  for (const auto& [payloadOffset, childIdOffset, candidate] : cases) {
    P payload;
    payload.u16(payloadOffset).u16(childIdOffset).u32(candidate);
    payload.u32(0).text("a").u32(directionTx).id(freeId);
    log.forge({Record::variable(log.id(), 144, payload)});
    log.expectErrors(log.replicaErrors, refused(""));
    log.expectConverged();
  }
}

// A given stream.

TEST(RecordInput, AGivenStreamIsAnsweredWithTheEntitysOwnState) {
  Synced log(sessionWithSources());
  log.root->destIntfIs("own");
  // Flushes the change just made, so that what give returns later is the answer alone.
  log.sent();
  const std::string before = describe(*log.root);
  const EntityId id = log.id();
  const Record source =
      Record::element(id, 270, P().text("a").u32(1), log.id(log.root->srcIntf("a")));
  // Hands the record to the owner's adapter in an input of its own instead of through the link,
  // and returns what the owner sends in reply.
  const auto give = [&](const Record& record) {
    adapterOn(*log.owner, log.root)
        ->handleAttrDeserialization(record.id(), {}, record.payload.size(),
                                    Kiv::makePtr<In>(record.payload));
    return log.sent();
  };
  // The answer restates what the owner holds, whatever was given. A changed or removed "a" is
  // answered with the full source, and the target "t", which the owner lacks, with its removal.
  // Markers get no answer and mark nothing.
  const std::pair<Record, Records> cases[] = {
      {Record::fixed(id, 264, P().u8(1)), {Record::fixed(id, 264, P().u8(0))}},
      {Record::variable(id, 261), {Record::variable(id, 261, P().piece("own"))}},
      {Record::variable(id, 270, P().text("a").u32(2)), {source}},
      {Record::variable(id, -270, P().text("a")), {source}},
      {Record::variable(id, 258, P().text("t")), {Record::variable(id, -258, P().text("t"))}},
      {Record::marker(id, 270, Marker::begin), {}},
      {Record::marker(id, 270, Marker::end), {}},
  };
  for (const auto& [given, answer] : cases) EXPECT_EQ(give(given), answer) << given;
  // A given value is still read and checked before it is answered, so one that is out of range
  // throws.
  EXPECT_THROW(give(Record::variable(id, 265, P().u16(63))), Kiv::RangeException);
  EXPECT_THROW(give(Record::syncMode(id, SyncMode::syncing)), Kiv::InternalException)
      << "the peer may only read";
  EXPECT_EQ(describe(*log.root), before);
}

TEST(RecordInput, AGivenPieceIsReadWhole) {
  const auto unreadAfter = [](const auto& root, Kiv::AttributeId id, const P& payload) {
    Synced log(root);
    const auto in = Kiv::makePtr<In>(payload.bytes);
    adapterOn(*log.owner, root)->handleAttrDeserialization(id, {}, payload.bytes.size(), in);
    EXPECT_EQ(log.sent().size(), 1U) << "the answer";
    // Anything left unread would be taken for the start of the next item by a caller that goes on
    // reading the same input.
    return in->unread();
  };
  EXPECT_EQ(unreadAfter(Kiv::makePtr<Session>("s"), 261, P().piece("peer's")), 0U);
  const auto action = TapAgg::tapAggActionSetAggGroupFactory("class", Sorn::UniqueId{1, 2, 1});
  EXPECT_EQ(unreadAfter(action, 388, P().piece("peer's")), 0U);
  const auto hw = hwStatusFactory("hw");
  // Gives the entry a value of its own, so that the answer restates it while the peer's piece is
  // read and dropped.
  hw->mirrorDeviceNameIs("key", "own");
  EXPECT_EQ(unreadAfter(hw, 279, P().text("key").piece("peer's")), 0U);

  // A scalar's value is read and checked on every type, the actions' too.
  const auto strip = TapAgg::tapAggActionStripHeaderBytesFactory("class", Sorn::UniqueId{1, 2, 2});
  Synced log(strip);
  const P badType = P().u32(7).text("");
  EXPECT_THROW(adapterOn(*log.owner, strip)
                   ->handleAttrDeserialization(386, {}, badType.bytes.size(),
                                               Kiv::makePtr<In>(badType.bytes)),
               Kiv::RangeException);
}

TEST(RecordInput, SomeTypesReadAGivenEntryUpToItsKeyOnly) {
  const auto unreadOn = [](const auto& root, Kiv::AttributeId id) {
    Synced log(root);
    const P entry = P().text("k").u32(7);
    const auto in = Kiv::makePtr<In>(entry.bytes);
    // The entry is 9 bytes long: 4 for the length, 1 for "k" and 4 for the number.
    root->kivNboAttrLogSa(log.owner->out())->handleAttrDeserialization(id, {}, 9, in);
    EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), -id, P().text("k"))));
    return in->unread();
  };
  // Here reading stops after the key and leaves the 4 bytes of the number, while the second type
  // reads the entry to its end. A caller must not count on either position without knowing the
  // type.
  EXPECT_EQ(unreadOn(TapAgg::pmapGroupStatusFactory("status"), 258), 4U);
  EXPECT_EQ(unreadOn(hwStatusFactory("status"), 280), 0U);
}

// Who may write.

TEST(RecordInput, AReadOnlyPeerChangesNothingByAnyRecord) {
  const auto config = configFactory("config");
  const auto session = config->sessionIs("s");
  Synced log(config);
  EXPECT_EQ(adapterOn(*log.owner, session)->flags().word() & 0xc, 0x8U);
  EXPECT_EQ(adapterOn(*log.replica, log.copy()->session("s"))->flags().word() & 0xc, 0x4U);

  // The records are made as the peer would write them, so the ids are turned to the other side's
  // view.
  const EntityId id = log.id().mirrored();
  const std::string before = describe(*config);
  // Goes through every way to write: a new member, a removal, a single child, markers, sync modes,
  // a wrapped removal and a member's own attribute. Had one got past the refusal, the description
  // compared at the end would differ.
  for (const Record& record :
       {Record::element(id, 258, P().text("t"), freeId), Record::variable(id, -258, P().text("s")),
        Record::fixed(id, -259), Record::marker(id, 258, Marker::begin),
        Record::marker(id, 258, Marker::end), Record::syncMode(id, SyncMode::syncing),
        Record::syncMode(id, SyncMode::synced),
        Record::variable(id, -144, P().u16(8).u16(0).u32(-258).text("s")),
        Record::fixed(log.id(session).mirrored(), 264, P().u8(1))}) {
    log.owner->receive(record.bytes());
    // The refusal names the entity that was addressed, which is the session in the last record and
    // the root in the others.
    const auto name = record.header.entityId == id ? "config" : session->fullName();
    log.expectErrors(
        log.ownerErrors,
        refused(std::string("write-update from readonly proxy: " + name + " peerName: replica")
                    .c_str()));
  }
  EXPECT_EQ(describe(*config), before);
  // The link refuses such records before the handler; the handler, called all the same, raises.
  const std::string refusal =
      "write-update from readonly proxy: " + std::string(session->fullName().view()) +
      " peerName: replica";
  for (int call = 0; call < 2; ++call) {  // The first leaves no mark behind.
    EXPECT_THAT(
        [&] { adapterOn(*log.owner, session)->handleAttrDeserialization(264, {}, 0, nullptr); },
        testing::ThrowsMessage<Kiv::InternalException>(testing::StrEq(refusal)));
  }
  session->truncateIs(true);  // A mark would have silenced it.
  log.expectConverged();
}

TEST(RecordInput, ARefusalNamesAMemberByItsPathWithEachLongNameCut) {
  const auto config = configFactory("config");
  // Longer than the 200 characters that a refusal keeps of one name. The cut applies to each part
  // of the path, so the names after it still appear in full.
  const std::string longName(250, 'n');
  const auto source = config->sessionIs(longName)->srcIntfIs("it's", directionRx);
  Synced log(config);
  log.owner->receive(
      Record::variable(log.id(source).mirrored(), SrcIntf::Id::srcAcl, P().text("x")).bytes());
  const std::string path = "config/session/" + longName.substr(0, 200) + "/srcIntf/it's";
  // The path is quoted at the front, where the apostrophe in "it's" is escaped; within the message
  // it stands as it is.
  const std::string quoted = "'config/session/" + longName.substr(0, 200) + "/srcIntf/it\\'s'";
  // Takes the errors out of the log as it reads them, since an error left there would fail the
  // test.
  const auto errors = std::exchange(log.ownerErrors, {});
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors.front().text,
            quoted + ", srcAcl: write-update from readonly proxy: " + path + " peerName: replica");
  EXPECT_EQ(source->srcAcl(), "");
}

TEST(RecordInput, ALocalChangeOfAReadOnlyReplicaReachesTheHostAndNotThePeer) {
  Synced log(sessionWithSources());
  log.copy()->destIntfIs("x");
  log.copy()->srcIntf("a")->aclPriorityIs(1);
  log.copy()->srcIntfDel("b");
  EXPECT_THAT(log.replicaErrors, IsEmpty()) << "never from within a mutator";
  // Must come after the check that no error has been raised yet. Afterwards there is one for each
  // of the three local changes, the deletion included.
  EXPECT_THAT(log.sentBack(), IsEmpty());
  log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "destIntf of a read-only"),
                   IsError(Error::refusedWrite, "aclPriority of a read-only"),
                   IsError(Error::refusedWrite, "srcIntf['b'] of a read-only"));
}

// Echoes and reactors.

TEST(RecordInput, AReactorsAnswerIsSentEvenOnTheAttributeBeingReceived) {
  Synced log(Kiv::makePtr<Session>("s"), Access::writable);
  const auto copy = log.copy();
  const auto reactor = listener<SessionHearing>(copy);
  // Runs at every notification, so it must settle: a number already at 10 stays there, and
  // deleting or setting the same thing again sends nothing more. The source may not have arrived
  // yet when it first runs.
  reactor->answer = [&] {
    copy->sessionIdIs(std::min(copy->sessionId(), 10));
    copy->srcIntfDel("banned");
    if (const auto source = copy->srcIntf("a")) source->aclPriorityIs(3);
  };
  log.root->sessionIdIs(99);
  log.root->srcIntfIs("banned", directionRx);
  log.root->srcIntfIs("a", directionRx);
  log.sent();
  const EntityId id = log.id().mirrored();
  // The owner's 99 comes back as 10, although the answer was given while that very attribute was
  // being received. The two other answers concern members that had only just arrived.
  EXPECT_THAT(log.sentBack(), ElementsAre(Record::variable(id, 268, P().u32(10)),
                                          Record::variable(id, -270, P().text("banned")),
                                          Record::fixed(log.id(log.root->srcIntf("a")).mirrored(),
                                                        261, P().u8(3))));
  // The owner applies the answers without sending them back, or the two sides would go on echoing
  // each other.
  EXPECT_THAT(log.sent(), IsEmpty());
  log.expectConverged();
}

TEST(RecordInput, TheEchoMarkIsForOneKeyAndBindsAMemberThatNobodyAnnounces) {
  struct Subclass : Config {
    using Config::Config;
    // Makes a second session while "s" is being received, and returns one that was made without an
    // announcement. The mark against echoes must cover "s" alone, so that "shadow" still goes to
    // the owner, and "s" must be bound all the same for its truncate to arrive.
    Kiv::ValidPtr<Session> sessionIs(Kiv::Name name) override {
      Config::sessionIs("shadow");
      return newSession(name);
    }
  };
  Mirror<Config> log(configFactory("config"), Access::writable, {},
                     Kiv::makePtr<Subclass>("config"));
  log.sent();
  log.root->sessionIs("s")->truncateIs(true);
  log.drain();
  EXPECT_TRUE(log.root->session("shadow"));
  log.expectConverged();
}

TEST(RecordInput, AReactorMayDeleteTheEntryThatHasJustArrived) {
  struct Eraser : TruncationInfo::Notifiee {
    // Deletes the key from within the notification of its arrival, so the deletion must travel
    // back and not be dropped as an echo.
    void onOptions(TruncationSize key) override { notifier()->optionsDel(key); }
  };
  Synced log(truncationInfoFactory("sizes", 64), Access::writable);
  const auto eraser = listener<Eraser>(log.copy());
  log.root->optionsIs(128, true);
  log.drain();
  EXPECT_EQ(log.root->options().size(), 0U);
}

// A host may give an adapter the input flag, so that its next change is passed over. A record
// that is only answered, or one that updates a member's parameters, leaves that flag as it was.
TEST(RecordInput, TheInputFlagThatAHostGaveOutlastsWhatIsAppliedMeanwhile) {
  using Kiv::AdapterFlag;
  Synced log(sessionWithSources(), Access::writable);
  const auto giveFlag = [](const auto& entity, const Link& link) {
    const auto adapter = entity->kivNboAttrLogSa(link.out());
    // Adds the flag to those the adapter already has, since the call sets the whole word.
    entity->kivNboAttrLogSaIs(adapter->flags() | AdapterFlag::applyingInput, 0, link.out(),
                              nullptr);
    return adapter;
  };

  const auto root = giveFlag(log.root, *log.owner);
  const Record syncing = Record::syncMode(log.id(), SyncMode::syncing);
  root->handleAttrDeserialization(syncing.id(), {}, syncing.payload.size(),
                                  Kiv::makePtr<In>(syncing.payload));
  EXPECT_TRUE(root->flags().any(AdapterFlag::applyingInput));
  EXPECT_FALSE(adapterOn(*log.owner, log.root->srcIntf("a"))->flags().any(AdapterFlag::marked))
      << "an answered sync mode applies no marker";
  log.root->srcIntf("a")->directionIs(directionTx);
  // The flag sits on the root's adapter and so does not hold back a change of its member.
  EXPECT_EQ(log.sent().size(), 1U);

  const auto source = log.copy()->srcIntf("a");
  const auto member = giveFlag(source, *log.replica);
  log.forge({Record::element(log.id(), 270, P().text("a").u32(directionRx),
                             log.id(log.root->srcIntf("a")))});
  EXPECT_EQ(source->direction(), directionRx);
  EXPECT_TRUE(member->flags().any(AdapterFlag::applyingInput));
  // The first local change after the record uses the flag up: it is not sent, and the flag is
  // cleared, as the next two checks show.
  source->directionIs(directionBoth);
  EXPECT_THAT(log.sentBack(), IsEmpty()) << "the host's flag passes the change over";
  EXPECT_FALSE(member->flags().any(AdapterFlag::applyingInput));
}

TEST(RecordInput, NestedInputIsRefusedForTheWholeCall) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto reactor = listener<SessionHearing>(log.copy());
  reactor->answer = [&] {
    const auto isActive = testing::ThrowsMessage<Kiv::InternalException>(
        testing::StrEq("entity reactor is already active"));
    const auto adapter = adapterOn(*log.replica, log.copy());
    EXPECT_FALSE(adapter->flags().any(0x10)) << "the first handler has used the echo mark up";
    // Neither a direct call of the handler nor a record by way of the link may start while the
    // reactor is still running. Both throw to the reactor instead of being reported as refused
    // records.
    EXPECT_THAT([&] { adapter->handleAttrDeserialization(264, {}, 0, nullptr); }, isActive);
    EXPECT_THAT([&] { log.forge({Record::fixed(log.id(), 264, P().u8(1))}); }, isActive);
  };
  log.root->sessionIdIs(1);
  log.root->destIntfIs("x");
  log.expectConverged();
  // Both changes were announced, so the refusals above were tried twice and harmed neither the
  // outer records nor the connection.
  EXPECT_EQ(reactor->heard.size(), 2U);
}

TEST(RecordInput, AMembersParameterIsUpdatedWithoutEchoOrRefusal) {
  for (const Access access : {Access::readOnly, Access::writable}) {
    Synced log(sessionWithSources(), access);
    const auto source = log.copy()->srcIntf("a");
    // Marked by hand, to show that the record also takes the mark off a member that it merely
    // updates.
    source->kivMarkedForDeletionIs(true);
    log.forge({Record::element(log.id(), 270, P().text("a").u32(directionTx),
                               log.id(log.root->srcIntf("a")))});
    EXPECT_EQ(source->direction(), directionTx);
    EXPECT_FALSE(source->kivMarkedForDeletion());
    // The direction changes in place, on the same object, without any echo even where the replica
    // may write. Where it may only read, the update must not count as a local write and be
    // refused.
    EXPECT_EQ(log.copy()->srcIntf("a"), source);
    EXPECT_THAT(log.sentBack(), IsEmpty());
  }
}

TEST(RecordInput, AMemberWithAnotherFixedParameterIsReplacedWithoutEchoOrRefusal) {
  const Sorn::UniqueId key(1, 2, 3);
  for (const Access access : {Access::readOnly, Access::writable}) {
    const auto actions = Kiv::makePtr<TapAgg::TapAggActionContainer>("actions");
    // The replica starts with an action under the same key but another name. A name cannot be
    // changed after creation, so the action must be replaced and not updated.
    const auto stale = Kiv::makePtr<TapAgg::TapAggActionContainer>("actions");
    const auto action = actions->aggGroupIs("new class", key);
    stale->aggGroupIs("old class", key);
    Mirror log(actions, access, {}, stale);
    log.expectConverged();
    // A change made after the replacement reaches the replica only if the new action is bound to
    // the log.
    action->internalGroupNameIs("bound");
    log.expectConverged();
  }
}

TEST(RecordInput, AReplacedChildIsAnnouncedOnceAsOnTheOwner) {
  Synced log(configFactory("config"));
  const auto reactor = listener<ConfigHearing>(log.copy());
  // Replaces the child and changes the new one at once, before anything is sent. The reactor must
  // hear of one replacement and not of a removal followed by an arrival.
  log.root->defaultSessionConfigIs("other")->truncationSizeIs(99);
  log.expectConverged();
  EXPECT_THAT(reactor->heard, ElementsAre("defaultSessionConfig"));
}

TEST(RecordInput, AReactorMayEndTheMountOrTheLinkInTheMiddleOfASweep) {
  const std::function<void(Mirror<Session>&)> endings[] = {
      [](auto& log) { log.replica->unmount(log.mount); },
      [](auto& log) { log.replica->close(); },
      [](auto& log) { adapterOn(*log.replica, log.copy())->notifierIs(nullptr); },
      [](auto& log) { log.replica = nullptr; },
  };
  for (const auto& end : endings) {
    // The owner has no sources while the replica starts with two, so the first exchange sweeps
    // both and the reactor runs in the middle of it.
    Mirror log(Kiv::makePtr<Session>("s"), Access::readOnly, {}, sessionWithSources());
    const auto reactor = listener<SessionHearing>(log.copy());
    reactor->answer = [&] { end(log); };
    log.step();
    if (log.replica) {
      // Two sources were due to go, but the reactor ended things at the first, so the second is no
      // longer announced.
      EXPECT_EQ(reactor->heard.size(), 1U);
    }
    // However it ended, the copy must be left without an adapter, which would otherwise refer to a
    // mount or link that is gone.
    EXPECT_FALSE(log.copy()->kivNboAttrLogSa(nullptr));
  }
}

}  // namespace
