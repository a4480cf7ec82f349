// What is held back while the output is full, and how it goes out afterwards.

#include <support/Mirror.h>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::AdapterFlag;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;

// As a start, this leaves a new FlowOut with nothing to send, though its word of bits is not zero:
// see the bits of synced collections below.
constexpr Kiv::AttributeId nothing = Kiv::NboAttrLog::FlowOut::noAttribute;

/// The bits up to that of the attribute `last`, so that one appended after it changes nothing.
template <class Entity>
Kiv::U32 bitsUpTo(Kiv::AttributeId last, typename Entity::KivNboAttrLogSa::FlowOut& flowOut) {
  const int lastBit = Runtime::Descriptor::of(Entity::_fwkType()).attribute(last)->dirtyBit;
  // Keeps the bits 0 to lastBit. For lastBit 4, 2U << 4 is 32 and the mask 31. For lastBit 31 the
  // shift yields 0 and the subtraction wraps to all ones, so that case works too, which 1U <<
  // (lastBit + 1) would not.
  return flowOut.kivDirtyBitSet0() & ((2U << lastBit) - 1);
}

template <class Entity>
Kiv::U32 bitsFrom(Kiv::AttributeId start, Kiv::AttributeId last) {
  // Only the state of the bits is looked at, so this one gets null in place of its first two
  // arguments.
  typename Entity::KivNboAttrLogSa::FlowOut flowOut(nullptr, nullptr, {}, false, start);
  return bitsUpTo<Entity>(last, flowOut);
}

// For a scalar, a set bit means that it is owed. For a collection it is the other way round: its
// bit says that it has synced. So the bits 1 and 10 of a Session are clear when starting at 258,
// where both collections are owed, and are the only ones set when nothing is.
TEST(FlowOut, OwesScalarsAndCollectionsFromItsStartOn) {
  EXPECT_EQ(bitsFrom<Session>(258, 276), 0b1'1111'1011'1111'1100U);
  EXPECT_EQ(bitsFrom<Session>(271, 276), 0b1'1111'1100'0000'0010U);
  EXPECT_EQ(bitsFrom<Session>(nothing, 276), 0b100'0000'0010U);
  EXPECT_EQ(bitsFrom<SrcIntf>(258, 261), 0b1'1100U) << "the direction is a parameter";
  EXPECT_EQ(bitsFrom<Config>(259, 259), 0b110U);
  EXPECT_EQ(bitsFrom<TruncationInfo>(259, 259), 0U);
  EXPECT_EQ(bitsFrom<SessionStatus>(259, 261), 0b1'1010U);
  EXPECT_EQ(bitsFrom<HwStatus>(258, 282), 0x23ffffeU);
}

// What counts is that a key has an entry, not whether the entry is true or false. Del removes the
// entry and returns the value it had, hence false first and true later.
TEST(FlowOut, AKeyIsOwedForAsLongAsItHasAnEntry) {
  Session::KivNboAttrLogSa::FlowOut flowOut(nullptr, nullptr, {}, false, nothing);
  EXPECT_FALSE(flowOut.hasDirtyAttributes());
  flowOut.kivIsTargetIntfDirtyIs("a", true);
  flowOut.kivIsTargetIntfDirtyIs("a", false);
  EXPECT_TRUE(flowOut.hasDirtyAttributes());
  EXPECT_FALSE(flowOut.kivIsTargetIntfDirtyDel("a"));
  EXPECT_FALSE(flowOut.hasDirtyAttributes());
  flowOut.kivIsTargetIntfDirtyIs("a", true);
  EXPECT_TRUE(flowOut.kivIsTargetIntfDirtyDel("a"));
  auto& word = flowOut.kivDirtyBitSet0();
  const auto before = word;
  // Clearing the synced bit makes the collection owed even though no key has an entry. Putting the
  // old word back undoes this.
  word.kivSrcIntfHasSyncedIs(false);
  EXPECT_TRUE(flowOut.hasDirtyAttributes());
  word = before;
  EXPECT_FALSE(flowOut.hasDirtyAttributes());
}

TEST(FlowOut, HeldChangesMergeAndGoOutInTheOrderOfTheirIds) {
  const auto session = Kiv::makePtr<Session>("s");
  session->addIntf("gone");
  session->destIntfIs("old");
  Synced log(session);
  const auto adapter = adapterOn(*log.owner, session);
  EXPECT_TRUE(adapter->flags().any(0x100000));

  log.stall();
  // These 1001 changes leave one record, with the last value, 1000. The session id is changed
  // first but goes out last, because its attribute number, 268, is the highest.
  for (int id = 0; id <= 1000; ++id) session->sessionIdIs(id);
  session->destIntfIs("");
  session->delIntf("gone");
  EXPECT_EQ(log.writtenSinceStall(), 0U);
  // This flag is set while nothing is held, clear while something is, and set again once all has
  // gone out.
  EXPECT_FALSE(adapter->flags().any(0x100000));
  const auto flowOut = adapter->flowOut();
  // Bits 4 and 8 are the two changed scalars, and bits 1 and 10 say that the collections have
  // synced. The deleted key leaves no trace in the word, since keys are kept apart.
  EXPECT_EQ(bitsUpTo<Session>(276, *flowOut), 1U << 1 | 1 << 4 | 1 << 8 | 1 << 10);

  // A negative attribute number marks the removal of a key. The empty string is sent like any
  // other value.
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), -258, P().text("gone")),
                                      Record::variable(log.id(), 261, P().piece("")),
                                      Record::variable(log.id(), 268, P().u32(1000))));
  EXPECT_FALSE(adapter->flowOut());
  // The one reference left is that of this test, so the adapter has dropped its own.
  EXPECT_EQ(flowOut->references(), 1U);
  EXPECT_TRUE(adapter->flags().any(0x100000));
}

