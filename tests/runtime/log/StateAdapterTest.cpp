// What a host can do with an entity's adapter itself, beside the link.

#include <support/Mirror.h>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::AdapterFlag;
using Kiv::Name;
using testing::ElementsAre;
using testing::IsEmpty;
using P = Payload;

// Builds the sessions s0, s1 and so on, each with a destination name of textSize characters. Tests
// pass large sizes to make a mount last several steps: 20 sessions of 10,000 characters give
// 200,000 bytes of text.
Config::Ptr configWith(int sessions, size_t textSize = 0) {
  const Config::Ptr config = configFactory("config");
  for (int i = 0; i < sessions; ++i) {
    config->sessionIs(Kiv::format("s%d", i))->destIntfIs(longText(textSize));
  }
  return config;
}

TEST(StateAdapter, AnEntityHasOneAdapterOnEachOfItsLogs) {
  const auto session = Kiv::makePtr<Session>("s");
  Link a, b, c;
  // An adapter needs a log to be on, so a null one is refused before anything is attached.
  EXPECT_THROW(session->kivNboAttrLogSaIs({}, 0, nullptr, nullptr), Kiv::RangeException);
  const auto onA = session->kivNboAttrLogSaIs({}, 0, a.out(), nullptr);
  // The lookup by channel leaves out the adapter it is given. With onA alone it finds nothing, and
  // once onB exists it finds that one.
  EXPECT_FALSE(session->kivNboAttrLogSaForMsgChannel(onA));
  const auto onB = session->kivNboAttrLogSaIs({}, 0, b.out(), nullptr);
  EXPECT_EQ(session->kivNboAttrLogSaForMsgChannel(onA), onB);
  EXPECT_FALSE(a.hasOutput());

  const Kiv::Kiv_BitSet flags = onA->flags();
  // Asking again for the same log makes no second adapter. The flags passed are added to those it
  // has and replace none of them.
  EXPECT_EQ(session->kivNboAttrLogSaIs(AdapterFlag::muted, 0, a.out(), nullptr), onA);
  EXPECT_EQ(onA->flags(), flags | AdapterFlag::muted);

  // The entity has an adapter on b already, so the move is refused and onA stays where it was. Log
  // c is free, and the same call succeeds there.
  EXPECT_THROW(onA->doRemountSelf(b.out()), Kiv::NameInUseException);
  EXPECT_EQ(session->kivNboAttrLogSa(a.out()), onA);
  onA->doRemountSelf(c.out());
  EXPECT_FALSE(session->kivNboAttrLogSa(a.out()));
  EXPECT_EQ(session->kivNboAttrLogSaDel(b.out()), onB);
  EXPECT_EQ(session->kivNboAttrLogSaDel(b.out()), onB) << "it is still the entity's adapter there";
  EXPECT_EQ(session->kivNboAttrLogSa(c.out()), onA);
}

// Off the demuxer, an adapter that serves no mount hears no record, but goes on sending, also
// what it has to hold.
TEST(StateAdapter, OneThatServesNoMountStillSendsOffTheDemuxer) {
  const auto session = Kiv::makePtr<Session>("s");
  Link link;
  std::vector<Error> errors;
  link.errorHandlerIs([&](const Error& error) { errors.push_back(error); });
  const auto adapter = session->kivNboAttrLogSaIs({}, 0, link.out(), nullptr);
  const Kiv::EntityId id = adapter->entityId();
  // Takes the adapter off the demuxer, though the entity keeps it. The id was read beforehand, to
  // check the records that are still sent under it.
  EXPECT_EQ(session->kivNboAttrLogSaDel(link.out()), adapter);
  session->truncateIs(true);
  EXPECT_THAT(decode(link.output()),
              ElementsAre(Record::fixed(id, Session::Id::truncate, P().u8(1))));
  link.outputSent(link.output().size());

  size_t filler = 0;
  // Fills the buffer to the last byte, so that the next change finds no room and has to be held.
  // Counting the bytes lets outputSent() release exactly the filler, after which the held record
  // must come out.
  for (; link.out()->freeSpace() > 0; ++filler) link.out()->put(Kiv::U8{});
  session->truncateIs(false);
  link.outputSent(filler);
  EXPECT_THAT(decode(link.output()),
              ElementsAre(Record::fixed(id, Session::Id::truncate, P().u8(0))));

  // The mirrored id is the one the peer would use for this entity. It is known to no one here, so
  // the record ends in an error and truncate keeps its value of false.
  link.receive(Record::fixed(id.mirrored(), Session::Id::truncate, P().u8(1)).bytes());
  EXPECT_THAT(errors, ElementsAre(IsError(Error::refusedRecord, "no entity has the id")));
  EXPECT_FALSE(session->truncate());
}

