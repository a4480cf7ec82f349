// Where an entity lies, as the log asks it. What holds an entity (a collection, a directory's
// entry, a single child) decides what leaves a tree, what a mount sends and what ends with it. A
// parent that parentIs() only names decides the entity's name and where it lies on a link, and
// nothing else.

#include <kiv/entity/Dir.h>
#include <support/Mirror.h>

#include <functional>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::Dir;
using Kiv::Entity;
using Kiv::NboAttrLog::Mount;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* leftTree = "the root has left its tree";
constexpr const char* leftFeed = "the root has left the replica that feeds it";

/// A session of a configuration that has once left its tree, and so counts a departure.
Ptr<Session> departedSession() {
  const auto config = configFactory("gone");
  const Ptr<Session> session = config->sessionIs("s");
  config->sessionDel("s");
  return session;
}

/// Mounts `name` on the pair, and drains.
Ptr<Mount> mountOf(LinkPair& pair, const char* name) {
  const Ptr<Mount> mount = pair.replica->mount(name);
  pair.drain();
  return mount;
}

// A named parent, or naming one anew, is no departure of the entity or of what it holds, and
// cannot cancel one: a publication keeps its name while the root stays where it is held, and
// loses it as the root, or what holds the published member, leaves.
TEST(Places, ANamedParentNeitherMakesNorCancelsADeparture) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases{
      {"a root named under, and then off, an entity that has left a tree",
       [] {
         const auto root = configFactory("root");
         root->parentIs(departedSession());
         LinkPair pair;
         pair.owner->publish("root", root, Access::writable);
         root->parentIs(nullptr);
         const auto mount = mountOf(pair, "root");
         EXPECT_TRUE(mount->isComplete()) << mount->reason();
         EXPECT_THROW(pair.owner->publish("root", root), Kiv::NameInUseException);
         root->parentIs(departedSession());
         EXPECT_TRUE(mount->isComplete()) << mount->reason();
         EXPECT_THAT(pair.ownerErrors, IsEmpty());
       }},
      {"a member deleted under a root that moves off a departed parent",
       [] {
         const auto root = configFactory("root");
         root->parentIs(departedSession());
         root->sessionIs("s")->truncationSizeIs(100);
         LinkPair pair;
         pair.owner->publish("s", root->session("s"), Access::writable);
         root->sessionDel("s");
         root->parentIs(nullptr);
         const auto stale = mountOf(pair, "s");
         EXPECT_EQ(stale->state(), Mount::refused);
         EXPECT_THAT(stale->reason().view(), HasSubstr(leftTree));
         root->sessionIs("s")->truncationSizeIs(200);
         EXPECT_NO_THROW(pair.owner->publish("s", root->session("s"), Access::writable));
         const auto fresh = mountOf(pair, "s");
         ASSERT_TRUE(fresh->isComplete()) << fresh->reason();
         fresh->root<Session>()->truncationSizeIs(300);
         pair.drain();
         EXPECT_EQ(root->session("s")->truncationSize(), 300);
       }},
  };
  for (const auto& [name, play] : cases) {
    SCOPED_TRACE(name);
    play();
  }
}