// Both limits are exact: a scalar is written with 32768 bytes of room and a string with 49152, and
// with one byte less either is held. A held change must still arrive in the end.
TEST(FlowOut, AScalarNeedsRoomForAMessageAndAStringForABlock) {
  const struct {
    size_t room;
    bool isString;
    bool isWritten;
  } cases[] = {
      {32768, false, true}, {32767, false, false}, {49152, true, true}, {49151, true, false}};
  for (const auto& [room, isString, isWritten] : cases) {
    Synced log(Kiv::makePtr<Session>("s"));
    log.stall(room);
    isString ? log.root->destIntfIs("x") : log.root->truncateIs(true);
    EXPECT_EQ(log.writtenSinceStall() > 0, isWritten) << room;
    log.expectConverged();
  }
}

TEST(FlowOut, TheFlagHoldsEveryChangeAndWithoutItOneOvertakesThePassAndIsNotSentTwice) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto adapter = adapterOn(*log.owner, log.root);
  adapter->flagIs(AdapterFlag::hold, true);
  for (const int id : {0, 1}) log.root->sessionIdIs(id);
  EXPECT_EQ(log.writtenSinceStall(), 0U);
  adapter->flagIs(AdapterFlag::hold, false);
  // Lifting the flag is followed by a direct write, although 1 is still owed. That write also
  // settles the debt, so the value 2 is sent once and 1 never.
  log.root->sessionIdIs(2);
  EXPECT_GT(log.writtenSinceStall(), 0U);
  EXPECT_THAT(log.sent(), ElementsAre(Record::variable(log.id(), 268, P().u32(2))));
}

TEST(FlowOut, AnAdapterThatMayNotSendKeepsNothingEither) {
  for (const Kiv::U32 bit : {0x20, 0x100, 0x2000, 0x4000000}) {
    Synced log(Kiv::makePtr<Session>("s"));
    const auto adapter = adapterOn(*log.owner, log.root);
    // Flips the bit from whatever state it has, so the list can mix flags that must be set with
    // flags that must be clear. Any one of them being wrong is enough to stop the adapter.
    adapter->flagIs(AdapterFlag{bit}, !adapter->flags().any(bit));
    log.root->truncateIs(true);
    log.root->destIntfIs("x");
    log.root->addIntf("Ethernet1");
    EXPECT_FALSE(adapter->flowOut()) << bit;
    EXPECT_THAT(log.sent(), IsEmpty()) << bit;
  }
}