TEST(StateAdapter, OneThatIsMadeByHandIsOnItsLogAndPassesItsChannelOn) {
  using Adapter = Session::KivNboAttrLogSa;
  const auto session = Kiv::makePtr<Session>("s");
  Link a, b, c, channel;
  const auto onA = Adapter::KivNboAttrLogSaIs({}, session, 1, a.out(), &channel);
  // A second adapter of the same entity on the same log. The entity goes on naming the first one
  // as its adapter there, and the twin must not double the records.
  const auto twin = Adapter::KivNboAttrLogSaIs({}, session, 1, a.out(), nullptr);
  const auto onB = session->kivNboAttrLogSaIs({}, 1, b.out(), &channel);
  // Built directly on the stack with a channel of its own, so it must not turn up when the others
  // are looked up by channel.
  const Adapter onC({}, session, 1, c.out(), &c);
  EXPECT_EQ(session->kivNboAttrLogSa(a.out()), onA);
  EXPECT_EQ(session->kivNboAttrLogSaForMsgChannel(onA), onB);

  const auto member = session->srcIntfIs("Ethernet1", directionRx);
  EXPECT_EQ(decode(a.output()).size(), 1U) << "the twin is silent";
  twin->doRemountSelf(nullptr);
  // The member was given no channel itself. Its adapters on a and b find each other because they
  // took over the channel of onA and onB.
  EXPECT_EQ(member->kivNboAttrLogSaForMsgChannel(member->kivNboAttrLogSa(a.out())),
            member->kivNboAttrLogSa(b.out()));
}

TEST(StateAdapter, OneThatIsMadeWhileApplyingInputSweepsWhatIsNotOnItsLog) {
  const auto config = configWith(2);
  Link link;
  // Puts s0 on the log before its parent. That is the sole difference between the two sessions,
  // and it decides which of them survives the sweep.
  config->session("s0")->kivNboAttrLogSaIs({}, 0, link.out(), nullptr);
  const auto adapter =
      config->kivNboAttrLogSaIs(AdapterFlag::applyingInput, 0, link.out(), nullptr);
  EXPECT_TRUE(config->session("s0") && config->defaultSessionConfig());
  EXPECT_FALSE(config->session("s1"));
  // The flag holds just while the adapter is made and is gone afterwards, and the sweep writes
  // nothing to the log.
  EXPECT_FALSE(link.hasOutput() || adapter->flags().any(AdapterFlag::applyingInput));
}

// A Config whose lookup of a session can be watched and made to fail. The hook runs first, so it
// may throw or close the link before there is a result, and the key "hidden" gives null even when
// the member exists. Declaring session() here would hide the base's other overloads, hence the
// second using declaration.
struct Overriding : Config {
  using Config::Config;
  using Config::session;
  Session::Ptr session(Name key) override {
    if (onLookUp) onLookUp();
    return key == "hidden" ? nullptr : Config::session(key);
  }
  std::function<void()> onLookUp;
};