// A departure ends the mounts served of all that the departed holds, at every depth, and a mount
// of any of those is refused so from then on, whichever holder lets go.
TEST(Places, ADepartureEndsTheMountsOfAllThatItHoldsAtEveryDepth) {
  const auto dirIn = [](Dir& dir, const char* name) {
    return Kiv::dynamicCast<Dir>(Ptr<Entity>(dir.newEntity("Kiv::Dir", name)));
  };
  const auto configIn = [](Dir& dir) {
    return Kiv::dynamicCast<Config>(Ptr<Entity>(dir.newEntity("Mirroring::Config", "config")));
  };
  // Each builds a configuration under `lab`, and names the entry of `lab` that is to leave.
  const std::vector<std::pair<const char*, std::function<Ptr<Config>(Dir&)>>> cases{
      {"a configuration leaves a directory", [&](Dir& lab) { return configIn(lab); }},
      {"a directory leaves a directory", [&](Dir& lab) { return configIn(*dirIn(lab, "d")); }},
      {"two directories down", [&](Dir& lab) { return configIn(*dirIn(*dirIn(lab, "d"), "e")); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    const auto lab = Kiv::makePtr<Dir>("lab");
    const Ptr<Config> config = build(*lab);
    config->sessionIs("s");
    LinkPair pair;
    pair.owner->publish("config", config, Access::writable);
    pair.owner->publish("s", config->session("s"), Access::writable);
    const auto ofRoot = mountOf(pair, "config");
    LinkPair other;
    other.owner->publish("s", config->session("s"), Access::writable);
    const auto ofMember = mountOf(other, "s");
    ASSERT_TRUE(ofRoot->isComplete());
    ASSERT_TRUE(ofMember->isComplete());

    // It is kept, so that what it holds goes with it, and not as it is destroyed.
    const Ptr<Entity> departed = lab->entryDel(lab->entry("d") ? "d" : "config");
    pair.drain();
    other.drain();
    for (const Ptr<Mount>& mount : {ofRoot, ofMember}) {
      EXPECT_EQ(mount->state(), Mount::ended);
      EXPECT_THAT(mount->reason().view(), HasSubstr(leftTree));
    }
    for (const char* each : {"config", "s"}) {
      const auto again = mountOf(pair, each);
      EXPECT_EQ(again->state(), Mount::refused) << each;
      EXPECT_THAT(again->reason().view(), HasSubstr(leftTree)) << each;
    }
  }
}

}  // namespace

namespace {

/// A relay H mounts U's configuration "r", with a session "a", and owns `own`, with a session "o",
/// which it publishes onward beside its replica.
struct Relay {
  Relay() {
    upstream->sessionIs("a");
    own->sessionIs("o");
    feed.owner->publish("r", upstream, Access::writable);
    feedMount = feed.replica->mount("r");
    feed.drain();
    r = feedMount->root<Config>();
    onward.owner->publish("own", own, Access::writable);
    onward.owner->publish("o", own->session("o"), Access::writable);
  }
  void drain() {
    for (int turn = 0; turn < 3; ++turn) {
      feed.drain();
      onward.drain();
    }
  }

  Ptr<Config> upstream = configFactory("r");
  Ptr<Config> own = configFactory("own");
  Ptr<Config> r;
  LinkPair feed;
  LinkPair onward;
  Ptr<Mount> feedMount;
};

}  // namespace

// A host's own tree and its replica may be named under each other; neither becomes part of the
// other by it. Each case ends with the named tree's onward mounts complete, and mounted anew.
TEST(Places, AHostsOwnTreeAndAReplicaNamedUnderEachOtherStayApart) {
  const std::vector<std::pair<const char*, std::function<void(Relay&)>>> cases{
      {"the own tree under a member of the replica, which leaves",
       [](Relay& relay) {
         relay.own->parentIs(relay.r->session("a"));
         relay.upstream->sessionDel("a");
       }},
      {"the own tree under a member of the replica, as the feed is asked for again",
       [](Relay& relay) {
         relay.own->parentIs(relay.r->session("a"));
         relay.feed.replica->unmount(relay.feedMount);
         relay.drain();
         relay.feedMount = relay.feed.replica->mount("r", relay.r);
       }},
      {"the replica under the own tree, as its feed ends",
       [](Relay& relay) {
         relay.r->parentIs(relay.own);
         relay.feed.replica->unmount(relay.feedMount);
       }},
  };
  for (const auto& [name, play] : cases) {
    SCOPED_TRACE(name);
    Relay relay;
    const auto whole = mountOf(relay.onward, "own");
    LinkPair other;
    other.owner->publish("o", relay.own->session("o"), Access::writable);
    const auto member = mountOf(other, "o");
    play(relay);
    // Nothing is drained between the play and the new mount: an ask may still be on its way.
    LinkPair later;
    later.owner->publish("own", relay.own, Access::writable);
    const auto again = later.replica->mount("own");
    later.drain();
    relay.drain();
    other.drain();
    for (const Ptr<Mount>& mount : {Ptr<Mount>(whole), Ptr<Mount>(member), Ptr<Mount>(again)}) {
      EXPECT_TRUE(mount->isComplete()) << mount->name() << ": " << mount->reason();
    }
    // A member that leaves the own tree ends its mounts as one that left a tree, not a replica.
    relay.own->sessionDel("o");
    other.drain();
    EXPECT_EQ(member->state(), Mount::ended);
    EXPECT_THAT(member->reason().view(), HasSubstr(leftTree));
  }
}

// No two mounts of one link overlap, whichever comes first: the mount or the parent that places
// one root under the other. A move ends the mount that now lies in another's tree, on that link
// alone.
TEST(Places, NoTwoMountsOfALinkOverlapWhateverTheOrder) {
  for (const bool mountedFirst : {false, true}) {
    SCOPED_TRACE(mountedFirst ? "both mounted, then placed" : "placed, then the parent mounted");
    const auto parent = configFactory("parent");
    parent->sessionIs("s");
    const auto root = configFactory("root");
    LinkPair pair;
    LinkPair other;
    for (LinkPair* each : {&pair, &other}) {
      each->owner->publish("parent", parent, Access::writable);
      each->owner->publish("root", root, Access::writable);
    }
    const auto below = mountOf(pair, "root");
    const auto elsewhere = mountOf(other, "root");
    const Ptr<Mount> above = mountedFirst ? mountOf(pair, "parent") : nullptr;
    root->parentIs(parent->session("s"));
    pair.drain();
    other.drain();
    if (mountedFirst) {
      EXPECT_TRUE(above->isComplete());
      EXPECT_EQ(below->state(), Mount::ended);
      EXPECT_THAT(below->reason().view(), HasSubstr("in the tree of another mount"));
    } else {
      EXPECT_TRUE(below->isComplete());
      const auto refused = mountOf(pair, "parent");
      EXPECT_EQ(refused->state(), Mount::refused);
      EXPECT_THAT(refused->reason().view(), HasSubstr("on the connection already"));
    }
    EXPECT_TRUE(elsewhere->isComplete());
  }
}

// A root's tree is kept by its path, which a named parent is part of: a mount from before the root
// moved and one from after share what the writer of either could not send.
TEST(Places, AnOmissionReachesTheMountsOfARootFromBeforeAndAfterItMoved) {
  constexpr Limits limits{.bufferSize = 49152, .maxRecordSize = 32768, .maxTextSize = 40'000};
  const auto parent = configFactory("parent");
  parent->sessionIs("s");
  const auto root = configFactory("root");
  root->sessionIs("t");
  LinkPair before(limits);
  LinkPair after(limits);
  for (LinkPair* each : {&before, &after}) each->owner->publish("root", root, Access::writable);
  const auto early = mountOf(before, "root");
  root->parentIs(parent->session("s"));
  early->root<Config>()->session("t")->sessionAclIs(longText(limits.maxTextSize + 1));
  before.drain();
  const auto late = mountOf(after, "root");
  ASSERT_TRUE(late->isComplete());
  EXPECT_THAT(after.replicaErrors,
              testing::ElementsAre(IsError(Error::omittedByPeer, "root/session/t\\', sessionAcl")));
}

// A mount's tree is kept where its root lies now, whatever moved it: an omission of the owner's
// reaches the onward mounts of that tree, and only those. H mounts O's "cfg" where it lies below
// one more directory than O's root does, and then moves it to the path of O's root, which H's own
// tree, mounted read-only by O and writably by B, has too.
TEST(Places, AnOmissionFollowsTheTreeWhereverItsRootIsMoved) {
  constexpr Limits limits{.bufferSize = 49152, .maxRecordSize = 32768, .maxTextSize = 40'000};
  const auto dirIn = [](Dir& dir, const char* name) {
    return Kiv::dynamicCast<Dir>(Ptr<Entity>(dir.newEntity("Kiv::Dir", name)));
  };
  const auto configIn = [](Dir& dir) {
    return Kiv::dynamicCast<Config>(Ptr<Entity>(dir.newEntity("Mirroring::Config", "cfg")));
  };
  struct Move {
    const char* name;
    bool belowLab;  ///< O's root, and H's own tree, lie at "lab/cfg"; else at "cfg".
    /// Builds the replica under `top`, a directory "top", and moves it, returning what left.
    std::function<Ptr<Config>(Dir& top)> place;
    std::function<Ptr<Entity>(Dir& top, Config& replica)> move;
  };
  const std::vector<Move> moves{
      {"a holder lets its entry go", false, [&](Dir& top) { return configIn(top); },
       [](Dir& top, Config&) { return top.entryDel("cfg"); }},
      {"a directory leaves the one that holds it", true,
       [&](Dir& top) { return configIn(*dirIn(top, "lab")); },
       [](Dir& top, Config&) { return top.entryDel("lab"); }},
      {"a parent that only names it lets it go", false,
       [](Dir& top) {
         const Ptr<Config> replica = configFactory("cfg");
         replica->parentIs(Ptr<Entity>(&top));
         return replica;
       },
       [](Dir&, Config& replica) {
         replica.parentIs(nullptr);
         return nullptr;
       }},
  };
  for (const Move& each : moves) {
    SCOPED_TRACE(each.name);
    const auto named = [&](Ptr<Config> config) {
      if (each.belowLab) config->parentIs(Kiv::makePtr<Dir>("lab"));
      return config;
    };
    const auto owners = named(configFactory("cfg"));
    for (const char* name : {"t0", "t1"}) owners->sessionIs(name);
    const auto own = named(configFactory("cfg"));
    own->sessionIs("t0");
    const auto top = Kiv::makePtr<Dir>("top");

    LinkPair up(limits);  // O, and H's link to it.
    up.owner->publish("cfg", owners, Access::writable);
    const Ptr<Config> replica = each.place(*top);
    const auto feed = up.replica->mount("cfg", replica);
    up.replica->publish("own", own);
    const auto ofOwn = up.owner->mount("own");
    up.drain();
    ASSERT_TRUE(feed->isComplete()) << feed->reason();
    ASSERT_TRUE(ofOwn->isComplete()) << ofOwn->reason();
    LinkPair other(limits);  // B, which shares only H's own tree.
    other.owner->publish("own", own, Access::writable);
    const auto ofB = mountOf(other, "own");

    const Ptr<Entity> departed = each.move(*top, *replica);
    LinkPair down(limits);  // L, which mounts a session of the replica.
    down.owner->publish("t1", replica->session("t1"), Access::writable);
    const auto ofL = mountOf(down, "t1");
    ASSERT_TRUE(ofL->isComplete()) << ofL->reason();
    for (const char* name : {"t0", "t1"}) {
      owners->session(name)->sessionAclIs(longText(limits.maxTextSize + 1));
    }
    for (int turn = 0; turn < 3; ++turn) {
      up.drain();
      down.drain();
      other.drain();
    }
    EXPECT_TRUE(feed->isComplete()) << feed->reason();
    // L's mount shares the replica's tree, all of it; B's shares H's own tree alone.
    EXPECT_THAT(down.replicaErrors,
                testing::ElementsAre(IsError(Error::omittedByPeer, "t0\\', sessionAcl"),
                                     IsError(Error::omittedByPeer, "t1\\', sessionAcl")));
    EXPECT_THAT(other.replicaErrors, IsEmpty());
  }
}