TEST(FlowOut, DirtyKeysWaitForThePassWhileItStandsAtAnotherAttribute) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto adapter = adapterOn(*log.owner, log.root);
  adapter->flagIs(AdapterFlag::hold, true);
  log.root->srcIntfIs("a", directionRx);
  log.root->truncateIs(true);
  const size_t before = log.owner->out()->bytes().size();
  // Returns true although it wrote nothing, because the pass does not stand at this collection.
  // After the move to 270 the same call writes the key.
  EXPECT_TRUE(adapter->kivHandleSrcIntfSerializeColl());
  EXPECT_EQ(log.owner->out()->bytes().size(), before);
  adapter->flowOut()->attrIdIs(270);
  adapter->kivHandleSrcIntfSerializeColl();
  EXPECT_GT(log.owner->out()->bytes().size(), before) << "they go out where it stands";
  adapter->flagIs(AdapterFlag::hold, false);
  log.expectConverged();
}

// handleAttrFlowOut takes the attribute to start from and returns the one to resume at, or 0 when
// the pass is done. A result of 0 does not mean that nothing is owed: attributes before the start
// are not looked at.
TEST(FlowOut, APassTellsWhereTheNextOneStarts) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto adapter = adapterOn(*log.owner, log.root);
  log.stall();
  log.root->truncateIs(true);
  log.root->sessionIdIs(1);
  EXPECT_EQ(adapter->handleAttrFlowOut(0), 264) << "there is no room";
  EXPECT_EQ(adapter->handleAttrFlowOut(262), 0) << "a function";
  EXPECT_EQ(adapter->handleAttrFlowOut(300), 0);
  // Reports the whole buffer as sent, which makes room for the passes below.
  log.owner->outputSent(log.owner->out()->bytes().size());
  // Starting behind 264, this pass writes only the session id, 268. The next one starts at 264 and
  // writes the other, which makes the two records counted at the end.
  EXPECT_EQ(adapter->handleAttrFlowOut(265), 0) << "264 is left behind, but the pass is done";
  EXPECT_TRUE(adapter->flowOut()->hasDirtyAttributes());
  EXPECT_EQ(adapter->handleAttrFlowOut(264), 0);
  EXPECT_EQ(decode(log.owner->output()).size(), 2U);
}

size_t countOf(const Records& records, const Record& wanted) {
  return std::ranges::count(records, wanted);
}

