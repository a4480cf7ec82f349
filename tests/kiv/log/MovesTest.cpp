// Random runs of a host's mounts, what its peers report that they could not send, and the host
// naming parents anew and making members anew, against what holds each entity and where it lies.

#include <kiv/entity/Dir.h>
#include <support/Mirror.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::Entity;
using Kiv::NboAttrLog::Mount;

constexpr Limits limits{.bufferSize = 49152, .maxRecordSize = 32768, .maxTextSize = 40'000};

/// The host H owns `c` and `x`, and relays `r`, which it mounts from U. Its peers mount what it
/// publishes, on a link each, and write; H names parents for what it holds and for its roots.
struct Moves {
  explicit Moves(unsigned seed) : random(seed) {
    for (const auto& [config, names] :
         {std::pair{c, std::vector<std::string>{"s0", "s1"}}, {x, {"t"}}, {upstream, {"a", "b"}}}) {
      for (const std::string& name : names) config->sessionIs(name);
      config->session(names.front())->srcIntfIs("e1", directionRx);
    }
    feedAnew();
    feed->pair.drain();
    r = feed->mount->root<Config>();
    tops = {c, x, r};
    published = {
        {"c", c}, {"s0", c->session("s0")}, {"e1", c->session("s0")->srcIntf("e1")}, {"x", x},
        {"r", r}, {"a", r->session("a")},   {"ae1", r->session("a")->srcIntf("e1")}};
    for (Peer& peer : peers) {
      for (const auto& [name, root] : published) {
        peer.pair.owner->publish(name, root, Access::writable);
      }
    }
    // What H may name as a parent, besides what it publishes.
    parents = {nullptr, lab, Kiv::makePtr<Kiv::Dir>("other")};
    for (const auto& [name, root] : published) parents.push_back(root);
  }

  struct Peer {
    LinkPair pair{limits};
    std::map<std::string, Ptr<Mount>> mounts;
    /// The omissions that it has heard, and how many it had heard as each mount was asked for.
    std::vector<std::string> omissions;
    std::map<std::string, size_t> heardBefore;
  };
  struct Feed {
    LinkPair pair{limits};
    Ptr<Mount> mount;
  };

  /// U's link to H starts anew, and H mounts the same replica on it.
  void feedAnew() {
    if (feed) feed->pair.replica->close();
    feed.emplace();
    feed->pair.owner->publish("r", upstream, Access::writable);
    feed->mount = feed->pair.replica->mount("r", r);
  }

  /// True if the root is the entity, or holds it: a parent that is only named holds nothing.
  static bool holds(const Ptr<Entity>& root, const Ptr<Entity>& entity) {
    for (Ptr<Entity> at = entity; at; at = at->holder()) {
      if (at == root) return true;
    }
    return false;
  }
  /// True if `top` is the entity, or lies above it by any parent, as it does on a link.
  static bool isAbove(const Ptr<Entity>& top, Ptr<Entity> at) {
    for (; at; at = at->parent()) {
      if (at == top) return true;
    }
    return false;
  }
  static bool overlaps(const Ptr<Entity>& one, const Ptr<Entity>& other) {
    return isAbove(one, other) || isAbove(other, one);
  }
  static bool isLive(const Ptr<Mount>& mount) {
    return mount->state() == Mount::requested || mount->state() == Mount::syncing ||
           mount->state() == Mount::complete;
  }

  void drain() {
    for (int turn = 0; turn < 4; ++turn) {
      feed->pair.drain();
      for (Peer& peer : peers) peer.pair.drain();
    }
  }
  /// Fails on an error that no event of the run explains, and keeps the omissions that each peer
  /// hears.
  void takeErrors() {
    const auto take = [&](std::vector<Error>& errors, std::initializer_list<Error::Kind> allowed,
                          std::vector<std::string>* omissions) {
      for (const Error& error : std::exchange(errors, {})) {
        EXPECT_TRUE(std::ranges::count(allowed, error.kind) > 0) << error.text;
        if (omissions && error.kind == Error::omittedByPeer) omissions->emplace_back(error.text);
      }
    };
    // An omission of the relayed tree goes on to U, whose tree lacks the change too.
    take(feed->pair.ownerErrors, {Error::omittedByPeer}, nullptr);
    take(feed->pair.replicaErrors, {}, nullptr);
    for (Peer& peer : peers) {
      take(peer.pair.ownerErrors, {Error::endedMount, Error::refusedMount, Error::omittedByPeer},
           nullptr);
      take(peer.pair.replicaErrors,
           {Error::endedMount, Error::refusedMount, Error::refusedWrite, Error::omittedByPeer},
           &peer.omissions);
    }
  }

  void note(const std::string& event) { history += event + "\n"; }
  static std::string named(const Ptr<Entity>& entity) {
    return entity ? std::string(entity->fullName().view()) : "null";
  }

  Peer& pickPeer() { return peers[random() % peers.size()]; }
  template <class T>
  const T& pick(const std::vector<T>& choices) {
    return choices[random() % choices.size()];
  }

  /// A mount is refused if its root has left its tree since it was published, or if it overlaps
  /// a live one on its link, where a root lies under a parent that only names it too; otherwise
  /// it completes.
  void mount() {
    Peer& peer = pickPeer();
    const auto [name, root] = pick(std::vector(published.begin(), published.end()));
    if (peer.mounts.contains(name) && isLive(peer.mounts[name])) return;
    bool overlapsLive = lost.contains(name);
    for (const auto& [other, mount] : peer.mounts) {
      overlapsLive |= isLive(mount) && overlaps(published.at(other), root);
    }
    note("peer " + std::to_string(&peer - peers.data()) + " mounts " + name);
    const Ptr<Mount> mount = peer.pair.replica->mount(name);
    peer.mounts[name] = mount;
    peer.heardBefore[name] = peer.omissions.size();
    drain();
    SCOPED_TRACE("a mount of " + name);
    if (overlapsLive) {
      EXPECT_EQ(mount->state(), Mount::refused);
    } else {
      EXPECT_EQ(mount->state(), Mount::complete) << mount->reason();
    }
  }

  void unmount() {
    Peer& peer = pickPeer();
    std::vector<std::pair<std::string, Ptr<Mount>>> live;
    for (const auto& [name, mount] : peer.mounts) {
      if (isLive(mount)) live.emplace_back(name, mount);
    }
    if (live.empty()) return;
    const auto [name, mount] = pick(live);
    note("peer " + std::to_string(&peer - peers.data()) + " unmounts " + name);
    peer.pair.replica->unmount(mount);
    drain();
    EXPECT_EQ(mount->state(), Mount::ended) << name;
  }

  /// A peer writes what its link cannot carry, and so reports an omission: every other peer whose
  /// complete mount holds the entity hears of it.
  void report() {
    Peer& writer = pickPeer();
    std::vector<std::pair<std::string, Ptr<Mount>>> complete;
    for (const auto& [name, mount] : writer.mounts) {
      if (mount->isComplete()) complete.emplace_back(name, mount);
    }
    if (complete.empty()) return;
    const auto [name, mount] = pick(complete);
    // The entity on H's side, and its copy on the peer's, found by the same names.
    Ptr<Entity> entity = published.at(name);
    Ptr<Entity> copy = mount->rootEntity();
    if (const auto config = Kiv::dynamicCast<Config>(entity)) {
      std::vector<Ptr<Session>> sessions;
      for (const auto& session : config->session()) sessions.emplace_back(session);
      const Ptr<Session> session = pick(sessions);
      entity = session;
      copy = mount->root<Config>()->session(session->name());
    }
    if (const auto session = Kiv::dynamicCast<Session>(entity); session && random() % 2) {
      if (session->srcIntf("e1")) {
        entity = session->srcIntf("e1");
        copy = Kiv::dynamicCast<Session>(copy)->srcIntf("e1");
      }
    }
    ASSERT_TRUE(copy) << name;
    note("peer " + std::to_string(&writer - peers.data()) + " cannot send a change of " +
         named(entity) + ", written through " + name);
    const std::string attribute = Kiv::dynamicCast<Session>(copy) ? "sessionAcl" : "srcAcl";
    // Each report writes a text of its own, which is a change whatever the copy held.
    const auto text =
        std::to_string(++reports) + std::string(longText(limits.maxTextSize + 1).view());
    if (const auto session = Kiv::dynamicCast<Session>(copy)) {
      session->sessionAclIs(text);
    } else {
      Kiv::dynamicCast<SrcIntf>(copy)->srcAclIs(text);
    }
    drain();
    takeErrors();
    for (Peer& peer : peers) {
      if (&peer == &writer) continue;
      for (const auto& [other, its] : peer.mounts) {
        if (!its->isComplete() || !holds(published.at(other), entity)) continue;
        // A report that the link has told this mount already, and keeps, is not told again.
        // The text names the entity and the attribute, quoted as the peer quotes.
        const auto isOfIt = [&](const std::string& text) {
          return text.find(std::string(entity->name().view()) + "\\', " + attribute) != text.npos;
        };
        EXPECT_TRUE(std::any_of(peer.omissions.begin() + peer.heardBefore.at(other),
                                peer.omissions.end(), isOfIt))
            << testing::PrintToString(peer.omissions) << named(entity)
            << " was left out, written through " << name << ", and a peer that mounts " << other
            << " did not hear";
      }
    }
  }

  /// Naming a parent for a held entity is refused; a root may be named under any that it does not
  /// hold. That changes no mount, but that a mount at or below the root ends where its link has
  /// another mount at or above the new parent.
  void move() {
    std::vector<Ptr<Entity>> movable{c,
                                     x,
                                     r,
                                     c->session("s0"),
                                     c->session("s1"),
                                     c->session("s0")->srcIntf("e1"),
                                     r->session("a"),
                                     r->session("a")->srcIntf("e1")};
    const Ptr<Entity> entity = pick(movable);
    const Ptr<Entity> parent = pick(parents);
    const Ptr<Entity> before = entity->parent();
    const bool isHeld = std::ranges::count(tops, entity) == 0;
    bool isAncestor = false;
    for (Ptr<Entity> at = parent; at; at = at->parent()) isAncestor |= at == entity;
    const bool isRefused = isHeld || isAncestor;
    std::vector<std::pair<Ptr<Mount>, Mount::State>> states;
    for (const Peer& peer : peers) {
      for (const auto& [name, mount] : peer.mounts) {
        bool ends = false;
        for (const auto& [other, live] : peer.mounts) {
          ends |= !isRefused && isLive(mount) && isLive(live) &&
                  isAbove(entity, published.at(name)) && isAbove(published.at(other), parent);
        }
        states.emplace_back(mount, ends ? Mount::ended : mount->state());
      }
    }
    note("H names " + named(parent) + " the parent of " + named(entity));
    if (isRefused) {
      EXPECT_THROW(entity->parentIs(parent), Kiv::RangeException);
      EXPECT_EQ(entity->parent(), before);
    } else {
      entity->parentIs(parent);
      EXPECT_EQ(entity->parent(), parent);
    }
    drain();
    for (const auto& [mount, state] : states) {
      EXPECT_EQ(mount->state(), state) << mount->name() << ": " << mount->reason();
    }
  }

  /// H deletes a session of its own and makes it anew, or U one of the relayed tree: the mounts of
  /// it, and of what it holds, end, and a mount of their names is refused until H publishes the
  /// new session, or its member, under them.
  void replace() {
    const std::tuple<Ptr<Config>, Ptr<Config>, std::string> choices[] = {
        {c, c, "s0"}, {c, c, "s1"}, {x, x, "t"}, {upstream, r, "a"}, {upstream, r, "b"}};
    const auto& [owner, here, session] = choices[random() % std::size(choices)];
    const Ptr<Entity> old = here->session(session);
    if (!old) return;  // The relayed tree has yet to arrive.
    std::vector<std::string> names;
    for (const auto& [name, root] : published) {
      if (holds(old, root)) names.push_back(name);
    }
    std::vector<Ptr<Mount>> live;
    for (const Peer& peer : peers) {
      for (const std::string& name : names) {
        if (peer.mounts.contains(name) && isLive(peer.mounts.at(name))) {
          live.push_back(peer.mounts.at(name));
        }
      }
    }
    note(named(old) + " is deleted and made anew");
    const bool hadMember = bool(owner->session(session)->srcIntf("e1"));
    owner->sessionDel(session);
    if (hadMember) {
      owner->sessionIs(session)->srcIntfIs("e1", directionRx);
    } else {
      owner->sessionIs(session);
    }
    drain();
    for (const Ptr<Mount>& mount : live) {
      EXPECT_EQ(mount->state(), Mount::ended) << mount->name();
      EXPECT_THAT(mount->reason().view(), testing::HasSubstr("the root has left")) << mount->name();
    }
    for (const std::string& name : names) lost.insert(name);
    if (random() % 2 || !here->session(session)) return;
    note("H publishes the new " + named(here->session(session)));
    for (const std::string& name : names) {
      const Ptr<Entity> fresh = Kiv::dynamicCast<Session>(published.at(name))
                                    ? Ptr<Entity>(here->session(session))
                                    : Ptr<Entity>(here->session(session)->srcIntf("e1"));
      for (Peer& peer : peers)
        EXPECT_NO_THROW(peer.pair.owner->publish(name, fresh, Access::writable));
      published[name] = fresh;
      lost.erase(name);
    }
  }

  /// H's feed of `r` starts anew, which ends the onward mounts of `r` and of what it holds.
  void restartFeed() {
    note("H's feed of r starts anew");
    feedAnew();
    drain();
    EXPECT_TRUE(feed->mount->isComplete()) << feed->mount->reason();
  }

  std::mt19937 random;
  Ptr<Config> c = configFactory("c");
  Ptr<Config> x = configFactory("x");
  Ptr<Config> upstream = configFactory("r");
  Ptr<Config> r;
  Ptr<Kiv::Dir> lab = Kiv::makePtr<Kiv::Dir>("lab");
  std::optional<Feed> feed;
  std::vector<Ptr<Entity>> tops;
  std::map<std::string, Ptr<Entity>> published;
  /// The names whose root has left its tree since H published it.
  std::set<std::string> lost;
  std::vector<Ptr<Entity>> parents;
  std::vector<Peer> peers = std::vector<Peer>(3);
  size_t reports = 0;
  /// What the run did, for a failure.
  std::string history;
};

TEST(Moves, NoMoveOfAParentMissesAPeerOrCrashes) {
  for (unsigned seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Moves moves(seed);
    moves.drain();
    for (int event = 0; event < 60 && !testing::Test::HasFailure(); ++event) {
      switch (moves.random() % 9) {
        case 0:
        case 1:
          moves.mount();
          break;
        case 2:
          moves.unmount();
          break;
        case 3:
        case 4:
          moves.report();
          break;
        case 5:
        case 6:
          moves.move();
          break;
        case 7:
          moves.replace();
          break;
        default:
          moves.restartFeed();
      }
      moves.takeErrors();
    }
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "the events of the run:\n" << moves.history;
      break;
    }
  }
}

}  // namespace
