// A replica that is published onward: what its peers write reaches the owner, or someone is told.

#include <kiv/entity/Dir.h>
#include <support/Mirror.h>
#include <support/Records.h>
#include <tapagg/TapAgg.h>
#include <tapagg/TapAggPmapCopyAttrLog.h>

#include <array>
#include <functional>
#include <optional>
#include <tuple>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::NboAttrLog::Mount;
using testing::HasSubstr;
using testing::IsEmpty;

std::vector<Kiv::String8> keysOf(const HwStatus& hw) {
  std::vector<Kiv::String8> keys;
  for (const auto& entry : hw.mirrorDeviceName()) keys.push_back(entry.first);
  return keys;
}

using Change = std::function<void(HwStatus&)>;

/// Changes of each kind that a host can make. Some touch every key, so that one of them meets the
/// part of the first state that is on its way.
const std::vector<std::pair<std::string, Change>>& changes() {
  static const std::vector<std::pair<std::string, Change>> all{
      {"a new key", [](HwStatus& hw) { hw.mirrorDeviceNameIs("new", "device"); }},
      {"new values",
       [](HwStatus& hw) {
         for (const auto& key : keysOf(hw)) hw.mirrorDeviceNameIs(key, "other");
       }},
      {"deletions",
       [](HwStatus& hw) {
         for (const auto& key : keysOf(hw)) hw.mirrorDeviceNameDel(key);
       }},
      {"a scalar", [](HwStatus& hw) { hw.maxSupportedSessionsIs(99); }},
      {"a single child", [](HwStatus& hw) { hw.truncationSizesSupportedIs("t", 128); }},
  };
  return all;
}

/// An owner C, whose root B mounts and publishes onward to A. All three hold a `HwStatus`.
struct Chain {
  explicit Chain(Access upstreamAccess = Access::writable,
                 const Limits& upstreamLimits = tightLimits)
      : owner(planted()),
        relay(hwStatusFactory("hw")),
        upstream(std::in_place, upstreamLimits),
        upstreamAccess_(upstreamAccess),
        upstreamLimits_(upstreamLimits) {
    upstream->owner->publish("hw", owner, upstreamAccess);
  }
  /// What C starts with: a first state of several buffers.
  static HwStatus::Ptr planted() {
    const auto hw = hwStatusFactory("hw");
    for (int i = 0; i < 40; ++i) hw->mirrorDeviceNameIs("key" + std::to_string(i), longText(3000));
    hw->maxSupportedSessionsIs(4);
    return hw;
  }

  /// B mounts C's root, and has sent its request.
  void mountUpstream() {
    upstreamMount = upstream->replica->mount("hw", relay);
    transfer(*upstream->replica, *upstream->owner);
  }
  void publishOnward() { downstream.owner->publish("hw", relay, Access::writable); }
  void mountDownstream() {
    downstreamMount = downstream.replica->mount("hw", far);
    downstream.drain();
    if (!far) far = downstreamMount->root<HwStatus>();
  }
  /// After its mount has ended, which both of its hosts must have heard. B may also have refused
  /// what A wrote meanwhile.
  void remountDownstream() {
    for (auto* errors : {&downstream.ownerErrors, &downstream.replicaErrors}) {
      EXPECT_THAT(*errors, testing::Contains(IsError(Error::endedMount, "")));
      EXPECT_THAT(*errors, testing::Each(testing::AnyOf(
                               IsError(Error::endedMount, ""),
                               IsError(Error::refusedRecord, "no entity has the id"))));
      errors->clear();
    }
    mountDownstream();
  }
  /// B loses its link to C, and mounts the same replica on a new one.
  void reconnectUpstream() {
    upstream->replica->close();
    upstream.emplace(upstreamLimits_);
    upstream->owner->publish("hw", owner, upstreamAccess_);
    mountUpstream();
  }

  /// Delivers that many bytes of C's to B, or all that C has to say.
  void deliverUpstream(size_t count) {
    while (count > 0 && upstream->owner->hasOutput()) {
      count -= transfer(*upstream->owner, *upstream->replica, count).size();
    }
  }
  /// Moves bytes on both hops until all are quiet.
  void drain(size_t step = std::string::npos) {
    while (upstream->owner->hasOutput() || upstream->replica->hasOutput() ||
           downstream.owner->hasOutput() || downstream.replica->hasOutput()) {
      upstream->drain(step);
      downstream.drain(step);
    }
  }

  /// True if all three hold `expected`.
  bool allHold(const std::string& expected) const {
    return describe(*owner) == expected && describe(*relay) == expected &&
           describe(*far) == expected;
  }
  size_t errorCount() const {
    size_t count = 0;
    for (const auto* errors : {&upstream->ownerErrors, &upstream->replicaErrors,
                               &downstream.ownerErrors, &downstream.replicaErrors}) {
      for (const Error& error : *errors) ADD_FAILURE() << error.text;
      count += errors->size();
    }
    return count;
  }

  HwStatus::Ptr owner;
  HwStatus::Ptr relay;
  HwStatus::Ptr far;
  std::optional<LinkPair> upstream;
  LinkPair downstream{tightLimits};
  Ptr<Mount> upstreamMount;
  Ptr<Mount> downstreamMount;

 private:
  Access upstreamAccess_;
  Limits upstreamLimits_;
};

/// A chain whose mounts are complete.
struct SyncedChain : Chain {
  explicit SyncedChain(Access upstreamAccess = Access::writable,
                       const Limits& upstreamLimits = tightLimits)
      : Chain(upstreamAccess, upstreamLimits) {
    mountUpstream();
    publishOnward();
    drain();
    mountDownstream();
    drain();
  }
};