TEST(FlowOut, EachCollectionResumesAtItsOwnBookmarkWhateverTheKey) {
  // Each entry fills the buffer, so every key but the first is a bookmark once.
  const auto status = Kiv::makePtr<SessionStatus>("s");
  const OperStatus large(operStateActive, longText(20'000));
  // The empty string is a key like the others here, so a bookmark may not treat it as a sign that
  // there is none.
  for (const char* key : {"", "a", "b", "c", "d"}) {
    status->srcOperStatusIs(key, large);
    status->targetOperStatusIs(key, large);
  }
  Mirror log(status, Access::readOnly, tightLimits);
  const Records records = log.sent();
  for (const Kiv::AttributeId id : {258, 259}) {
    // An entry skipped at a resume, or sent again, would show in this count. The single begin and
    // end markers show that resuming does not start the collection afresh.
    EXPECT_EQ(std::ranges::count(records, id, &Record::id), 5);
    EXPECT_EQ(countOf(records, Record::marker(log.id(), id, Marker::begin)), 1U);
    EXPECT_EQ(countOf(records, Record::marker(log.id(), id, Marker::end)), 1U);
  }
  log.expectConverged();
}

// Stops the first state after 0 to 11 steps, so that the changes fall before, at and after the
// place where the pass will resume.
TEST(FlowOut, ChangesOnEitherSideOfTheResumePointArrive) {
  for (int steps = 0; steps < 12; ++steps) {
    SCOPED_TRACE(steps);
    const auto status = Kiv::makePtr<SessionStatus>("s");
    for (int i = 0; i < 5; ++i) {
      status->srcOperStatusIs(Kiv::format("%d", i), {operStateActive, longText(20'000)});
      status->targetOperStatusIs(Kiv::format("%d", i), {operStateActive, longText(20'000)});
    }
    Mirror log(status, Access::readOnly, tightLimits);
    for (int step = 0; step < steps; ++step) log.step();
    log.stall(log.owner->out()->bytes().empty() ? 0 : tightLimits.bufferSize);
    // In the first collection the keys 0 to 2 are only removed, 3 and 4 are removed and made
    // again, and 5 to 39 are new. The second one keeps 0 to 2, so both kinds of change meet a pass
    // that is under way.
    status->srcOperStatusDelAll();
    for (int i = 3; i < 40; ++i) {  // Enough to make the tables grow.
      status->srcOperStatusIs(Kiv::format("%d", i), {operStateInactive, "new"});
      status->targetOperStatusIs(Kiv::format("%d", i), {operStateInactive, "new"});
    }
    status->truncateOperStatusIs({operStateActive, "on"});
    log.expectConverged();
  }
}

TEST(FlowOut, AMemberMadeAgainWhileHeldReplacesTheOldOne) {
  const auto config = configFactory("config");
  config->sessionIs("s")->addIntf("old");
  Synced log(config);
  const auto before = log.copy()->session("s");
  log.stall();
  // The removed session is still changed after it has left the tree, and that change must not
  // reach the new session of the same name. Nor may the new one inherit the interface "old".
  config->sessionDel("s")->truncateIs(true);
  config->sessionIs("s")->sessionIdIs(4);
  config->defaultSessionConfigDel();
  config->defaultSessionConfigIs("defaultSessionConfig")->truncationSizeIs(99);
  log.expectConverged();
  // The replica must hold another object, not the old one with new values.
  EXPECT_NE(log.copy()->session("s"), before);
}

TEST(FlowOut, LongStringsOfOneEntityDoNotMix) {
  Synced log(Kiv::makePtr<Session>("s"), Access::readOnly, tightLimits);
  const auto reactor = listener<SessionHearing>(log.copy());
  log.root->sessionAclIs(longText(100'000, 'a'));
  log.root->destIntfIs(longText(100'000, 'b'));
  log.root->mirrorRateLimitChipIs(longText(100'000, 'c'));
  // Three strings of equal length give twelve records, four for each. The reactor hears of
  // destIntf once, and not for each piece.
  EXPECT_EQ(log.sent().size(), 12U);
  EXPECT_THAT(reactor->heard, ElementsAre("destIntf"));
  log.expectConverged();
}

// An abort tells the replica to forget the pieces it has. It is needed when the string itself is
// replaced or its key removed, and must not be sent when only another key changes.
TEST(FlowOut, AStringThatChangesWhilePartlySentIsAbortedFirst) {
  Synced session(Kiv::makePtr<Session>("s"), Access::readOnly, tightLimits);
  session.root->destIntfIs(longText(100'000));
  session.step();
  session.root->destIntfIs("new");
  EXPECT_THAT(session.sent(), ElementsAre(Record::marker(session.id(), 261, Marker::abort),
                                          Record::variable(session.id(), 261, P().piece("new"))));

  Synced hw(hwStatusFactory("hw"), Access::readOnly, tightLimits);
  hw.root->mirrorDeviceNameIs("k", "old");
  // Takes the record of "old" out of the way, so that the lists below start with what follows.
  hw.sent();
  hw.root->mirrorDeviceNameIs("k", longText(100'000));
  hw.step();
  hw.root->mirrorDeviceNameDel("k");
  EXPECT_THAT(hw.sent(), ElementsAre(Record::marker(hw.id(), 279, Marker::abort),
                                     Record::variable(hw.id(), -279, P().text("k"))));

  hw.root->mirrorDeviceNameIs("k", longText(100'000));
  hw.step();
  hw.root->mirrorDeviceNameIs("other", "value");
  EXPECT_EQ(countOf(hw.sent(), Record::marker(hw.id(), 279, Marker::abort)), 0U);
  hw.expectConverged();
}

// A string that kept changing could be aborted for ever. So the first change aborts it, but the
// next one lets the second text run to its end and is sent after it. The reactor therefore hears
// two values: the text of b's and "new".
TEST(FlowOut, AStringThatWasAbortedOnceIsFinishedAndThenSentAgain) {
  Synced log(Kiv::makePtr<Session>("s"), Access::readOnly, tightLimits);
  const auto reactor = listener<SessionHearing>(log.copy());
  log.root->destIntfIs(longText(100'000, 'a'));
  log.root->destIntfIs(longText(100'000, 'b'));
  log.replica->receive(log.owner->out()->bytes());
  log.owner->outputSent(log.owner->out()->bytes().size());
  // The result shows that the second text is still on its way when the third value is set.
  ASSERT_EQ(adapterOn(*log.owner, log.root)->handleAttrFlowOut(0), 261);
  log.root->destIntfIs("new");
  log.expectConverged();
  EXPECT_EQ(reactor->heard.size(), 2U);
}

// At the end of a first state, the replica drops the entries that it was not sent. An entry that
// changes in the meantime must not be taken for one of those, whether it was sent already, is
// being sent or is still to come.
TEST(FlowOut, AnEntryThatChangesDuringAFirstStateIsNotSwept) {
  const auto filled = [](size_t size, char seed, const HwStatus::Ptr& hw) {
    for (const char* key : {"a", "b", "c"}) hw->mirrorDeviceNameIs(key, longText(size, seed));
    return hw;
  };
  for (const char* changed : {"a", "b", "c"}) {
    const auto hw = filled(70'000, 'a', hwStatusFactory("hw"));
    const auto stale = filled(1, 's', hwStatusFactory("hw"));
    Mirror log(hw, Access::readOnly, tightLimits, stale);
    hw->mirrorDeviceNameIs(changed, longText(70'000, 'b'));
    while (log.owner->hasOutput()) {
      log.step();
      // Checked after each step, because an entry that was dropped and then sent again would look
      // right at the end.
      ASSERT_EQ(stale->mirrorDeviceName().size(), 3U) << changed;
    }
    log.expectConverged();
  }
}

// The entries named "gone" exist only in the replica and have to disappear, while "k" must keep a
// value throughout. Were the end marker to overtake the long string, "k" would be swept before its
// new value was complete.
TEST(FlowOut, AnEndMarkerWaitsForTheLastValueAndTheNextCollectionsFollow) {
  const auto hw = hwStatusFactory("hw");
  hw->mirrorDeviceNameIs("k", longText(100'000));
  hw->rxSamplingProbabilityFactorIs("k", 1);
  const auto stale = hwStatusFactory("hw");
  stale->mirrorDeviceNameIs("k", "old");
  stale->rxSamplingProbabilityFactorIs("gone", 1);
  stale->greNextHopIntfSetIs(Bexil::IntfId("gone"), NextHopIntfSet(Bexil::IntfId("gone")));

  Mirror log(hw, Access::readOnly, tightLimits, stale);
  // The bound of 100 steps makes a mount that never completes fail the comparison below instead of
  // running for ever.
  for (int step = 0; step < 100 && !log.mount->isComplete(); ++step) {
    log.step();
    EXPECT_NE(stale->mirrorDeviceName("k"), "") << "swept while it was on its way";
  }
  EXPECT_EQ(describe(*stale), describe(*hw));
}

TEST(FlowOut, ALargeTreeConvergesThroughASmallBufferThatNeverGrows) {
  const auto config = configFactory("config");
  // Works on 300 names in turn. Every 97th edit sets a text of 70,000 characters, and every fifth
  // removes a session, mostly another one: edit 10 changes s10 and removes s70. As i runs past
  // 300, removed names come back.
  const auto edit = [&](int i) {
    const auto session = config->sessionIs(Kiv::format("s%d", i % 300));
    session->srcIntfIs(Kiv::format("Ethernet%d", i % 7), Direction(i % 3))->aclPriorityIs(i);
    session->sessionAclIs(longText(i % 97 ? 10 : 70'000, 'a' + i % 26));
    if (i % 5 == 0) config->sessionDel(Kiv::format("s%d", i * 7 % 300));
  };
  for (int i = 0; i < 300; ++i) edit(i);
  Mirror log(config, Access::readOnly, tightLimits);
  for (int i = 300; i < 2000; ++i) {
    edit(i);
    // More may be owed than the buffer can take, but the surplus has to wait in the adapters. The
    // buffer itself may pass its limit by no more than 100 bytes.
    ASSERT_LE(log.owner->out()->bytes().size(), tightLimits.bufferSize + 100);
    transfer(*log.owner, *log.replica, i % 400 < 200 ? 0 : 3001);
  }
  log.drain();
  log.expectConverged();
}

}  // namespace