TEST(StateAdapter, LooksMembersUpThroughAnOverrideWhichMayEvenEndTheLink) {
  const auto root = Kiv::makePtr<Overriding>("config");
  const auto replica = Kiv::makePtr<Overriding>("config");
  int calls = 0;
  root->onLookUp = replica->onLookUp = [&] { ++calls; };
  // Resets the shared counter before the step, so each number covers the lookups of that step
  // alone, on the root and the replica together.
  const auto callsOf = [&](const std::function<void()>& step) {
    calls = 0;
    step();
    return calls;
  };
  Mirror<Config> log(root, Access::readOnly, {}, replica);
  log.sent();
  // Holds the output back, so that the new session is noticed in one step and sent in another and
  // the lookups of each can be counted apart.
  log.stall();
  EXPECT_EQ(callsOf([&] { root->sessionIs("s"); }), 1) << "the handler";
  EXPECT_EQ(callsOf([&] { log.sent(); }), 3) << "the pass, the record and the replica's handler";
  EXPECT_EQ(callsOf([&] { log.replica->unmount(log.mount); }), 1) << "leaving the log";

  log.stall();
  root->sessionIs("t");
  // Set after sessionIs(), so that the link closes during the pass that sends the held session and
  // not in the handler. The pass must then stop without output and leave no adapter among the
  // reactors.
  root->onLookUp = [&] { log.owner->close(); };
  EXPECT_THAT(log.sent(), IsEmpty());
  EXPECT_EQ(root->reactorCount(), 0U);
}

TEST(StateAdapter, AnOverrideThatHidesAMemberOrThrowsCostsTheOtherSideNothing) {
  const auto replica = Kiv::makePtr<Overriding>("config");
  Mirror<Config> log(configFactory("config"), Access::writable, {}, replica);
  log.sent();
  // The replica's lookup denies this member although it has been created there, and its state must
  // still arrive.
  log.root->sessionIs("hidden")->truncateIs(true);
  log.expectConverged();

  int calls = 0;
  replica->onLookUp = [&] {
    // The first lookup alone throws. The write is reported as refused, but later lookups succeed
    // and the two sides must still end up equal.
    if (++calls == 1) throw std::runtime_error("boom");
  };
  replica->sessionIs("s");
  log.drain();
  log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "boom"));
  log.expectConverged();
}

TEST(StateAdapter, ARootThatIsOnTheLogAlreadyIsNotMountedThereAgain) {
  LinkPair log;
  const auto config = configWith(1);
  // This adapter was made by hand and serves no mount. It occupies the root's place on the log, so
  // the mount that follows is refused.
  config->kivNboAttrLogSaIs({}, 0, log.owner->out(), nullptr);
  log.owner->publish("config", config);
  const auto mount = log.replica->mount("config");
  log.drain();
  EXPECT_EQ(mount->state(), Kiv::NboAttrLog::Mount::refused);
}

TEST(StateAdapter, OneThatIsBoundToAnotherEntityIsFoundThere) {
  const auto first = Kiv::makePtr<Session>("first");
  const auto second = Kiv::makePtr<Session>("second");
  Link a, b, c;
  const auto moved = first->kivNboAttrLogSaIs({}, 0, a.out(), nullptr);
  // Leaves first with one adapter after the move, while second gets one below before it receives
  // another. Both lookups are thus tested with more than one log in play.
  first->kivNboAttrLogSaIs({}, 0, b.out(), nullptr);
  const auto stayed = second->kivNboAttrLogSaIs({}, 0, c.out(), nullptr);
  moved->notifierIs(second);
  EXPECT_FALSE(first->kivNboAttrLogSa(a.out()));
  EXPECT_EQ(second->kivNboAttrLogSa(a.out()), moved);
  EXPECT_EQ(second->kivNboAttrLogSa(c.out()), stayed);
}

