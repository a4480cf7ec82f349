// The mount protocol, framing, and how errors reach the host.

#include <kiv/entity/Dir.h>
#include <support/Mirror.h>
#include <tapagg/TapAgg.h>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::NboAttrLog::Mount;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using P = Payload;

// Joins two ends of a link in one process: the owner publishes an entity tree, the replica mounts
// it by name, and the tests carry the bytes between them. Mirror sets up both ends and asks for
// the mount, Synced starts from a finished one, and drain, transfer, step and receive decide how
// much each side has heard. Complaints gather in one list per side, checked beside the mount's
// state and the replica's content. Many trees start here, with a session to keep and one to
// delete, whose 40,000-character texts exceed the 32768-byte records of tightLimits.
Config::Ptr smallConfig() {
  const auto config = configFactory("config");
  for (const char* name : {"kept", "gone"}) {
    config->sessionIs(name)->srcIntfIs("Ethernet1", directionRx);
    config->session(name)->destIntfIs(longText(40'000));
  }
  return config;
}

TEST(Link, RefusesLimitsThatLeaveNoRoomAndNamesThatAreTaken) {
  EXPECT_THROW(Link("peer", {.bufferSize = 49151}), Kiv::RangeException);
  EXPECT_THROW(Link("peer", {.maxRecordSize = 32767}), Kiv::RangeException);
  Link link;
  // The refused null must not take the name, since the next line publishes a real entity as "a".
  // After that even a different entity is refused.
  EXPECT_THROW(link.publish("a", nullptr), Kiv::RangeException);
  link.publish("a", configFactory("config"));
  EXPECT_THROW(link.publish("a", configFactory("other")), Kiv::NameInUseException);
  link.close();
  EXPECT_THROW(link.mount("a"), Kiv::InternalException);
}

TEST(Link, AMountIsCompleteWithItsLastByteAndNotBefore) {
  Mirror log(smallConfig(), Access::writable, tightLimits);
  EXPECT_EQ(log.mount->state(), Mount::requested);
  // One byte moves per turn and the mount is checked before each, so the last check comes with a
  // single byte outstanding.
  while (log.owner->hasOutput()) {
    ASSERT_FALSE(log.mount->isComplete());
    transfer(*log.owner, *log.replica, 1);
  }
  EXPECT_EQ(log.mount->access(), Access::writable);
  log.expectConverged();
}

TEST(Link, APeerReachesOnlyWhatIsPublishedAndEachEntityOnce) {
  Synced log(smallConfig());
  log.owner->publish("member", log.root->session("kept"));
  // Only "root" and "member" are published, so an entity's own name or a path below a publication
  // finds nothing. The other two are refused because the first mount already carries their
  // entities.
  for (const auto& [name, reason] : {std::pair("config", "nothing is published"),
                                     std::pair("root/session/kept", "nothing is published"),
                                     std::pair("root", "on the connection already"),
                                     std::pair("member", "on the connection already")}) {
    const auto mount = log.replica->mount(name);
    log.drain();
    EXPECT_EQ(mount->state(), Mount::refused);
    EXPECT_THAT(mount->reason().view(), HasSubstr(reason));
    log.expectErrors(log.ownerErrors, IsError(Error::refusedMount, name));
    log.expectErrors(log.replicaErrors, IsError(Error::refusedMount, reason));
  }
}

// Access is the mount's: a publication that the peer mounts decides, whatever else holds it.
TEST(Link, APublicationInsideAWritableOneIsWritableThroughIt) {
  // The same session is reached as a member of the writable "config" or as the root of "kept".
  // Both publications exist in both runs; only the mounted name differs.
  for (const bool throughConfig : {true, false}) {
    const auto config = smallConfig();
    LinkPair pair;
    pair.owner->publish("config", config, Access::writable);
    pair.owner->publish("kept", config->session("kept"));
    const auto mount = pair.replica->mount(throughConfig ? "config" : "kept");
    pair.drain();
    ASSERT_TRUE(mount->isComplete());
    const auto copy =
        throughConfig ? mount->root<Config>()->session("kept") : mount->root<Session>();
    copy->sessionIdIs(5);
    pair.drain();
    // Through "config" the 5 arrives at the owner. Through "kept" the owner's session keeps
    // sessionInvalid and the writing side hears one refusedWrite.
    EXPECT_EQ(config->session("kept")->sessionId(), throughConfig ? 5 : Session::sessionInvalid);
    if (throughConfig) {
      EXPECT_THAT(pair.replicaErrors, IsEmpty());
    } else {
      EXPECT_THAT(pair.replicaErrors, ElementsAre(IsError(Error::refusedWrite, "read-only")));
    }
  }
}

TEST(Link, ATreeIsRefusedWhileAPartOfItIsMounted) {
  const auto config = smallConfig();
  const auto source = config->session("gone")->srcIntf("Ethernet1");
  Synced log(source);
  log.owner->publish("config", config);
  const auto refused = log.replica->mount("config");
  log.drain();
  log.expectErrors(log.ownerErrors, IsError(Error::refusedMount, "on the connection already"));
  log.expectErrors(log.replicaErrors, IsError(Error::refusedMount, "on the connection already"));

  // The source leaves its tree with the session, and its mount ends.
  config->sessionDel("gone");
  // Nothing is transferred between the removal and this request, so the end of the first mount and
  // the start of the second meet in one drain.
  const auto accepted = log.replica->mount("config");
  log.drain();
  EXPECT_TRUE(accepted->isComplete());
  EXPECT_EQ(log.mount->state(), Mount::ended);
  log.expectErrors(log.ownerErrors, IsError(Error::endedMount, "the root has left its tree"));
  log.expectErrors(log.replicaErrors, IsError(Error::endedMount, "the root has left its tree"));
}

TEST(Link, AReplicaThatIsNotTheRootIsRefusedAndLeftAlone) {
  const auto sizes = truncationInfoFactory("sizes", 64);
  // The owner has an entry that no candidate below has, so filling a replica before refusing it
  // would show in its description.
  sizes->optionsIs(128, true);
  LinkPair pair;
  pair.owner->publish("sizes", sizes);
  // Each candidate differs from the owner's root in one thing that the factory was given: the
  // type, the name, or the default value, 65 against 64.
  const std::pair<Ptr<Kiv::Entity>, const char*> cases[] = {
      {configFactory("sizes"), "the replica a Mirroring::Config"},
      {truncationInfoFactory("other", 64), "name"},
      {truncationInfoFactory("sizes", 65), "defaultVal"},
  };
  for (const auto& [replica, reason] : cases) {
    const std::string before = describe(*replica);
    const auto mount = pair.replica->mount("sizes", replica);
    pair.drain();
    EXPECT_EQ(mount->state(), Mount::refused);
    EXPECT_THAT(std::exchange(pair.replicaErrors, {}),
                ElementsAre(IsError(Error::refusedMount, reason)));
    EXPECT_EQ(describe(*replica), before);
    EXPECT_EQ(replica->reactorCount() + sizes->reactorCount(), 0U);
  }
}

TEST(Link, ARootThatCannotBeBuiltRefusesTheMount) {
  const auto id = Kiv::EntityId::local(1);
  const struct {
    const char* type;
    Payload arguments;
    Kiv::EntityId id;
    const char* reason;
  } cases[] = {{"No::Such", P().text("a"), id, "unknown type 'No::Such'"},
               {"Mirroring::Direction", P().text("a"), id, "attribute log"},
               {"Mirroring::SrcIntf", P().text("a").u32(3), id, ": Direction"},
               {"Mirroring::Config", P().text("a"), id.mirrored(), "not free"}};
  // The owner's half is written by hand: record 129 answers the request, and record 136 says what
  // to build, with the type in section 1, the arguments in section 3 and the id in section 4. Each
  // case spoils one of these, such as a 3 where a Direction is expected.
  for (const auto& [type, arguments, rootId, reason] : cases) {
    LinkPair pair;
    const auto mount = pair.replica->mount("root");
    pair.replica->receive(encode(
        {Record::control(129, P().u32(1).u8(0)),
         Record::control(
             136,
             P().section(1, P().text(type)).section(3, arguments).section(4, P().id(rootId)))}));
    EXPECT_EQ(mount->state(), Mount::refused);
    EXPECT_THAT(pair.replicaErrors, ElementsAre(IsErrorEndingWith(Error::refusedMount, reason)));
    // The replica finds the fault itself, after the owner's answer, so it has to tell the owner:
    // its request, record 128, is followed by record 131 with the same mount number.
    EXPECT_THAT(decode(pair.replica->output()),
                ElementsAre(Record::control(128, P().u32(1).text("root")),
                            Record::control(131, P().u32(1))));
  }
}

TEST(Link, AnswersThatNothingAwaitsAreRefused) {
  Synced log(smallConfig());
  // Mount 1 is complete, so answers about it come too late, and mount 2 was never asked for. Each
  // record goes alone and must cost only itself, not the link or the mount.
  for (const Record& record :
       {Record::control(129, P().u32(1).u8(1)), Record::control(130, P().u32(1).text("no")),
        Record::control(132, P().u32(1)), Record::control(134, P().u32(2).text("no")),
        Record::control(136, P()), Record::control(7, P().u32(1))}) {
    log.forge({record});
    log.expectErrors(log.replicaErrors, IsError(Error::refusedRecord, ""));
  }
  EXPECT_EQ(log.mount->access(), Access::readOnly);
  log.expectConverged();
}

TEST(Link, RootsShareALinkInBothDirectionsAndMayReferToEachOther) {
  const auto groups = TapAgg::pmapGroupConfigFactory("groups");
  const auto nameless = Kiv::makePtr<TapAgg::TapAggInternalGroupToIdMap>();
  // The groups refer to this map but do not own it, so mounting them does not bring it along.
  groups->tapAggInternalGroupToIdMapIs("g", nameless);
  Mirror log(groups);
  const auto status = statusFactory("status");
  status->sessionStatusIs("s");
  log.replica->publish("root", status);
  const auto statusMount = log.owner->mount("root");
  log.drain();
  EXPECT_EQ(describe(*statusMount->root()), describe(*status));
  EXPECT_EQ(log.mount->state(), Mount::syncing) << "its referent is not mounted";

  log.owner->publish("map", nameless);
  const auto mapMount = log.replica->mount("map");
  log.drain();
  log.expectConverged();
  // Addresses are compared: the reference must resolve to the very entity that the second mount
  // built, not to an equal copy.
  EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap("g").get(), mapMount->root().get());
}

TEST(Link, OnePeersWriteReachesTheOthersAndOnwardWhileASlowOneWaits) {
  const auto config = smallConfig();
  Synced writer(config, Access::writable);
  Synced slow(config, Access::readOnly, tightLimits);
  Synced onward(slow.copy());
  slow.stall();

  writer.copy()->sessionIs("new")->srcIntfIs("Ethernet2", directionTx)->srcAclIs(longText(70'000));
  writer.copy()->sessionDel("gone");
  writer.copy()->session("kept")->srcIntfIs("Ethernet1", directionTx);
  // This hands the peer's writes to the owner, who must then have nothing to send to that peer:
  // its own writes do not come back.
  writer.sentBack();
  EXPECT_THAT(writer.sent(), IsEmpty());
  EXPECT_TRUE(config->session("new"));
  // The order counts: onward mirrors slow's copy, so slow has to converge before onward is
  // compared.
  for (Mirror<Config>* log : {&writer, &slow, &onward}) log->expectConverged();
}

TEST(Link, AnUnmountedReplicaStaysAsItIsAndCanBeMountedAgainAtOnce) {
  Synced log(smallConfig());
  const auto copy = log.copy();
  log.root->sessionDel("gone");  // On its way when the unmount is sent.
  log.replica->unmount(log.mount);
  log.drain();
  EXPECT_EQ(log.mount->state(), Mount::ended);
  // The deletion was still under way when the replica stopped its mount, so the member stays in
  // the copy.
  EXPECT_TRUE(copy->session("gone"));
  for (const auto& config : {log.root, copy}) {
    EXPECT_EQ(config->session("kept")->srcIntf("Ethernet1")->reactorCount(), 0U);
  }

  // A mount withdrawn before anything was transferred must free the replica at once, or the next
  // line would be refused. Converging then also removes the "gone" that the first mount left
  // behind.
  log.replica->unmount(log.replica->mount("root", copy));
  log.mount = log.replica->mount("root", copy);
  log.drain();
  log.expectConverged();
}

// Only a mount that has not ended can be stopped, and only by the link that asked for it.
TEST(Link, AnotherLinksMountIsRefusedAndLeftAsItIs) {
  Synced here(smallConfig());
  Synced there(smallConfig());
  const Ptr<Mount> requested = there.replica->mount("other");
  for (const auto& mount : {there.mount, requested}) {
    EXPECT_THAT([&] { here.replica->unmount(mount); },
                testing::ThrowsMessage<Kiv::RangeException>(
                    testing::EndsWith("is not a mount of this link")));
  }
  EXPECT_TRUE(there.mount->isComplete() && here.mount->isComplete());
  there.replica->unmount(there.mount);
  // The same call threw while the mount was alive. Now that its own link has ended it, the call is
  // no error.
  here.replica->unmount(there.mount);
  there.drain();
  there.expectErrors(there.ownerErrors, IsError(Error::refusedMount, "other"));
  there.expectErrors(there.replicaErrors, IsError(Error::refusedMount, "other"));
  here.expectConverged();
}

// The mount request holds the number and the name in one record.
TEST(Link, ANameMustFitAMountRequest) {
  LinkPair pair(tightLimits);
  // The record limit is 32768 and the request needs 8 bytes besides the name, so 32760 is the
  // longest that fits. The loop tries 32761 and 65520.
  const std::string longest(tightLimits.maxRecordSize - 8, 'n');
  for (const auto& name : {longest + "n", longest + longest}) {
    EXPECT_THAT([&] { pair.owner->publish(name, configFactory("config")); },
                testing::ThrowsMessage<Kiv::RangeException>(HasSubstr("32760 bytes")));
    EXPECT_THROW(pair.replica->mount(name), Kiv::RangeException);
  }
  EXPECT_FALSE(pair.replica->hasOutput());
  pair.owner->publish(longest, configFactory("config"));
  const auto mount = pair.replica->mount(longest);
  pair.drain();
  EXPECT_TRUE(mount->isComplete());
  EXPECT_THAT(pair.ownerErrors, IsEmpty());
  EXPECT_THAT(pair.replicaErrors, IsEmpty());
}

TEST(Link, AfterAReconnectionOnlyWhatChangedIsHeard) {
  for (const Access access : {Access::readOnly, Access::writable}) {
    const auto config = smallConfig();
    // The temporary Synced ends its link with this statement and the filled copy outlives it. The
    // listeners join afterwards, so they miss the first filling.
    const auto copy = Synced(config, access).copy();
    const auto kept = copy->session("kept");
    const auto child = copy->defaultSessionConfig();
    const auto configReactor = listener<ConfigHearing>(copy);
    const auto sessionReactor = listener<SessionHearing>(kept);
    config->sessionDel("gone");
    config->sessionIs("new");
    config->session("kept")->srcIntfIs("Ethernet1", directionTx);

    // The first attempt is cut between the begin and the end marker.
    Mirror(config, access, tightLimits, copy).step();
    Mirror log(config, access, tightLimits, copy);
    log.expectConverged();
    // Each change is heard once over both attempts. "new" comes before "gone" although the owner
    // deleted first: a member is added when it arrives, but is known to be missing only when
    // everything has come.
    EXPECT_THAT(configReactor->heard, ElementsAre("new", "gone"));
    EXPECT_THAT(sessionReactor->heard, IsEmpty());
    // The old objects are updated in place, so pointers that the host holds stay good across a
    // reconnection.
    EXPECT_EQ(copy->session("kept"), kept);
    EXPECT_EQ(copy->defaultSessionConfig(), child);
  }
}

TEST(Link, ARemountedAdapterTakesItsMembersOffTheOldLog) {
  Synced log(smallConfig());
  Link other;
  // The root's adapter moves to the log of another link, and those below it have to follow.
  // Otherwise the writes to a source and to the default session would still go out on the old
  // link, whose remaining output is one record 134 about mount 1.
  adapterOn(*log.owner, log.root)->doRemountSelf(other.out());
  EXPECT_TRUE(adapterOn(other, log.root));
  log.root->session("kept")->srcIntf("Ethernet1")->aclPriorityIs(1);
  log.root->defaultSessionConfig()->truncationSizeIs(99);
  EXPECT_THAT(log.sent(), ElementsAre(Record::control(
                              134, P().u32(1).text("the root was taken off the log").u8(false))));
  log.ownerErrors.clear();
  log.replicaErrors.clear();
}

TEST(Link, AReplicaHasOneFeedAtATime) {
  Synced first(smallConfig(), Access::writable);
  // It has the same name as the mirrored root, so its refusal as a replica below cannot come from
  // the name.
  const auto outer = configFactory("config");
  Mirror part(first.root->session("kept"), Access::readOnly, {}, outer->sessionIs("kept"));
  part.expectConverged();
  // The replica is fed itself, lies inside a tree that is fed, or contains a part that is fed. One
  // feed excludes all three, or two mounts would write the same entities.
  const std::pair<Ptr<Kiv::Entity>, Ptr<Kiv::Entity>> cases[] = {
      {first.root, first.copy()},
      {first.root->session("kept"), first.copy()->session("kept")},
      {first.root, outer}};
  for (const auto& [root, replica] : cases) {
    Mirror second(root, Access::writable, {}, replica);
    second.drain();
    EXPECT_EQ(second.mount->state(), Mount::refused);
    second.expectErrors(second.replicaErrors, IsError(Error::refusedMount, "another mount feeds"));
  }
  first.replica->unmount(first.mount);
  Mirror(first.root, Access::writable, {}, first.copy()).expectConverged();
}

TEST(Link, ACompleteReplicaInADirectoryIsNotedThere) {
  const auto dir = Kiv::makePtr<Kiv::Dir>("dir");
  const auto copy =
      Kiv::dynamicCast<Config>(Ptr<Kiv::Entity>(dir->newEntity("Mirroring::Config", "config")));
  Mirror log(smallConfig(), Access::readOnly, tightLimits, copy);
  // One step under tight limits does not finish this tree, so the entry still reads local until
  // the rest has arrived.
  log.step();
  EXPECT_EQ(dir->entry("config")->state, Kiv::Dir::Entry::local);
  log.sent();
  EXPECT_EQ(dir->entry("config")->state, Kiv::Dir::Entry::replicated);
}

TEST(Link, AHeaderThatNoWriterMakesEndsTheLink) {
  // The offsets of the variable flag, the fixed length, the element mark and the reserved byte.
  for (const int offset : {16, 17, 18, 19}) {
    Synced log(Kiv::makePtr<Session>("s"));
    // Read on its own, this record would set truncate. It follows the bad one in the same call, so
    // the unset flag below shows that reading stopped at the broken header and did not resume
    // behind it.
    const std::string good = Record::fixed(log.id(), 264, P().u8(1)).bytes();
    std::string bad = good;
    bad[offset] = 2;
    log.replica->receive(bad + good);
    log.expectErrors(log.replicaErrors, IsError(Error::brokenLink, "framing"));
    EXPECT_FALSE(log.replica->isOpen() || log.copy()->truncate());
    EXPECT_EQ(log.mount->state(), Mount::ended);
  }
}

TEST(Link, ARecordOverTheLimitIsSkippedHoweverItIsSplit) {
  // The three records take about 65,600 bytes. Pieces of 7 cut through the 20-byte headers, pieces
  // of 20 match a header's length, and 100,000 delivers everything in one call.
  for (const size_t split : {7, 20, 100'000}) {
    Synced log(Kiv::makePtr<Session>("s"), Access::readOnly, tightLimits);
    const std::string padding(tightLimits.maxRecordSize - 4, 'x');
    // The number takes 4 bytes and the padding 32764, so the first payload is exactly 32768 and is
    // accepted. The second is one byte longer and is skipped, which leaves sessionId at 1; the
    // third is read as usual.
    const std::string bytes =
        encode({Record::variable(log.id(), 268, P().u32(1).raw(padding)),
                Record::variable(log.id(), 268, P().u32(2).raw(padding + "x")),
                Record::fixed(log.id(), 264, P().u8(1))});
    for (size_t at = 0; at < bytes.size(); at += split)
      log.replica->receive(bytes.substr(at, split));
    log.expectErrors(log.replicaErrors, IsError(Error::refusedRecord, "32769 bytes"));
    EXPECT_EQ(log.copy()->sessionId(), 1);
    EXPECT_TRUE(log.copy()->truncate());
  }
}

TEST(Link, APeerThatAsksAndNeverReadsIsCutOff) {
  LinkPair pair(tightLimits);
  const std::string request = Record::control(131, P().u32(1)).bytes();
  // Nothing takes the owner's output away, so the link has to close rather than let answers pile
  // up. The count only ends the loop if it never does.
  for (int i = 0; i < 100'000 && pair.owner->isOpen(); ++i) pair.owner->receive(request);
  EXPECT_THAT(pair.ownerErrors, ElementsAre(IsError(Error::brokenLink, "does not read")));
}

// A mount that ends with the link, complete or not, says why: as the error does, if there is one.
TEST(Link, ThePeersEndIsAnErrorOnlyIfSomethingWasUnderWay) {
  Ptr<Mount> unanswered;
  // Apart from the first, each case leaves one thing unfinished: part of a header, a string still
  // in pieces, a mount without an answer, a write not yet sent.
  const std::pair<std::function<void(Mirror<Session>&)>, const char*> cases[] = {
      {[](auto&) {}, nullptr},
      {[](auto& log) { log.replica->receive("half"); }, "a record"},
      {[](auto& log) { log.forge({Record::variable(log.id(), 261, P().piece("a", true, false))}); },
       "a string"},
      {[&](auto& log) { unanswered = log.replica->mount("other"); }, "mounting 'other'"},
      {[](auto& log) { log.copy()->truncateIs(true); }, "before all changes were sent"},
  };
  for (const auto& [begin, text] : cases) {
    Synced log(Kiv::makePtr<Session>("s"), Access::writable);
    begin(log);
    log.replica->endOfInput();
    Kiv::String8 reason = "the peer has gone";
    if (text) {
      ASSERT_EQ(log.replicaErrors.size(), 1U);
      reason = log.replicaErrors.front().text;
      log.expectErrors(log.replicaErrors, IsError(Error::brokenLink, text));
    }
    for (const auto& mount : {log.mount, std::exchange(unanswered, {})}) {
      if (!mount) continue;
      EXPECT_EQ(mount->state(), Mount::ended);
      EXPECT_EQ(mount->reason(), reason);
    }
    EXPECT_FALSE(log.replica->isOpen() || log.replica->hasOutput());
    EXPECT_EQ(log.copy()->reactorCount(), 0U);
  }
}

// The handler hears what waits for it, however the host ends the link. A mount says why it ended,
// unless the host asked for it: a link that is dropped was not asked whether anything was owed.
TEST(Link, AnEndThatTheHostCausesReachesTheHandlerAndTheMounts) {
  const std::pair<std::function<void(Mirror<Config>&)>, const char*> ends[] = {
      {[](auto& log) {
         log.replica->unmount(log.mount);
         log.drain();
       },
       ""},
      {[](auto& log) { log.replica->close(); }, ""},
      {[](auto& log) { log.replica = nullptr; }, "the link was dropped"},
  };
  for (const auto& [end, reason] : ends) {
    Synced log(smallConfig());
    // Writing to a read-only replica causes the complaint. Nothing is transferred before the end
    // begins, so each way of ending must still deliver it.
    log.copy()->sessionDel("gone");
    end(log);
    log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "read-only replica"));
    EXPECT_EQ(log.mount->state(), Mount::ended);
    EXPECT_EQ(log.mount->reason(), reason);
  }
}

TEST(Link, ComplaintsThatTheHostDoesNotCollectAreCountedNotStored) {
  Synced log(Kiv::makePtr<Session>("s"));
  for (int id = 0; id < 1500; ++id) log.copy()->sessionIdIs(id);
  log.sentBack();
  const auto errors = std::exchange(log.replicaErrors, {});
  // 1000 complaints are kept, and one more entry counts the others: 1500 - 1000 = 500.
  ASSERT_EQ(errors.size(), 1001U);
  EXPECT_THAT(errors.back(), IsError(Error::refusedWrite, "500 more"));
}

// A mounted root moves straight to another parent, and its old one goes while mounts lie below
// and above it: what the links share forgets the old one, and the mounts end as usual. The address
// sanitizer sees any use of what went.
TEST(Link, AMountsFormerAncestorMayGoWhileTheMountLives) {
  const auto grand = configFactory("grand");
  auto parent = Kiv::makePtr<Kiv::Dir>("parent");
  parent->parentIs(grand);
  const auto config = configFactory("config");
  config->parentIs(parent);
  LinkPair below;
  LinkPair above;
  below.owner->publish("config", config, Access::writable);
  above.owner->publish("grand", grand, Access::writable);
  const auto mountBelow = below.replica->mount("config");
  below.drain();
  const auto mountAbove = above.replica->mount("grand");
  above.drain();
  ASSERT_TRUE(mountBelow->isComplete());
  ASSERT_TRUE(mountAbove->isComplete());

  // The move comes before the old directory is released, and the new session after it. The change
  // must therefore find its way to both links' logs without the former parent.
  config->parentIs(Kiv::makePtr<Kiv::Dir>("other"));
  parent = nullptr;
  config->sessionIs("s1");
  below.drain();
  below.replica->unmount(mountBelow);
  above.replica->unmount(mountAbove);
  below.drain();
  above.drain();
  EXPECT_EQ(mountBelow->state(), Mount::ended);
  EXPECT_EQ(mountAbove->state(), Mount::ended);
  for (const LinkPair* pair : {&below, &above}) {
    EXPECT_THAT(pair->ownerErrors, IsEmpty());
    EXPECT_THAT(pair->replicaErrors, IsEmpty());
  }
}

// What holds an entity is the one relation that its mounts follow. A parent that holds it, a
// collection or a directory, alone lets it go: naming another one is refused, and changes
// nothing. A parent that was only named holds nothing of the tree, so naming it and then none is
// no departure, and leaves a mount of the entity as it is.
TEST(Link, OnlyWhatHoldsAnEntityMovesItInATree) {
  const auto config = configFactory("config");
  const auto lab = Kiv::makePtr<Kiv::Dir>("lab");
  const Ptr<Kiv::Entity> held[] = {config->sessionIs("s0"),
                                   lab->newEntity("Mirroring::Config", "inLab")};
  for (const Ptr<Kiv::Entity>& entity : held) {
    const Ptr<Kiv::Entity> before = entity->parent();
    EXPECT_THAT([&] { entity->parentIs(Kiv::makePtr<Kiv::Dir>("other")); },
                testing::ThrowsMessage<Kiv::RangeException>(HasSubstr("is held by its parent")));
    EXPECT_EQ(entity->parent(), before);
  }

  LinkPair fed;
  fed.owner->publish("config", config);
  const auto replica = fed.replica->mount("config");
  fed.drain();
  const auto alone = configFactory("alone");
  LinkPair reader;
  reader.owner->publish("alone", alone);
  const auto mount = reader.replica->mount("alone");
  reader.drain();
  // The parent named here is itself the root of a live mount, fed by another link, and it is taken
  // back before anything is transferred.
  alone->parentIs(replica->rootEntity());
  alone->parentIs(nullptr);
  reader.drain();
  EXPECT_TRUE(mount->isComplete());
  reader.replica->unmount(mount);
  // The brief parent must not stand in the way when the same replica is mounted a second time.
  const auto again = reader.replica->mount("alone", mount->rootEntity());
  reader.drain();
  EXPECT_TRUE(again->isComplete()) << again->reason();
  EXPECT_THAT(reader.ownerErrors, IsEmpty());
  EXPECT_THAT(reader.replicaErrors, IsEmpty());
}

}  // namespace