// A makes one change as soon as its mount is complete, at each point of C's first state to B. If
// that mount ends first, A's host is told, and mounts again.
TEST(Relay, AWriteMadeOnACompleteMountReachesEveryReplicaWhileTheRelaySyncs) {
  for (const auto& [kind, change] : changes()) {
    const auto changed = Chain::planted();
    change(*changed);
    const std::string expected = describe(*changed);
    for (const bool reconnect : {false, true}) {
      for (size_t offset = 0; offset < 130'000; offset += 2'500) {
        SCOPED_TRACE(kind + (reconnect ? " after a reconnection" : "") + " at byte " +
                     std::to_string(offset));
        Chain chain;
        chain.mountUpstream();
        chain.publishOnward();
        chain.mountDownstream();
        if (reconnect) {
          chain.drain();
          chain.reconnectUpstream();
        }
        chain.deliverUpstream(offset);
        chain.downstream.drain();
        for (int step = 0; !chain.downstreamMount->isComplete(); ++step) {
          ASSERT_LT(step, 100);
          if (chain.downstreamMount->state() == Mount::ended) chain.remountDownstream();
          chain.upstream->drain(1'500);
          chain.downstream.drain();
        }
        change(*chain.far);
        chain.drain(700);
        if (chain.downstreamMount->state() == Mount::ended) {
          chain.remountDownstream();  // B's mount had not begun, and what A wrote is swept.
          chain.drain();
          change(*chain.far);
          chain.drain(700);
        }
        EXPECT_TRUE(chain.upstreamMount->isComplete());
        EXPECT_TRUE(chain.allHold(expected));
        EXPECT_EQ(chain.errorCount(), 0U);
      }
    }
  }
}

// B mounts C's root again while A mounts B's replica. What C's first state changes in B's replica
// goes on to A ahead of the sync mode that completes A's mount, however slowly A reads.
TEST(Relay, AnOnwardMountIsCompleteOnlyOnceTheFeedsFirstStateHasGoneOnward) {
  for (const size_t step : {size_t{4'000}, std::string::npos}) {
    SCOPED_TRACE("A reads " + std::to_string(step) + " bytes a turn");
    Chain chain;
    chain.mountUpstream();
    chain.publishOnward();
    chain.drain();
    chain.upstream->replica->close();
    chain.owner->mirrorDeviceNameIs("key1", "changed");
    chain.owner->mirrorDeviceNameDel("key2");
    chain.owner->mirrorDeviceNameIs("big", longText(150'000));
    const std::string expected = describe(*chain.owner);
    chain.reconnectUpstream();
    chain.deliverUpstream(20'000);
    chain.mountDownstream();
    ASSERT_EQ(chain.upstreamMount->state(), Mount::syncing);
    for (int turn = 0; !chain.downstreamMount->isComplete(); ++turn) {
      ASSERT_LT(turn, 1'000);
      ASSERT_NE(chain.downstreamMount->state(), Mount::ended) << chain.downstreamMount->reason();
      chain.upstream->drain();
      transfer(*chain.downstream.owner, *chain.downstream.replica, step);
      transfer(*chain.downstream.replica, *chain.downstream.owner);
    }
    EXPECT_TRUE(describe(*chain.far) == expected);
    chain.far->mirrorDeviceNameIs("key2", "written by A");
    chain.drain();
    EXPECT_EQ(chain.owner->mirrorDeviceName("key2"), "written by A");
    EXPECT_TRUE(chain.allHold(describe(*chain.owner)));
    EXPECT_EQ(chain.errorCount(), 0U);
  }
}

// In the order of the documents' own example, A's request may reach B before C's answer. A's mount
// then waits for B's, and A's first write reaches C.
TEST(Relay, AnOnwardMountWaitsForAFeedThatHasYetToBeAnswered) {
  Chain chain;
  chain.mountUpstream();
  chain.publishOnward();
  chain.mountDownstream();
  EXPECT_EQ(chain.upstreamMount->state(), Mount::requested);
  EXPECT_EQ(chain.downstreamMount->state(), Mount::syncing);
  EXPECT_EQ(chain.downstreamMount->access(), Access::writable);
  chain.drain();
  ASSERT_TRUE(chain.downstreamMount->isComplete()) << chain.downstreamMount->reason();
  chain.far->maxSupportedSessionsIs(8);
  chain.drain();
  EXPECT_EQ(chain.owner->maxSupportedSessions(), 8);
  EXPECT_TRUE(chain.allHold(describe(*chain.owner)));
  EXPECT_EQ(chain.errorCount(), 0U);
}

// Both sides number their mounts from 1. While B's request for C's root waits, C ends a mount that
// B serves it, which C also numbered 1: B's feed is still asked for, and A's mount waits for it,
// whether C then answers or B unmounts its feed first.
TEST(Relay, AServedMountsEndLeavesTheFeedThatHasTheSameNumberAskedFor) {
  for (const bool unmountFeed : {false, true}) {
    SCOPED_TRACE(unmountFeed ? "B unmounts its feed" : "C answers");
    Chain chain;
    const auto& [toC, toB] = std::tie(chain.upstream->replica, chain.upstream->owner);
    toC->publish("config", configFactory("config"));
    const auto served = toB->mount("config");
    chain.upstream->drain();
    ASSERT_TRUE(served->isComplete());

    chain.upstreamMount = toC->mount("hw", chain.relay);
    ASSERT_EQ(chain.upstreamMount->number(), served->number());
    chain.publishOnward();
    toB->unmount(served);
    transfer(*toB, *toC);  // The unmount, ahead of C's answer to the request.
    chain.mountDownstream();
    EXPECT_EQ(chain.downstreamMount->state(), Mount::syncing);
    if (unmountFeed) toC->unmount(chain.upstreamMount);
    chain.drain();

    ASSERT_TRUE(chain.downstreamMount->isComplete()) << chain.downstreamMount->reason();
    if (!unmountFeed) {
      EXPECT_TRUE(chain.allHold(describe(*chain.owner)));
    }
    EXPECT_EQ(describe(*chain.far), describe(*chain.relay));
    EXPECT_EQ(chain.errorCount(), 0U);
  }
}

// B publishes a member of its replica onward, or a member of that member. When C deletes the
// session, or replaces it, A's mount can no longer follow its root, and ends on both sides; a new
// mount of it is refused, even once the session has gone and so left the member on its own.
TEST(Relay, AnOnwardMountOfAMemberEndsWhenTheMemberLeavesTheReplica) {
  for (const bool ofItsMember : {false, true}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(ofItsMember ? "a member of the session, " : "the session, ") +
                   (replace ? "replaced" : "deleted"));
      const auto owner = configFactory("config");
      owner->sessionIs("s0")->srcIntfIs("e1", directionRx);
      LinkPair upstream;
      LinkPair downstream;
      upstream.owner->publish("config", owner, Access::writable);
      const auto feed = upstream.replica->mount("config");
      upstream.drain();
      auto session = feed->root<Config>()->session("s0");
      const Ptr<Kiv::Entity> relayed =
          ofItsMember ? Ptr<Kiv::Entity>(session->srcIntf("e1")) : Ptr<Kiv::Entity>(session);
      if (ofItsMember) session = nullptr;
      downstream.owner->publish("onward", relayed, Access::writable);
      const auto onward = downstream.replica->mount("onward");
      downstream.drain();
      ASSERT_TRUE(onward->isComplete());

      owner->sessionDel("s0");
      if (replace) owner->sessionIs("s0")->srcIntfIs("e1", directionTx);
      upstream.drain();
      downstream.drain();
      EXPECT_EQ(onward->state(), Mount::ended);
      EXPECT_THAT(onward->reason().view(), HasSubstr("left the replica"));
      for (auto* errors : {&downstream.ownerErrors, &downstream.replicaErrors}) {
        EXPECT_THAT(std::exchange(*errors, {}),
                    testing::ElementsAre(IsError(Error::endedMount, "left the replica")));
      }
      EXPECT_THAT(upstream.ownerErrors, IsEmpty());
      EXPECT_THAT(upstream.replicaErrors, IsEmpty());
      const auto again = downstream.replica->mount("onward");
      downstream.drain();
      EXPECT_EQ(again->state(), Mount::refused);
    }
  }
}

/// C owns a configuration with a session "s0", which B mounts, and publishes onward as "s0".
struct RelayedSession {
  RelayedSession() {
    owner->sessionIs("s0")->truncationSizeIs(100);
    upstream.owner->publish("config", owner, Access::writable);
    const auto feed = upstream.replica->mount("config");
    upstream.drain();
    replica = feed->root<Config>();
    publish();
  }
  void publish() { downstream.owner->publish("s0", replica->session("s0"), Access::writable); }

  Ptr<Config> owner = configFactory("config");
  LinkPair upstream;
  LinkPair downstream;
  Ptr<Config> replica;
};

// B has published a session of its replica, which C then replaces, before A mounts it or while
// A's mount of it is live. A's mount of it is refused, as a live one ends, and B's host hears it
// too, and publishes the new session under the same name, which A then mounts and writes to.
TEST(Relay, APublishedMemberThatTheFeedReplacesIsMountedNoMore) {
  for (const bool mountedBefore : {false, true}) {
    SCOPED_TRACE(mountedBefore ? "mounted before" : "not mounted before");
    RelayedSession relayed;
    auto& [owner, upstream, downstream, replica] = relayed;
    Ptr<Mount> live;
    if (mountedBefore) live = downstream.replica->mount("s0");
    downstream.drain();

    owner->sessionDel("s0");
    owner->sessionIs("s0")->truncationSizeIs(200);
    upstream.drain();
    const auto stale = downstream.replica->mount("s0");
    downstream.drain();
    if (live) {
      EXPECT_EQ(live->state(), Mount::ended);
    }
    EXPECT_EQ(stale->state(), Mount::refused);
    EXPECT_THAT(stale->reason().view(), HasSubstr("left the replica"));
    for (auto* errors : {&downstream.ownerErrors, &downstream.replicaErrors}) {
      const auto refused = IsError(Error::refusedMount, "left the replica");
      if (live) {
        EXPECT_THAT(std::exchange(*errors, {}),
                    testing::ElementsAre(IsError(Error::endedMount, "left the replica"), refused));
      } else {
        EXPECT_THAT(std::exchange(*errors, {}), testing::ElementsAre(refused));
      }
    }

    relayed.publish();
    const auto fresh = downstream.replica->mount("s0");
    downstream.drain();
    ASSERT_TRUE(fresh->isComplete());
    EXPECT_EQ(fresh->root<Session>()->truncationSize(), 200);
    fresh->root<Session>()->truncationSizeIs(300);
    downstream.drain();
    upstream.drain();
    EXPECT_EQ(owner->session("s0")->truncationSize(), 300);
    for (const LinkPair* pair : {&upstream, &downstream}) {
      EXPECT_THAT(pair->ownerErrors, IsEmpty());
      EXPECT_THAT(pair->replicaErrors, IsEmpty());
    }
  }
}

// A chain of two relays: R1 publishes the member "s1" of its replica, and R2 mounts it as a root
// and publishes that to L. As O deletes the session, R2's copy is one that nothing fills, whether
// R2's feed has ended with it or R2 has asked again and been refused: L's mount of it is refused,
// before, while or after R2 asks, and R2's host may publish another root under the name.
TEST(Relay, ACopyWhoseFeedLeftTheReplicaUpstreamIsMountedNoMoreOnward) {
  enum class LeafAsks { beforeTheRelay, whileTheRelayAsks, afterTheRefusal };
  for (const LeafAsks when :
       {LeafAsks::beforeTheRelay, LeafAsks::whileTheRelayAsks, LeafAsks::afterTheRefusal}) {
    SCOPED_TRACE(static_cast<int>(when));
    const auto owner = configFactory("cfg");
    owner->sessionIs("s1")->truncationSizeIs(100);
    LinkPair toR1;
    LinkPair toR2;
    LinkPair toL;
    const auto drainAll = [&] {
      for (int turn = 0; turn < 3; ++turn) {
        for (LinkPair* pair : {&toR1, &toR2, &toL}) pair->drain();
      }
    };
    toR1.owner->publish("cfg", owner, Access::writable);
    const auto feed1 = toR1.replica->mount("cfg");
    toR1.drain();
    toR2.owner->publish("s1", feed1->root<Config>()->session("s1"), Access::writable);
    const auto feed2 = toR2.replica->mount("s1");
    toR2.drain();
    const auto copy = feed2->root<Session>();
    toL.owner->publish("s1", copy, Access::writable);
    const auto leaf = toL.replica->mount("s1");
    toL.drain();
    ASSERT_TRUE(leaf->isComplete());

    owner->sessionDel("s1");
    drainAll();
    EXPECT_EQ(feed2->state(), Mount::ended);
    EXPECT_EQ(leaf->state(), Mount::ended);
    Ptr<Mount> again;
    if (when == LeafAsks::beforeTheRelay) again = toL.replica->mount("s1");
    const auto refeed = toR2.replica->mount("s1", copy);
    if (when == LeafAsks::whileTheRelayAsks) again = toL.replica->mount("s1");
    drainAll();
    EXPECT_EQ(refeed->state(), Mount::refused);
    if (when == LeafAsks::afterTheRefusal) again = toL.replica->mount("s1");
    drainAll();
    EXPECT_EQ(again->state(), Mount::refused);
    EXPECT_THAT(again->reason().view(), HasSubstr("left the replica that feeds it"));
    EXPECT_EQ(copy->truncationSize(), 100);
    EXPECT_NO_THROW(toL.owner->publish("s1", configFactory("other")->sessionIs("s1")));
  }
}

// B publishes a session of its replica while its feed is down: cut, or asked for anew. C replaces
// the session once the feed is live, and then B's feed starts anew, on a new link or on the same
// one. Whatever the feed was doing as B published, the old publication is a copy that nothing
// fills: A's mount of it is refused, its name is free, and a mount of the new session completes
// with the new feed and carries A's write to C.
TEST(Relay, AMemberPublishedWhileTheFeedIsDownIsMountedNoMoreOnceItLeaves) {
  enum class Republished { beforeTheAsk, afterTheAsk, never };
  for (const bool publishedWhileAsked : {false, true}) {
    for (const bool onTheSameLink : {false, true}) {
      for (const auto republished :
           {Republished::beforeTheAsk, Republished::afterTheAsk, Republished::never}) {
        SCOPED_TRACE(
            std::string(publishedWhileAsked ? "published while asked for, "
                                            : "published after a cut, ") +
            (onTheSameLink ? "mounted anew on the same link, " : "mounted anew on a new link, ") +
            std::to_string(static_cast<int>(republished)));
        const auto owner = configFactory("config");
        owner->sessionIs("s1")->truncationSizeIs(100);
        const auto replica = configFactory("config");
        std::optional<LinkPair> upstream(std::in_place);
        LinkPair downstream;
        Ptr<Mount> feed;
        const auto cut = [&] {
          upstream->replica->close();
          upstream.emplace();
          upstream->owner->publish("config", owner, Access::writable);
        };
        const auto ask = [&] { feed = upstream->replica->mount("config", replica); };
        const auto publish = [&] {
          downstream.owner->publish("s1", replica->session("s1"), Access::writable);
        };
        upstream->owner->publish("config", owner, Access::writable);
        ask();
        upstream->drain();

        cut();
        if (publishedWhileAsked) ask();
        publish();
        if (!publishedWhileAsked) ask();
        upstream->drain();
        ASSERT_TRUE(feed->isComplete());
        owner->sessionDel("s1");
        owner->sessionIs("s1")->truncationSizeIs(200);
        upstream->drain();
        EXPECT_EQ(downstream.replica->mount("s1")->state(), Mount::requested);
        downstream.drain();
        for (auto* errors : {&downstream.ownerErrors, &downstream.replicaErrors}) {
          EXPECT_THAT(std::exchange(*errors, {}),
                      testing::ElementsAre(IsError(Error::refusedMount, "left the replica")));
        }

        if (onTheSameLink) {
          upstream->replica->unmount(feed);
        } else {
          cut();
        }
        if (republished == Republished::beforeTheAsk) {
          EXPECT_NO_THROW(publish());
        }
        ask();
        if (republished == Republished::afterTheAsk) {
          EXPECT_NO_THROW(publish());
        }
        const auto onward = downstream.replica->mount("s1");
        downstream.drain();
        if (republished == Republished::never) {
          EXPECT_EQ(onward->state(), Mount::refused);
          continue;
        }
        EXPECT_EQ(onward->state(), Mount::syncing);
        upstream->drain();
        downstream.drain();
        ASSERT_TRUE(onward->isComplete()) << onward->reason();
        EXPECT_EQ(onward->root<Session>()->truncationSize(), 200);
        onward->root<Session>()->truncationSizeIs(300);
        downstream.drain();
        upstream->drain();
        EXPECT_EQ(owner->session("s1")->truncationSize(), 300);
        for (const LinkPair* pair : {&*upstream, &downstream}) {
          EXPECT_THAT(pair->ownerErrors, IsEmpty());
          EXPECT_THAT(pair->replicaErrors, IsEmpty());
        }
      }
    }
  }
}

// B's host deletes a session of its replica that it has published, while the replica's mount is
// down. Once that mount is live again, nothing would fill the old copy, so A's mount of it is
// refused at once, and the name is free for the session that the new feed brings.
TEST(Relay, AMemberThatTheRelaysHostDeletesWhileTheFeedIsDownIsMountedNoMore) {
  RelayedSession relayed;
  relayed.upstream.replica->close();
  relayed.replica->sessionDel("s0");
  const auto stale = relayed.downstream.replica->mount("s0");
  relayed.downstream.drain();
  EXPECT_EQ(stale->state(), Mount::refused);
  EXPECT_THAT(stale->reason().view(), HasSubstr("left the replica"));
  relayed.replica->sessionIs("s0");
  EXPECT_NO_THROW(relayed.publish());
}

// B asks for a mount of its own tree, which makes it a replica, and publishes a session of it.
// Deleted while the answer is on its way, the session is a copy that nothing will fill, and A's
// mount of it is refused so. Deleted once the request has been refused, it is B's own, which has
// left B's tree.
TEST(Relay, AMemberThatLeavesWhileItsTreeIsAskedForIsMountedNoMore) {
  for (const bool isAnswered : {false, true}) {
    SCOPED_TRACE(isAnswered ? "refused before the deletion" : "deleted while asked for");
    const auto replica = configFactory("config");
    replica->sessionIs("s0");
    LinkPair upstream;
    LinkPair downstream;
    upstream.replica->mount("config", replica);
    downstream.owner->publish("s0", replica->session("s0"), Access::writable);
    if (isAnswered) upstream.drain();
    replica->sessionDel("s0");
    upstream.drain();
    const auto onward = downstream.replica->mount("s0");
    downstream.drain();
    EXPECT_EQ(onward->state(), Mount::refused);
    EXPECT_EQ(onward->reason(), isAnswered ? "the peer says 'the root has left its tree'"
                                           : "the peer says 'the root has left the replica that "
                                             "feeds it'");
  }
}

// A writes on its mount while B's end of it is on the way, then unmounts and mounts again before
// the end arrives. B refuses what A wrote, and A's host hears that the mount had ended.
TEST(Relay, AWriterThatUnmountsBeforeTheEndArrivesIsTold) {
  SyncedChain chain;
  chain.upstream->replica->unmount(chain.upstreamMount);
  chain.far->maxSupportedSessionsIs(77);
  const Ptr<Mount> first = chain.downstreamMount;
  chain.downstream.replica->unmount(first);
  chain.downstreamMount = chain.downstream.replica->mount("hw", chain.far);
  chain.drain();
  EXPECT_TRUE(chain.downstreamMount->isComplete());
  EXPECT_THAT(first->reason().view(), HasSubstr("feeds the replica has ended"));
  EXPECT_THAT(std::exchange(chain.downstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::endedMount, "feeds the replica has ended")));
  EXPECT_THAT(std::exchange(chain.downstream.ownerErrors, {}),
              testing::Contains(IsError(Error::refusedRecord, "no entity has the id")));
  EXPECT_TRUE(chain.allHold(describe(*chain.relay)));
}

// What one hop leaves out, every host whose replica lacks it hears of; and so does the host that
// made the change, if it is a later hop that leaves it out.
TEST(Relay, AnOmissionReachesEveryHostAlongTheChain) {
  const auto omitted = IsError(Error::omittedByPeer, "mirrorDeviceName");
  const auto refused = IsError(Error::refusedWrite, "mirrorDeviceName");
  {
    SCOPED_TRACE("left out by A");
    SyncedChain chain;
    chain.far->mirrorDeviceNameIs("big", longText(tightLimits.maxTextSize + 1));
    chain.drain();
    EXPECT_THAT(std::exchange(chain.downstream.replicaErrors, {}), testing::ElementsAre(refused));
    EXPECT_THAT(std::exchange(chain.downstream.ownerErrors, {}), testing::ElementsAre(omitted));
    EXPECT_THAT(std::exchange(chain.upstream->ownerErrors, {}), testing::ElementsAre(omitted));
    EXPECT_EQ(chain.errorCount(), 0U);
  }
  {
    SCOPED_TRACE("left out by B, on a hop of smaller limits");
    Limits small = tightLimits;
    small.maxTextSize /= 2;
    SyncedChain chain(Access::writable, small);
    chain.far->mirrorDeviceNameIs("big", longText(small.maxTextSize + 1));
    chain.drain();
    EXPECT_THAT(std::exchange(chain.upstream->replicaErrors, {}), testing::ElementsAre(refused));
    EXPECT_THAT(std::exchange(chain.upstream->ownerErrors, {}), testing::ElementsAre(omitted));
    EXPECT_THAT(std::exchange(chain.downstream.replicaErrors, {}), testing::ElementsAre(omitted));
    EXPECT_EQ(chain.errorCount(), 0U);
  }
}

// A relay B whose hop to A1 cannot carry what its owner C wrote tells A1, whose replica lacks it,
// and tells C, which may have made the change, that it went no further. A2, which reads B's
// replica on a hop that carried it, and D, a reader of C's, hear nothing; nor does a later mount of
// B's replica, which holds the value.
TEST(Relay, AnOmissionReachesOnlyTheHostsWhoseReplicasLackIt) {
  Limits small = tightLimits;
  small.maxTextSize = 40'000;
  Limits large = tightLimits;
  large.maxTextSize = 60'000;
  const auto owner = hwStatusFactory("hw");
  LinkPair upstream(large);
  LinkPair reader(large);
  LinkPair lacking(small);
  LinkPair holding(large);
  upstream.owner->publish("hw", owner, Access::writable);
  reader.owner->publish("hw", owner);
  const auto feed = upstream.replica->mount("hw");
  reader.replica->mount("hw");
  upstream.drain();
  reader.drain();
  const auto relay = feed->root<HwStatus>();
  for (LinkPair* onward : {&lacking, &holding}) {
    onward->owner->publish("hw", relay, onward == &lacking ? Access::writable : Access::readOnly);
    onward->replica->mount("hw");
    onward->drain();
  }
  const auto drainAll = [&] {
    for (int round = 0; round < 4; ++round) {
      for (LinkPair* pair : {&upstream, &reader, &lacking, &holding}) pair->drain();
    }
  };

  owner->mirrorDeviceNameIs("big", longText(50'000));
  drainAll();
  EXPECT_THAT(std::exchange(lacking.ownerErrors, {}),
              testing::ElementsAre(IsError(Error::refusedWrite, "mirrorDeviceName")));
  EXPECT_THAT(std::exchange(lacking.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "mirrorDeviceName")));
  EXPECT_THAT(std::exchange(upstream.ownerErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "went no further")));
  for (const LinkPair* quiet : {&upstream, &reader, &holding}) {
    EXPECT_THAT(quiet->ownerErrors, IsEmpty());
    EXPECT_THAT(quiet->replicaErrors, IsEmpty());
  }
  LinkPair later(large);
  later.owner->publish("hw", relay);
  const auto mount = later.replica->mount("hw");
  later.drain();
  ASSERT_TRUE(mount->isComplete());
  EXPECT_THAT(later.replicaErrors, IsEmpty());
  EXPECT_EQ(describe(*mount->root<HwStatus>()), describe(*owner));
}

// B's replica lacks a change that C could not send. A host that mounts B's replica afterwards lacks
// it too, and is told when its mount completes, until the value arrives. Where B's replica lies in
// a directory, the omission names nothing that B holds, and is told for as long as B's mount lasts.
TEST(Relay, AnOmissionReachesAMountThatComesLater) {
  Limits small = tightLimits;
  small.maxTextSize = 40'000;
  for (const bool inDirectory : {false, true}) {
    SCOPED_TRACE(inDirectory ? "in a directory" : "a root");
    Chain chain(Access::writable, small);
    const auto dir = Kiv::makePtr<Kiv::Dir>("dir");
    if (inDirectory) {
      chain.relay =
          Kiv::dynamicCast<HwStatus>(Ptr<Kiv::Entity>(dir->newEntity("Mirroring::HwStatus", "hw")));
    }
    chain.mountUpstream();
    chain.publishOnward();
    chain.drain();
    chain.owner->mirrorDeviceNameIs("big", longText(50'000));
    chain.drain();
    EXPECT_THAT(std::exchange(chain.upstream->ownerErrors, {}),
                testing::ElementsAre(IsError(Error::refusedWrite, "mirrorDeviceName")));
    EXPECT_THAT(std::exchange(chain.upstream->replicaErrors, {}),
                testing::ElementsAre(IsError(Error::omittedByPeer, "mirrorDeviceName")));
    for (int mount = 0; mount < 2; ++mount) {
      SCOPED_TRACE("mount " + std::to_string(mount));
      chain.mountDownstream();
      chain.drain();
      ASSERT_TRUE(chain.downstreamMount->isComplete());
      EXPECT_THAT(std::exchange(chain.downstream.replicaErrors, {}),
                  testing::ElementsAre(IsError(Error::omittedByPeer, "mirrorDeviceName")));
      chain.downstream.replica->unmount(chain.downstreamMount);
      chain.drain();
    }
    if (inDirectory) continue;
    SCOPED_TRACE("once the value has arrived");
    chain.owner->mirrorDeviceNameIs("big", "small");
    chain.drain();
    chain.mountDownstream();
    chain.drain();
    EXPECT_TRUE(chain.allHold(describe(*chain.owner)));
    EXPECT_EQ(chain.errorCount(), 0U);
  }
}

// C deletes a value that it could not send, which B therefore never had: the removal changes
// nothing in B's replica, yet goes on, so that A forgets the omission too, and D, which mounts A's
// replica later, hears of none.
TEST(Relay, AnOmissionIsForgottenAlongTheChainWhenItsValueGoes) {
  Limits small = tightLimits;
  small.maxTextSize = 40'000;
  SyncedChain chain(Access::writable, small);
  chain.owner->mirrorDeviceNameIs("big", longText(50'000));
  chain.drain();
  EXPECT_THAT(std::exchange(chain.downstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "mirrorDeviceName[\\'big\\']")));
  chain.upstream->ownerErrors.clear();
  chain.upstream->replicaErrors.clear();
  chain.owner->mirrorDeviceNameDel("big");
  chain.drain();
  LinkPair beyond;
  beyond.owner->publish("hw", chain.far, Access::writable);
  const auto mount = beyond.replica->mount("hw");
  beyond.drain();
  ASSERT_TRUE(mount->isComplete());
  EXPECT_THAT(beyond.replicaErrors, IsEmpty());
  EXPECT_TRUE(describe(*mount->root<HwStatus>()) == describe(*chain.owner));
  EXPECT_EQ(chain.errorCount(), 0U);
}

// A writer writes to two trees that the host publishes, `t` and `u`, and may only read a third,
// `v`; a reader reads all three, and each tree has a peer of its own besides. What the writer says
// that it could not send goes to the peers of the tree that it names, however the text is made; a
// text that names no tree here goes to each peer of the trees that the writer writes, once; and
// neither one of a tree that the writer may only read, nor one from the reader, goes anywhere.
TEST(Relay, AnOmissionGoesOnlyToThePeersOfTheTreeThatItNames) {
  const std::vector<std::string> names{"t", "u", "v"};
  std::vector<Ptr<Config>> trees;
  for (const std::string& name : names) trees.push_back(configFactory(name));
  trees[0]->sessionIs("s0");
  LinkPair writer;
  LinkPair reader;
  std::array<LinkPair, 3> readsOne;
  for (size_t each = 0; each < names.size(); ++each) {
    writer.owner->publish(names[each], trees[each], each < 2 ? Access::writable : Access::readOnly);
    reader.owner->publish(names[each], trees[each]);
    readsOne.at(each).owner->publish(names[each], trees[each]);
    writer.replica->mount(names[each]);
    reader.replica->mount(names[each]);
    readsOne.at(each).replica->mount(names[each]);
    readsOne.at(each).drain();
  }
  writer.drain();
  reader.drain();

  struct Case {
    std::string text;
    std::array<bool, 3> reaches;  ///< The peer of `t`, `u` and `v`.
  };
  const std::vector<Case> cases{
      {"'t/session/s0', truncationSize: left out", {true, false, false}},
      {"'t', truncationSize: left out", {true, false, false}},
      {"'u', defaultSessionConfig: left out", {false, true, false}},
      {"'v', defaultSessionConfig: left out", {false, false, false}},
      {"'t/session/s\\'0', truncationSize: left out", {true, false, false}},
      {"'t/session/s0', srcIntf['e1', ']: x']: left out", {true, false, false}},
      {"'tt/session/s0', truncationSize: left out", {true, true, false}},
      {"'t/session/s0' truncationSize: left out", {true, true, false}},
      {std::string("'t\0/s', x: left out", 19), {true, true, false}},
      {"names nothing", {true, true, false}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.text);
    for (LinkPair* pair : {&writer, &reader}) {
      pair->owner->receive(Support::encode({Support::Record::control(
          Kiv::NboAttrLog::RecordId::omission, Support::Payload().text(each.text))}));
    }
    for (size_t tree = 0; tree < names.size(); ++tree) {
      readsOne.at(tree).drain();
      const auto heard = std::exchange(readsOne.at(tree).replicaErrors, {});
      if (each.reaches.at(tree)) {
        EXPECT_THAT(heard, testing::ElementsAre(IsError(Error::omittedByPeer, ""))) << names[tree];
      } else {
        EXPECT_THAT(heard, IsEmpty()) << names[tree];
      }
    }
    EXPECT_EQ(std::exchange(writer.ownerErrors, {}).size(), 1U);
    EXPECT_EQ(std::exchange(reader.ownerErrors, {}).size(), 1U);
  }
}

// A writer reports omissions of a tree in a directory, whose other peers change as it does: one
// mounts a session, one the whole tree, one the tree on a link that closes, and then the session
// leaves the tree. Each report reaches just the peers that share the tree at that time: a mount
// from its start to its end, and a session's mount no more once the session has left.
TEST(Relay, AnOmissionReachesThePeersThatShareItsTreeAtTheTime) {
  const auto lab = Kiv::makePtr<Kiv::Dir>("lab");
  const auto config =
      Kiv::dynamicCast<Config>(Ptr<Kiv::Entity>(lab->newEntity("Mirroring::Config", "config")));
  config->sessionIs("s0");
  LinkPair writer;
  LinkPair ofSession;
  LinkPair ofTree;
  std::optional<LinkPair> closing(std::in_place);
  writer.owner->publish("config", config, Access::writable);
  ofSession.owner->publish("s0", config->session("s0"));
  ofTree.owner->publish("config", config);
  closing->owner->publish("config", config);
  writer.replica->mount("config");
  writer.drain();

  const auto reached = [&](const std::string& text) {
    writer.owner->receive(Support::encode({Support::Record::control(
        Kiv::NboAttrLog::RecordId::omission, Support::Payload().text(text))}));
    EXPECT_EQ(std::exchange(writer.ownerErrors, {}).size(), 1U);
    std::vector<std::string> heard;
    for (const auto& [name, pair] : {std::pair{"session", &ofSession}, {"tree", &ofTree}}) {
      pair->drain();
      if (!std::exchange(pair->replicaErrors, {}).empty()) heard.emplace_back(name);
    }
    return heard;
  };
  const auto reachedBoth = [&](const std::vector<std::string>& expected) {
    EXPECT_EQ(reached("'lab/config/session/s0', truncationSize: left out"), expected);
    EXPECT_EQ(reached("names nothing"), expected);
  };
  using Names = std::vector<std::string>;
  reachedBoth({});
  const auto sessionMount = ofSession.replica->mount("s0");
  ofSession.drain();
  reachedBoth({"session"});
  const auto treeMount = ofTree.replica->mount("config");
  ofTree.drain();
  reachedBoth(Names{"session", "tree"});
  closing->replica->mount("config");
  closing->drain();
  closing.reset();
  reachedBoth(Names{"session", "tree"});
  config->sessionDel("s0");
  ofSession.drain();
  EXPECT_EQ(sessionMount->state(), Mount::ended);
  ofSession.replicaErrors.clear();
  reachedBoth({"tree"});
  ofTree.replica->unmount(treeMount);
  ofTree.drain();
  reachedBoth({});
}

// A link counts the peers that it shares a tree with only where one of its trees has more than one
// mount, or it has more than one tree; else it asks the index as a report comes. The writer's link
// passes through each way, with two roots of one path and a third, and each report reaches the
// same peers as it would the other way.
TEST(Relay, AnOmissionReachesThePeersOfItsTreeHoweverTheLinkFindsThem) {
  const std::array<Ptr<Config>, 3> roots{configFactory("config"), configFactory("config"),
                                         configFactory("other")};
  const std::array<std::string, 3> names{"a", "b", "other"};
  LinkPair writer;
  std::array<LinkPair, 3> peers;
  for (size_t each = 0; each < roots.size(); ++each) {
    writer.owner->publish(names.at(each), roots.at(each), Access::writable);
    peers.at(each).owner->publish(names.at(each), roots.at(each));
  }
  const auto mount = [](LinkPair& pair, const std::string& name) {
    const auto mounted = pair.replica->mount(name);
    pair.drain();
    return mounted;
  };
  const auto reached = [&](const std::string& text) {
    writer.owner->receive(Support::encode({Support::Record::control(
        Kiv::NboAttrLog::RecordId::omission, Support::Payload().text(text))}));
    writer.ownerErrors.clear();
    std::string heard;
    for (size_t each = 0; each < peers.size(); ++each) {
      peers.at(each).drain();
      if (!std::exchange(peers.at(each).replicaErrors, {}).empty()) heard += names.at(each) + " ";
    }
    return heard;
  };
  const auto a = mount(writer, "a");
  mount(peers[0], "a");
  mount(peers[1], "b");
  EXPECT_EQ(reached("'config', truncationSize: left out"), "a ");
  EXPECT_EQ(reached("names nothing"), "a ");
  mount(writer, "b");
  EXPECT_EQ(reached("'config', truncationSize: left out"), "a b ");
  const auto other = mount(writer, "other");
  mount(peers[2], "other");
  EXPECT_EQ(reached("'other', truncationSize: left out"), "other ");
  EXPECT_EQ(reached("names nothing"), "a b other ");
  writer.replica->unmount(a);
  writer.drain();
  EXPECT_EQ(reached("'config', truncationSize: left out"), "b ");
  EXPECT_EQ(reached("names nothing"), "b other ");
  writer.replica->unmount(other);
  writer.drain();
  EXPECT_EQ(reached("names nothing"), "b ");
}

// What one link keeps is told to a mount of its tree that completes later, however often other
// links keep texts and let them go first: a completing mount looks for kept texts only while some
// link keeps one, and the count of them must not fall below what is kept.
TEST(Relay, AKeptTextIsToldToALaterMountAfterOtherLinksForgetTheirs) {
  const Ptr<Config> shared = configFactory("config");
  const Ptr<Config> spare = configFactory("spare");
  LinkPair keeping;
  LinkPair forgetting;
  for (LinkPair* pair : {&keeping, &forgetting}) {
    pair->owner->publish("c", shared, Access::writable);
    pair->owner->publish("spare", spare, Access::writable);
  }
  const auto report = [](LinkPair& pair, const std::string& text) {
    pair.owner->receive(Support::encode({Support::Record::control(
        Kiv::NboAttrLog::RecordId::omission, Support::Payload().text(text))}));
    pair.ownerErrors.clear();
  };
  keeping.replica->mount("c");
  keeping.replica->mount("spare");
  keeping.drain();
  report(keeping, "'config', truncationSize: left out");
  report(keeping, "names nothing kept");
  for (int round = 0; round < 3; ++round) {
    const auto spareMount = forgetting.replica->mount("spare");
    const auto sharedMount = forgetting.replica->mount("c");
    forgetting.drain();
    report(forgetting, "'spare', truncationSize: left out");
    report(forgetting, "'config', truncationSize: left out");
    report(forgetting, "names nothing forgotten");
    forgetting.replica->unmount(spareMount);
    forgetting.replica->unmount(sharedMount);
    forgetting.drain();
  }
  LinkPair later;
  later.owner->publish("c", shared);
  later.replica->mount("c");
  later.drain();
  std::vector<std::string> heard;
  for (const auto& error : later.replicaErrors) heard.emplace_back(error.text.view());
  EXPECT_THAT(heard, testing::UnorderedElementsAre(HasSubstr("config\\', truncationSize"),
                                                   HasSubstr("names nothing kept")));
}

// C tells B that it could not send a change of the session that B publishes onward, and A, which
// mounts only that session, hears it while its mount is live, as one that comes later does.
TEST(Relay, AnOmissionReachesALiveOnwardMountOfTheMemberThatItNames) {
  RelayedSession relayed;
  const auto onward = relayed.downstream.replica->mount("s0");
  relayed.downstream.drain();
  ASSERT_TRUE(onward->isComplete());
  relayed.upstream.replica->receive(Support::encode({Support::Record::control(
      Kiv::NboAttrLog::RecordId::omission,
      Support::Payload().text("'config/session/s0', truncationSize: left out"))}));
  relayed.downstream.drain();
  EXPECT_THAT(relayed.downstream.replicaErrors,
              testing::ElementsAre(IsError(Error::omittedByPeer, "left out")));
}

// C tells B that it could not send a member's element, and B tells A. The element arrives at B,
// where the member is already, and so changes nothing there: the arrival still goes on to A, as a
// value's does, so that A forgets the omission too.
TEST(Relay, AMembersElementThatArrivesIsPassedOnAsAValueIs) {
  const auto owner = configFactory("config");
  owner->sessionIs("s1")->srcIntfIs("e1", directionRx);
  LinkPair upstream;
  LinkPair downstream;
  upstream.owner->publish("config", owner, Access::writable);
  const auto feed = upstream.replica->mount("config");
  upstream.drain();
  downstream.owner->publish("config", feed->root(), Access::writable);
  const auto onward = downstream.replica->mount("config");
  downstream.drain();

  upstream.replica->receive(Support::encode({Support::Record::control(
      133, Support::Payload().text("'config/session/s1', srcIntf['e1']: left out"))}));
  downstream.drain();
  ASSERT_EQ(onward->omissions().size(), 1U);
  const auto session = feed->root<Config>()->session("s1");
  const auto parent = Support::idOn(*upstream.replica, *session).mirrored();
  const auto member = Support::idOn(*upstream.replica, *session->srcIntf("e1")).mirrored();
  upstream.replica->receive(Support::encode({Support::Record::element(
      parent, Session::Id::srcIntf, Support::Payload().text("e1").u32(directionRx), member)}));
  upstream.drain();
  downstream.drain();
  EXPECT_THAT(feed->omissions(), IsEmpty());
  EXPECT_THAT(onward->omissions(), IsEmpty());
  EXPECT_EQ(describe(*onward->root<Config>()), describe(*owner));
  EXPECT_THAT(std::exchange(upstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "left out")));
  EXPECT_THAT(std::exchange(downstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "left out")));
  for (const LinkPair* pair : {&upstream, &downstream}) {
    EXPECT_THAT(pair->ownerErrors, IsEmpty());
    EXPECT_THAT(pair->replicaErrors, IsEmpty());
  }
}

// An omission names its entity by name, so the relay keeps it for each entity of that name, in any
// tree. Once the value arrives for one of them, a mount of the other tree hears of nothing.
TEST(Relay, AnOmissionThatNamesTwoEntitiesGoesWhenItsValueArrivesForOne) {
  Limits small = tightLimits;
  small.maxTextSize = 40'000;
  LinkPair upstream(small);
  const auto one = hwStatusFactory("hw");
  const auto two = hwStatusFactory("hw");
  upstream.owner->publish("one", one);
  upstream.owner->publish("two", two);
  const auto mountOne = upstream.replica->mount("one");
  const auto mountTwo = upstream.replica->mount("two");
  upstream.drain();
  one->mirrorDeviceNameIs("big", longText(50'000));
  upstream.drain();
  EXPECT_THAT(std::exchange(upstream.ownerErrors, {}),
              testing::ElementsAre(IsError(Error::refusedWrite, "mirrorDeviceName")));
  EXPECT_THAT(std::exchange(upstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "mirrorDeviceName")));
  one->mirrorDeviceNameIs("big", "small");
  upstream.drain();

  LinkPair downstream;
  downstream.owner->publish("two", mountTwo->root<HwStatus>());
  const auto onward = downstream.replica->mount("two");
  downstream.drain();
  ASSERT_TRUE(onward->isComplete());
  EXPECT_THAT(downstream.replicaErrors, IsEmpty());
  EXPECT_EQ(describe(*mountOne->root<HwStatus>()), describe(*one));
  EXPECT_THAT(upstream.ownerErrors, IsEmpty());
  EXPECT_THAT(upstream.replicaErrors, IsEmpty());
}

// A writes, through B, a reference to a map that B owns and publishes to A. C cannot be sent it
// until B publishes that map to C too, so it waits on B's link to C; A's host hears so, as it
// would if it waited on A's own link.
TEST(Relay, AReferenceThatWaitsAtTheRelayIsToldToItsWriter) {
  const auto owner = TapAgg::pmapGroupConfigFactory("groups");
  const auto mine = TapAgg::tapAggInternalGroupToIdMapFactory();
  LinkPair upstream;
  LinkPair downstream;
  upstream.owner->publish("groups", owner, Access::writable);
  const auto feed = upstream.replica->mount("groups");
  upstream.drain();
  downstream.owner->publish("groups", feed->root(), Access::writable);
  downstream.owner->publish("mine", mine);
  const auto groups = downstream.replica->mount("groups");
  const auto map = downstream.replica->mount("mine");
  downstream.drain();
  ASSERT_TRUE(groups->isComplete() && map->isComplete());

  groups->root<TapAgg::PmapGroupConfig>()->tapAggInternalGroupToIdMapIs(
      "k", map->root<TapAgg::TapAggInternalGroupToIdMap>());
  for (int round = 0; round < 3; ++round) {
    downstream.drain();
    upstream.drain();
  }
  EXPECT_EQ(upstream.replica->waitingReferences().size(), 1U);
  EXPECT_FALSE(owner->tapAggInternalGroupToIdMap("k"));
  EXPECT_THAT(std::exchange(downstream.replicaErrors, {}),
              testing::ElementsAre(IsError(Error::omittedByPeer, "not mounted on the way")));
  for (const LinkPair* pair : {&upstream, &downstream}) {
    EXPECT_THAT(pair->ownerErrors, IsEmpty());
    EXPECT_THAT(pair->replicaErrors, IsEmpty());
  }
}

// W writes, through R, a queued copy whose fixed source is R's own root, which R does not
// publish to C, or a session of another tree, which W deletes after R has applied the copy while
// its buffer to C was full. The copy cannot reach C, and waits on R's link to C for good, whether
// the wait begins as R applies the write or as R sends it later. W's host hears that it went no
// further, and deletes the copy, after which nothing waits and every replica holds what C does. If
// W's link to R is cut meanwhile, W hears on its new link, whose mount of the copy's tree waits for
// the copy, whether that mount begins before R's wait or after.
TEST(Relay, AMemberThatWaitsAtTheRelayIsToldToItsWriterWheneverTheWaitBegins) {
  enum class Way { ownRoot, deletedLater, cutThenWait, waitThenCut };
  const std::vector<std::pair<Way, const char*>> ways{
      {Way::ownRoot, "R's own root"},
      {Way::deletedLater, "deleted after R applied it"},
      {Way::cutThenWait, "deleted, and W's link cut before R's wait begins"},
      {Way::waitThenCut, "deleted, and W's link cut after R's wait begins"},
  };
  for (const auto& [way, name] : ways) {
    SCOPED_TRACE(name);
    const auto config = configFactory("config");
    config->sessionIs("s0")->srcIntfIs("e1", directionRx);
    const auto handler = TapAgg::configCopyHandlerFactory(nullptr);
    const auto mine = configFactory("mine");
    LinkPair upstream(tightLimits);
    std::optional<LinkPair> downstream(std::in_place, tightLimits);
    const std::vector<std::pair<const char*, Ptr<Kiv::Entity>>> roots{{"config", config},
                                                                      {"handler", handler}};
    std::vector<Ptr<Mount>> feeds;
    std::vector<Ptr<Kiv::Entity>> written;
    std::vector<Ptr<Mount>> onward;
    for (const auto& [tree, root] : roots) {
      upstream.owner->publish(tree, root, Access::writable);
      feeds.push_back(upstream.replica->mount(tree));
    }
    upstream.drain();
    const auto mountOnward = [&] {
      onward.clear();
      for (size_t each = 0; each < roots.size(); ++each) {
        downstream->owner->publish(roots[each].first, feeds[each]->root(), Access::writable);
        onward.push_back(downstream->replica->mount(roots[each].first,
                                                    written.empty() ? nullptr : written[each]));
      }
    };
    mountOnward();
    downstream->owner->publish("mine", mine);
    const auto ownRoot = downstream->replica->mount("mine");
    downstream->drain();
    for (const auto& mount : onward) written.push_back(mount->root());
    const auto writersConfig = Kiv::dynamicCast<Config>(written[0]);
    const auto writersHandler = Kiv::dynamicCast<TapAgg::ConfigCopyHandler>(written[1]);
    const auto drainAll = [&] {
      for (int round = 0; round < 3; ++round) {
        downstream->drain();
        upstream.drain();
      }
    };

    if (way != Way::ownRoot) {
      writersConfig->session("s0")->srcIntf("e1")->srcAclIs(longText(40'000));
      downstream->drain();
      ASSERT_FALSE(upstream.replica->hasRoom());
    }
    const Ptr<Kiv::Entity> source =
        way == Way::ownRoot ? ownRoot->root() : Ptr<Kiv::Entity>(writersConfig->session("s0"));
    const auto copy = writersHandler->postAttributeCopyEnq(nullptr, source, "attribute", "copy");
    downstream->drain();
    if (way != Way::ownRoot) writersConfig->sessionDel("s0");
    downstream->drain();
    const bool isCut = way == Way::cutThenWait || way == Way::waitThenCut;
    if (isCut) {
      downstream->replica->close();
      downstream->owner->endOfInput();
      downstream.emplace(tightLimits);
      if (way == Way::waitThenCut) upstream.drain();
      mountOnward();
    }
    drainAll();
    EXPECT_EQ(upstream.replica->waitingReferences().size(), 1U);
    EXPECT_EQ(handler->postAttributeCopy(copy->index()), nullptr);
    EXPECT_EQ(onward[1]->state(), isCut ? Mount::syncing : Mount::complete);
    EXPECT_THAT(std::exchange(downstream->replicaErrors, {}),
                testing::ElementsAre(IsError(Error::omittedByPeer, "not mounted on the way")));

    writersHandler->postAttributeCopyDel(copy->index());
    drainAll();
    EXPECT_TRUE(onward[1]->isComplete());
    EXPECT_THAT(upstream.replica->waitingReferences(), IsEmpty());
    EXPECT_EQ(describe(*writersHandler), describe(*handler));
    EXPECT_EQ(describe(*writersConfig), describe(*config));
    for (const LinkPair* pair : {&upstream, &*downstream}) {
      EXPECT_THAT(pair->ownerErrors, IsEmpty());
      EXPECT_THAT(pair->replicaErrors, IsEmpty());
    }
  }
}

// A relay that may only read its replica cannot carry writes, so it grants none onward: the host
// that writes hears of it, and no replica differs in silence.
TEST(Relay, AReplicaThatMayOnlyBeReadIsReadOnlyOnward) {
  SyncedChain chain(Access::readOnly);
  EXPECT_EQ(chain.downstreamMount->access(), Access::readOnly);
  chain.far->maxSupportedSessionsIs(99);
  chain.drain();
  EXPECT_THAT(chain.downstream.replicaErrors,
              testing::ElementsAre(IsError(Error::refusedWrite, "read-only")));
  EXPECT_EQ(chain.relay->maxSupportedSessions(), 4);
  chain.downstream.replicaErrors.clear();
}

// A's request reaches B before C's answer, so B grants what it publishes, writable. C grants less,
// and as B's feed begins, A's mount ends on both sides and says so; A's next mount is read-only.
TEST(Relay, AnOnwardMountGrantedMoreThanTheFeedEndsAndSaysWhy) {
  Chain chain(Access::readOnly);
  chain.mountUpstream();
  chain.publishOnward();
  chain.mountDownstream();
  ASSERT_EQ(chain.downstreamMount->access(), Access::writable);
  chain.drain();
  EXPECT_EQ(chain.downstreamMount->state(), Mount::ended);
  const char* why = "the mount that feeds the replica grants less than this one was granted";
  EXPECT_EQ(chain.downstreamMount->reason(), Kiv::String8("the peer says '") + why + "'");
  EXPECT_THAT(chain.downstream.ownerErrors, testing::ElementsAre(IsError(Error::endedMount, why)));
  chain.remountDownstream();
  chain.drain();
  EXPECT_TRUE(chain.downstreamMount->isComplete());
  EXPECT_EQ(chain.downstreamMount->access(), Access::readOnly);
  EXPECT_TRUE(chain.allHold(describe(*chain.owner)));
  EXPECT_EQ(chain.errorCount(), 0U);
}

// Both ends of a chain hear when a mount along it ends, and the far end can mount again.
TEST(Relay, AnOnwardMountEndsWithTheMountThatFeedsIt) {
  SyncedChain chain;
  chain.upstream->replica->unmount(chain.upstreamMount);
  chain.drain();
  EXPECT_EQ(chain.downstreamMount->state(), Mount::ended);
  EXPECT_THAT(chain.downstreamMount->reason().view(), HasSubstr("feeds the replica has ended"));
  chain.remountDownstream();
  chain.drain();
  EXPECT_TRUE(chain.downstreamMount->isComplete()) << "the replica is the relay's own now";
}

TEST(Relay, AMarkerThatNamesNoAttributeIsReportedWhateverTheAccess) {
  for (const Access access : {Access::readOnly, Access::writable}) {
    Synced log(hwStatusFactory("hw"), access);
    for (const Kiv::AttributeId id : {999, 0, -1}) {
      log.owner->receive(Record::marker(log.id().mirrored(), id, Marker::begin).bytes());
      log.owner->output();
      log.expectErrors(log.ownerErrors, IsError(Error::refusedRecord, ""));
    }
  }
}

}  // namespace

namespace {

/// Links in a row, each with its own pair, and a session of the owner's configuration to play
/// with: the owner publishes "s1" alone, and the relay holds its mount of it in `copy`.
struct Hops {
  explicit Hops(size_t count) : pairs(count) {
    owner->sessionIs("s1")->truncationSizeIs(100);
    pairs[0].owner->publish("s1", owner->session("s1"), Access::writable);
  }
  void drain() {
    for (int turn = 0; turn < 4; ++turn) {
      for (LinkPair& pair : pairs) pair.drain();
    }
  }
  /// The owner's host deletes the session, and makes it anew.
  void replaceSession() {
    owner->sessionDel("s1");
    owner->sessionIs("s1")->truncationSizeIs(200);
  }
  /// The relay's feed of "s1", into `copy` once there is one.
  Ptr<Mount> feed() { return pairs[0].replica->mount("s1", copy); }
  Ptr<Mount> onward(size_t hop = 1) { return pairs[hop].replica->mount("s1"); }
  void publishOnward(size_t hop = 1) { pairs[hop].owner->publish("s1", copy, Access::writable); }
  /// The relay mounts "s1" and publishes its copy onward, and the leaf mounts that: both complete.
  void relay() {
    relayFeed = feed();
    drain();
    copy = relayFeed->root<Session>();
    publishOnward();
    leaf = onward();
    drain();
    ASSERT_TRUE(leaf->isComplete());
  }

  Ptr<Config> owner = configFactory("config");
  Ptr<Session> copy;
  Ptr<Mount> relayFeed;
  Ptr<Mount> leaf;
  std::vector<LinkPair> pairs;
};

}  // namespace

// A member that leaves its tree, at a plain owner as at a relay, ends the mounts of it, on every
// hop, with a reason that says so; a mount of that name is refused until its host publishes under
// it, and then completes; a mount of a tree that holds it ends only as its feed does.
TEST(Relay, AMemberThatLeavesItsTreeEndsItsMountsAndFreesItsName) {
  const std::string leftTree = "the root has left its tree";
  const std::string leftFeed = "the root has left the replica that feeds it";
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"at a plain owner, deleted or made anew",
       [&] {
         for (const bool replace : {false, true}) {
           Hops hops(1);
           const auto mount = hops.onward(0);
           hops.drain();
           hops.owner->sessionDel("s1");
           if (replace) hops.owner->sessionIs("s1")->truncationSizeIs(200);
           hops.drain();
           EXPECT_EQ(mount->state(), Mount::ended);
           for (auto* errors : {&hops.pairs[0].ownerErrors, &hops.pairs[0].replicaErrors}) {
             EXPECT_THAT(std::exchange(*errors, {}),
                         testing::ElementsAre(IsError(Error::endedMount, leftTree)));
           }
           const auto again = hops.onward(0);
           hops.drain();
           EXPECT_EQ(again->state(), Mount::refused);
           EXPECT_THAT(again->reason().view(), HasSubstr(leftTree));
           hops.pairs[0].ownerErrors.clear();
           hops.pairs[0].replicaErrors.clear();
           if (!replace) hops.owner->sessionIs("s1")->truncationSizeIs(200);
           EXPECT_NO_THROW(
               hops.pairs[0].owner->publish("s1", hops.owner->session("s1"), Access::writable));
           const auto fresh = hops.onward(0);
           hops.drain();
           ASSERT_TRUE(fresh->isComplete());
           fresh->root<Session>()->truncationSizeIs(300);
           hops.drain();
           EXPECT_EQ(hops.owner->session("s1")->truncationSize(), 300);
         }
       }},
      {"a freed name stays free though the copy is filled again",
       [&] {
         Hops hops(2);
         hops.relay();
         hops.replaceSession();
         hops.drain();
         EXPECT_THAT(hops.leaf->reason().view(), HasSubstr(leftFeed));
         hops.pairs[0].owner->publish("s1", hops.owner->session("s1"), Access::writable);
         const auto refeed = hops.feed();
         hops.drain();
         ASSERT_TRUE(refeed->isComplete());
         EXPECT_EQ(hops.copy->truncationSize(), 200);
         const auto stale = hops.onward();
         hops.drain();
         EXPECT_EQ(stale->state(), Mount::refused);
         EXPECT_NO_THROW(hops.publishOnward());
         const auto fresh = hops.onward();
         hops.drain();
         EXPECT_TRUE(fresh->isComplete());
       }},
      {"a flagged end that crosses the relay's unmount",
       [&] {
         Hops hops(2);
         hops.relay();
         hops.pairs[0].replica->unmount(hops.relayFeed);
         hops.owner->sessionDel("s1");
         transfer(*hops.pairs[0].owner, *hops.pairs[0].replica);
         hops.drain();
         EXPECT_EQ(hops.leaf->state(), Mount::ended);
         const auto stale = hops.onward();
         hops.drain();
         EXPECT_EQ(stale->state(), Mount::refused);
         EXPECT_THAT(stale->reason().view(), HasSubstr(leftFeed));
         EXPECT_NO_THROW(hops.publishOnward());
       }},
      {"a member fed into a tree that the relay publishes whole",
       [&] {
         for (const bool mountedBeforeTheAsk : {false, true}) {
           Hops hops(2);
           const auto own = configFactory("own");
           own->sessionIs("s0");
           hops.copy = own->sessionIs("s1");
           hops.pairs[1].owner->publish("own", own, Access::writable);
           Ptr<Mount> leaf;
           if (mountedBeforeTheAsk) {
             leaf = hops.pairs[1].replica->mount("own");
             hops.drain();
             hops.owner->sessionDel("s1");
           }
           const auto feed = hops.feed();
           hops.drain();
           if (!mountedBeforeTheAsk) {
             leaf = hops.pairs[1].replica->mount("own");
             hops.drain();
             ASSERT_TRUE(leaf->isComplete());
             hops.owner->sessionDel("s1");
             hops.drain();
           }
           EXPECT_EQ(feed->state(), mountedBeforeTheAsk ? Mount::refused : Mount::ended);
           if (mountedBeforeTheAsk) {
             EXPECT_TRUE(leaf->isComplete()) << leaf->reason();
           } else {
             EXPECT_EQ(leaf->reason(),
                       "the peer says 'the mount that feeds the replica has ended'");
           }
         }
       }},
      {"an onward mount while the relay asks again",
       [&] {
         Hops hops(2);
         hops.relay();
         hops.replaceSession();
         hops.drain();
         hops.pairs[0].owner->publish("s1", hops.owner->session("s1"), Access::writable);
         hops.publishOnward();
         const auto refeed = hops.feed();
         const auto leaf = hops.onward();
         hops.pairs[1].drain();
         EXPECT_EQ(leaf->state(), Mount::syncing) << leaf->reason();
         hops.drain();
         ASSERT_TRUE(leaf->isComplete()) << leaf->reason();
         EXPECT_EQ(leaf->root<Session>()->truncationSize(), 200);
       }},
      {"a record between mount accepted and the root",
       [&] {
         Hops hops(2);
         hops.copy = configFactory("config")->sessionIs("s1");
         const auto feed = hops.feed();
         hops.publishOnward();
         const auto leaf = hops.onward();
         hops.pairs[1].drain();
         hops.pairs[0].replica->receive(
             encode({Record::control(Kiv::NboAttrLog::RecordId::mountAccepted,
                                     Payload().u32(feed->number()).u8(1)),
                     Record::control(Kiv::NboAttrLog::RecordId::mountEnded,
                                     Payload().u32(feed->number()).text("forged"))}));
         hops.pairs[1].drain();
         // The feed never began, and the onward mount completes with the replica as it is.
         EXPECT_EQ(feed->state(), Mount::refused);
         EXPECT_THAT(hops.pairs[0].replicaErrors,
                     testing::Contains(IsError(Error::refusedMount, "sent no root")));
         EXPECT_TRUE(leaf->isComplete()) << leaf->reason();
       }},
  };
  for (const auto& [name, play] : cases) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(play());
  }
}

// The relay's feed of a member ends as the member is made anew upstream, and is accepted again,
// many times over, while the relay's host never publishes its copy again: the name stays free,
// and a mount of it is refused, however often, past the 256 that a count of a byte would hold.
TEST(Relay, AFreedNameStaysFreeHoweverOftenItsCopyIsFilledAgain) {
  Hops hops(2);
  hops.relay();
  for (int time = 1; time <= 300; ++time) {
    SCOPED_TRACE("time " + std::to_string(time));
    hops.replaceSession();
    hops.drain();
    hops.pairs[0].owner->publish("s1", hops.owner->session("s1"), Access::writable);
    const auto refeed = hops.feed();
    const auto stale = hops.onward();
    hops.drain();
    ASSERT_TRUE(refeed->isComplete());
    ASSERT_EQ(stale->state(), Mount::refused);
    for (LinkPair& pair : hops.pairs) {
      pair.ownerErrors.clear();
      pair.replicaErrors.clear();
    }
  }
  EXPECT_NO_THROW(hops.publishOnward());
}

// A copy that nothing fills is filled again only by a feed that its owner accepts: an ask that is
// refused without the flag, cut, or unmounted before the answer leaves it unfilled, and a mount of
// it onward ends, or is refused. Its publication holds its name all the while.
TEST(Relay, ACopyThatNothingFillsIsFilledOnlyByAnAcceptedFeed) {
  const std::string leftFeed = "the root has left the replica that feeds it";
  // Each asks for the copy's feed, and then lets the ask come to nothing.
  const std::vector<std::tuple<std::string, std::function<Ptr<Mount>(Hops&)>,
                               std::function<void(Hops&, const Ptr<Mount>&)>>>
      asks{
          {"refused without the flag",
           [](Hops& hops) { return hops.pairs[0].replica->mount("unpublished", hops.copy); },
           [](Hops&, const Ptr<Mount>&) {}},
          {"unmounted before the answer", [](Hops& hops) { return hops.feed(); },
           [](Hops& hops, const Ptr<Mount>& feed) { hops.pairs[0].replica->unmount(feed); }},
          {"cut before the answer", [](Hops& hops) { return hops.feed(); },
           [](Hops& hops, const Ptr<Mount>&) { hops.pairs[0].replica->close(); }},
      };
  for (const auto& [name, ask, fail] : asks) {
    SCOPED_TRACE(name);
    Hops hops(2);
    hops.relay();
    hops.replaceSession();
    hops.drain();
    ASSERT_EQ(hops.leaf->state(), Mount::ended);
    hops.pairs[0].owner->publish("s1", hops.owner->session("s1"), Access::writable);
    hops.publishOnward();
    EXPECT_THROW(hops.publishOnward(), Kiv::NameInUseException);
    const Ptr<Mount> feed = ask(hops);
    const auto during = hops.onward();
    hops.pairs[1].drain();
    fail(hops, feed);
    hops.drain();
    const auto after = hops.onward();
    hops.drain();
    EXPECT_EQ(during->state(), Mount::ended);
    EXPECT_EQ(after->state(), Mount::refused);
    for (const Ptr<Mount>& onward : {during, after}) {
      EXPECT_THAT(onward->reason().view(), HasSubstr(leftFeed));
    }
    EXPECT_THROW(hops.publishOnward(), Kiv::NameInUseException);
  }
}