TEST(StateAdapter, ARootThatLeavesTheLogEndsItsMountOnBothSides) {
  Link other;
  // The ways for a root to leave: being taken off, moving to another log, and losing its last
  // reference. Each runs during and after the mount and from both sides, which makes 3 * 2 * 2 =
  // 12 rounds.
  const std::function<void(Config&, const Link&)> ways[] = {
      [](Config& root, const Link& link) { root.kivNboAttrLogSaDel(link.out()); },
      [&](Config& root, const Link& link) {
        root.kivNboAttrLogSa(link.out())->doRemountSelf(other.out());
      },
      [](Config& root, const Link&) { root.zeroReferencesIs(true); },
  };
  for (const auto& leave : ways) {
    for (const bool isComplete : {false, true}) {
      for (const bool onOwner : {false, true}) {
        Mirror log(configWith(20, 10'000), Access::readOnly, tightLimits);
        // A single step leaves the 200,000 bytes of the mount unfinished, while sent() lets it
        // complete.
        isComplete ? log.sent() : log.step();
        onOwner ? leave(*log.root, *log.owner) : leave(*log.copy(), *log.replica);
        // Changed while the root is off the log. Nothing may be sent for it now, and the mount at
        // the end of the round has to bring the replica's old copy up to date.
        log.root->sessionDel("s0");
        log.drain();
        EXPECT_EQ(log.mount->state(), Kiv::NboAttrLog::Mount::ended);
        // The members leave together with their root; s1 is asked because s0 has just been
        // deleted.
        EXPECT_FALSE(log.root->session("s1")->kivNboAttrLogSa(log.owner->out()));
        const auto isToldWhy = IsError(Error::endedMount, "taken off the log");
        log.expectErrors(log.replicaErrors, isToldWhy);
        // The replica is told in either case, the owner when the root was taken off on its own
        // side.
        if (onOwner) log.expectErrors(log.ownerErrors, isToldWhy);

        log.mount = log.replica->mount("root", log.copy());
        log.drain();
        log.expectConverged();
      }
    }
  }
}

TEST(StateAdapter, AWeakOneLeavesTheLogWithItsEntity) {
  Link link;
  auto session = Kiv::makePtr<Session>("s");
  const auto adapter = session->kivNboAttrLogSaIs(AdapterFlag::weak, 0, link.out(), nullptr);
  const auto member = session->srcIntfIs("Ethernet1", directionRx);
  // Asleep, the adapter no longer hears from the entity, yet it has to let go of entity and log
  // when the last reference goes. The member outlives its parent and must lose its adapter too.
  adapter->kivDoZombieReactors(true);
  session = nullptr;
  EXPECT_FALSE(adapter->kivNotifierEntity() || adapter->nboAttrLogOut());
  EXPECT_EQ(member->reactorCount(), 0U);
  // This one record is the announcement of the member; the departure itself writes nothing.
  EXPECT_EQ(decode(link.output()).size(), 1U);
}

TEST(StateAdapter, OneThatSleepsSendsNothingAndMissesNothing) {
  using Adapter = Session::KivNboAttrLogSa;
  const std::function<void(Adapter&, bool)> ways[] = {
      [](Adapter& it, bool sleeps) { it.kivDoZombieReactors(sleeps); },
      [](Adapter& it, bool sleeps) { it.hasNotificationActiveIs(!sleeps); },
      [](Adapter& it, bool sleeps) {
        if (sleeps) return it.kivDoZombieReactors(true);
        // Here it is woken by asking the entity for its adapter on the same log, and not by
        // undoing the call that put it to sleep.
        it.notifier()->kivNboAttrLogSaIs({}, 0, it.nboAttrLogOut(), nullptr);
      },
  };
  for (const auto& sleepIs : ways) {
    const auto session = Kiv::makePtr<Session>("s");
    // Present before the link is synced, so the replica has it. Its removal during the sleep has
    // to be discovered on waking, since nobody heard it.
    session->targetIntfIs("gone");
    Synced log(session, Access::writable);
    const auto adapter = adapterOn(*log.owner, log.root);
    sleepIs(*adapter, true);
    EXPECT_FALSE(adapter->hasNotificationActive());
    EXPECT_EQ(log.root->reactorCount(), 0U) << "it has left the reactors";
    EXPECT_FALSE(log.root->kivNboAttrLogSa(log.owner->out()));
    log.root->targetIntfDel("gone");
    log.root->truncateIs(true);
    log.root->destIntfIs("own");
    log.root->addIntf("own");
    // A write from the other side arrives while the owner's adapter sleeps. It must neither be
    // lost nor be undone when the owner catches up, which the last check of the round confirms.
    log.copy()->srcIntfIs("peer's", directionRx)->aclPriorityIs(1);
    log.sentBack();
    EXPECT_FALSE(log.owner->hasOutput());

    sleepIs(*adapter, false);
    log.expectConverged();
    EXPECT_EQ(log.root->srcIntf("peer's")->aclPriority(), 1);
  }
}

// Reviving hands the entity's changes to the adapter again; only hasNotificationActiveIs(true)
// switches its own bit back on.
TEST(StateAdapter, ARevivedOneHearsAndSendsButStaysInactive) {
  Synced log(Kiv::makePtr<Session>("s"), Access::writable);
  const auto adapter = adapterOn(*log.owner, log.root);
  adapter->kivDoZombieReactors(true);
  log.root->truncateIs(true);
  // Reviving also catches up on the truncate that was set during the sleep, and puts the adapter
  // back among the entity's reactors.
  adapter->kivDoZombieReactors(false);
  EXPECT_FALSE(adapter->kivMarkedForDeletion());
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_EQ(log.root->reactorCount(), 1U);
  EXPECT_EQ(log.root->kivNboAttrLogSa(log.owner->out()), adapter);
  log.root->destIntfIs("after");
  log.expectConverged();

  // The bit is off already, but the call still has an effect: it takes the revived adapter out of
  // the reactors again.
  adapter->hasNotificationActiveIs(false);
  EXPECT_EQ(log.root->reactorCount(), 0U) << "it can still be put to sleep";
  log.root->destIntfIs("asleep");
  EXPECT_FALSE(log.owner->hasOutput());
  adapter->hasNotificationActiveIs(true);
  EXPECT_TRUE(adapter->hasNotificationActive());
  log.root->truncateIs(false);
  log.expectConverged();
}

TEST(StateAdapter, OneThatSleepsHoldsUpItsMountButNotItsDeletedEntity) {
  Mirror log(configWith(1, 150'000), Access::readOnly, tightLimits);
  const auto session = log.root->session("s0");
  // The mount cannot complete while a member's adapter still owes its state. Deleting the member
  // removes the debt, and then the mount can converge.
  adapterOn(*log.owner, session)->kivDoZombieReactors(true);
  log.sent();
  EXPECT_FALSE(log.mount->isComplete());
  log.root->sessionDel("s0");
  // The one reference left is the local variable, so the sleeping adapter does not keep the
  // deleted session alive.
  EXPECT_EQ(session->references(), 1U);
  log.expectConverged();

  adapterOn(*log.owner, log.root)->kivDoZombieReactors(true);
  // The sleeping adapter cannot send this session, so closing the link reports the loss instead of
  // dropping the change silently.
  log.root->sessionIs("unsent");
  log.owner->close();
  log.expectErrors(log.ownerErrors, IsError(Error::brokenLink, "inactive adapter holds changes"));
}

TEST(StateAdapter, WhatThePublisherGrantedHoldsWhateverTheFlags) {
  Synced log(configWith(1));
  // Asking again with empty flags on both sides must not loosen the read-only grant of the mount.
  log.root->kivNboAttrLogSaIs({}, 0, log.owner->out(), nullptr);
  log.copy()->kivNboAttrLogSaIs({}, 0, log.replica->out(), nullptr);
  log.copy()->sessionDel("s0");
  log.drain();
  log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "read-only replica"));

  // One of them inherits the flags, and the other belongs to no mount.
  const auto later = log.root->sessionIs("later");
  const auto byHand = log.root->newSession("by hand");
  byHand->kivNboAttrLogSaIs({}, 0, log.owner->out(), nullptr);
  const std::string before = describe(*log.root);
  // The records are forged with mirrored ids, as the peer would address them: one delete by key
  // and two writes, to the member with inherited flags and to the one without a mount.
  for (const Record& record : {Record::variable(log.id().mirrored(), -258, P().text("s0")),
                               Record::fixed(log.id(later).mirrored(), 264, P().u8(1)),
                               Record::fixed(log.id(byHand).mirrored(), 264, P().u8(1))}) {
    log.owner->receive(record.bytes());
    log.expectErrors(log.ownerErrors, IsError(Error::refusedRecord, "readonly proxy"));
  }
  // Nor may a marker that the host passes on sweep anything.
  EXPECT_THROW(adapterOn(*log.owner, log.root)->handleAttrTransaction(258, Marker::end, 0),
               Kiv::InternalException);
  EXPECT_EQ(describe(*log.root), before);
}

TEST(StateAdapter, AStringThatWasArrivingGoesWithItsEntity) {
  Synced log(configWith(1));
  const Kiv::EntityId id = log.id(log.root->session("s0"));
  // Marked as first but not last, this piece leaves the replica waiting for the rest of the
  // string.
  log.forge({Record::variable(id, 261, P().piece("a", true, false))});
  log.root->sessionDel("s0");
  log.expectConverged();
  log.replica->endOfInput();  // It would be an error in the middle of a string.
}

TEST(StateAdapter, DoNotificationRunsTheHandlerOfAStoredAttribute) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto member = log.root->srcIntfIs("here", directionTx);
  log.sent();
  const auto adapter = log.root->kivNboAttrLogSa(log.owner->out());
  const Name here = "here", gone = "gone";
  // None of these numbers leads to a record. The direction of the member below does not either,
  // since a parameter travels with the creation.
  for (const int id : {262, 267, -264, 9999}) adapter->doNotification(id, &here);
  adapterOn(*log.owner, member)->doNotification(258, nullptr);
  EXPECT_THAT(log.sent(), IsEmpty());

  const Kiv::U32 lookups = log.root->lookupCounter(), memberLookups = member->lookupCounter();
  adapter->doNotification(264, nullptr);
  // The sign of the number does not decide what is sent; the lookup does. "here" still exists, so
  // -270 sends its element record, and "gone" does not, so 270 sends a delete.
  adapter->doNotification(-270, &here);
  adapter->doNotification(270, &gone);
  EXPECT_EQ(log.root->lookupCounter() - lookups, 3U);
  // The member is read once, for the element record. The root is read once for each of the three
  // calls.
  EXPECT_EQ(member->lookupCounter() - memberLookups, 1U);
  EXPECT_THAT(log.sent(),
              ElementsAre(Record::fixed(log.id(), 264, P().u8(0)),
                          Record::element(log.id(), 270, P().text("here").u32(2), log.id(member)),
                          Record::variable(log.id(), -270, P().text("gone"))));
}

TEST(StateAdapter, MembersThatWereMadeSilentlyArriveWholeHoweverTheyAreAnnounced) {
  using Adapter = Config::KivNboAttrLogSa;
  // The ways differ in scope: one member by key, one member by pointer, the whole collection, and
  // the entire entity.
  const std::function<void(Adapter&)> ways[] = {
      [](Adapter& it) { it.notifier()->sessionNotify("new"); },
      [](Adapter& it) { it.kivHandleSessionSerializeSing("new", it.notifier()->session("new")); },
      [](Adapter& it) { it.kivHandleSessionSerializeColl(); },
      [](Adapter& it) { it.kivInstantiateSerialize(); },
  };
  for (const auto& announce : ways) {
    for (const bool stalled : {false, true}) {
      Synced log(configWith(2), Access::readOnly, tightLimits);
      // Neither the session nor the interface inside it is announced, so the interface has to
      // arrive along with its parent.
      log.root->newSession("new")->newSrcIntf("Ethernet1", directionTx);
      if (stalled) log.stall();
      announce(*adapterOn(*log.owner, log.root));
      log.expectConverged();
    }
  }
}

TEST(StateAdapter, AMemberThatIsTakenOffTheLogIsSilentUntilItIsAnnouncedAgain) {
  Synced log(configWith(1));
  const auto adapter = adapterOn(*log.owner, log.root);
  const auto session = log.root->session("s0");
  EXPECT_FALSE(adapter->sessionNboAttrLogAdapterDel(nullptr));
  EXPECT_TRUE(adapter->sessionNboAttrLogAdapterDel(session));
  // Missed by the log, because the session's adapter is gone. Announcing the session again has to
  // bring this value along.
  session->sessionIdIs(7);
  EXPECT_THAT(log.sent(), IsEmpty());
  // Passing the parent's flags and mount makes the member part of that mount again, unlike an
  // adapter made by hand.
  adapter->sessionNboAttrLogAdapterIs(adapter->inheritedFlags(), session, 0, nullptr,
                                      adapter->mount());
  log.expectConverged();
}

// A member's adapter takes its parent's flags through one mask, on either side of the link, and a
// child that the host attaches through childAttrLogIs() takes all but notForAttachedChild.
TEST(StateAdapter, AMembersAdapterInheritsItsParentsFlagsThroughTheMask) {
  // The mask clears 0x3c30. Of the bits given below, that takes away 0x400, 0x800 and 0x1000; a
  // change to the mask fails here first and calls for new values in the test.
  static_assert(Kiv::StreamAdapter::inheritedFlagsMask() == Kiv::Kiv_BitSet(0xffffc3cf));
  const auto notificationBits = [](const auto& adapter) {
    return (adapter->flags() & Kiv::Kiv_BitSet::notificationBitMask()).word();
  };
  // Bits that keep no parent from announcing or applying a member; the mask withholds three.
  const Kiv::U32 given = 0x1 | 0x80 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x40000 | 0x80000000;
  const Kiv::U32 withheld = 0x400 | 0x800 | 0x1000;
  Synced log(configFactory("config"));
  const auto onOwner = adapterOn(*log.owner, log.root);
  const auto onReplica = adapterOn(*log.replica, log.copy());
  for (const auto& parent : {onOwner, onReplica}) {
    parent->notificationFlagsIs(parent->flags() | given);
  }

  const auto announced = log.root->sessionIs("announced");
  log.sent();
  EXPECT_EQ(notificationBits(adapterOn(*log.owner, announced)),
            notificationBits(onOwner) & ~withheld);
  EXPECT_EQ(notificationBits(adapterOn(*log.replica, log.copy()->session("announced"))),
            notificationBits(onReplica) & ~withheld);

  const auto attached = log.root->newSession("attached");
  Config::_fwkType()->childAttrLogIs(storedAttributes(*Config::_fwkType()).at(0), attached,
                                     log.owner->out());
  // Here 0x800 and 0x1000 stay set, and 0x400 alone is withheld.
  EXPECT_EQ(notificationBits(adapterOn(*log.owner, attached)),
            notificationBits(onOwner) & ~Kiv::U32{0x400});
  log.expectConverged();
}

TEST(StateAdapter, AMountSurvivesAnAnnouncementOrALostResumePointAtAnyStep) {
  const auto status = hwStatusFactory("status");
  const auto config = configWith(30, 5'000);
  // Each value is filled with the letter of its key, so pieces that end up under the wrong key
  // show as a difference.
  for (const char* key : {"a", "b", "c"}) status->mirrorDeviceNameIs(key, longText(70'000, *key));
  const auto interrupt = [](auto root, int steps, bool forget) {
    Mirror log(root, Access::readOnly, tightLimits);
    while (steps-- > 0) log.step();
    const auto adapter = adapterOn(*log.owner, root);
    // Either the adapter loses the place where it would resume, or it is told to send everything
    // again. From any step, 0 included, the mount must still bring the replica to the same state.
    forget ? adapter->freeResyncState(adapter->flowOut()) : adapter->kivInstantiateSerialize();
    log.expectConverged();
  };
  for (int steps = 0; steps < 8; ++steps) {
    for (const bool forget : {false, true}) {
      // The same two entities serve all rounds. Each Mirror ends with its call, so the next round
      // starts from a fresh mount.
      interrupt(status, steps, forget);
      interrupt(config, steps, forget);
    }
  }
}

}  // namespace
