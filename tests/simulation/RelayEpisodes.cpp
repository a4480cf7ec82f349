// The episodes that try what a relay promises: a mount through it completes with the owner's state,
// and whoever lacks a change hears of it. They too start and end with every replica equal to the
// owner.

#include <kiv/core/ScopedValue.h>
#include <simulation/Report.h>
#include <simulation/Run.h>

#include <algorithm>
#include <deque>

namespace Simulation {
namespace {

std::vector<Contents> contentsOfTrees(const Forest& forest) {
  std::vector<Contents> trees;
  for (size_t tree = 0; tree < forest.roots.size(); ++tree) {
    trees.push_back(contentsOf(Site{{Kiv::wrap(forest.roots[tree]), tree}, "/"}));
  }
  return trees;
}

/// A link of the episode's own, on which a relay publishes a member of its replica.
struct SideLink {
  SideLink(const char* name, const Limits& limits)
      : name(name), link(Kiv::makePtr<Link>(name, limits)) {
    listen();
  }
  ~SideLink() {
    closing = true;
    link->close();
  }

  /// The link is cut: its host closes it, and goes on with a new one.
  void renew(const Limits& limits) {
    closing = true;
    link->close();
    link = Kiv::makePtr<Link>(name, limits);
    listen();
    closing = heardEnd = heardRefusal = heardLeave = false;
  }

  const char* name;
  Ptr<Link> link;
  bool heardEnd = false;
  bool heardRefusal = false;
  /// A mount's end said that its root had left the tree or replica that fed it.
  bool heardLeave = false;
  /// What a link that closes with a reference waiting says is no news.
  bool closing = false;
  /// Writes that crossed the end of their mount, which this host refuses, are no news either.
  bool refusesLateWrites = false;

 private:
  void listen() {
    link->errorHandlerIs([this](const Error& error) {
      const std::string text(error.text);
      step("  %s hears: %.200s", name, text.c_str());
      if (error.kind == Error::endedMount) {
        heardEnd = true;
        heardLeave = heardLeave || text.find("the root has left") != text.npos;
      } else if (error.kind == Error::refusedMount) {
        heardRefusal = true;
      } else if (!closing && !(refusesLateWrites && error.kind == Error::refusedRecord)) {
        fail(std::string(name) + " hears: " + text);
      }
    });
  }
};

/// A peer of a relay that mounts a member of the relay's replica, on a connection of its own.
struct Leaf {
  Leaf(const char* name, const Limits& limits)
      : publisher("the relay", limits), follower(name, limits) {}

  SideLink publisher;
  SideLink follower;
  Ptr<Mount> mount;
  bool wasComplete = false;
  /// The mount completed while the relay's feed was complete, and how often that feed, or a hop
  /// above it, had been disturbed then.
  bool completedWithFeed = false;
  size_t feedAtCompletion = 0;
  bool hasWritten = false;
  /// A mount was refused, and the relay's host is to publish what its replica has there now.
  bool mustRepublish = false;
  /// Its mount waits for a referent that its link lacks.
  bool isDone = false;

  /// Of a leaf of a leaf: the leaf whose host publishes its copy of the member to this one.
  Leaf* source = nullptr;
  /// Its host publishes its copy onward, and so mounts again onto that copy after an end.
  bool isRelay = false;
  /// What its mounts fill, from the first that has a root until one is refused.
  Ptr<Entity> copy;
  /// A copy that nothing fills: its mount was refused as the member had left the relay's replica.
  Ptr<Entity> unfilled;
  /// What its publisher published to it last.
  Ptr<Entity> published;
  /// How many mounts it has asked for. Each ends the mounts of its copy onward.
  size_t mounts = 0;
};

void moveAll(Link& one, Link& other) {
  while (one.hasOutput() || other.hasOutput()) {
    for (auto [from, to] : {std::pair{&one, &other}, std::pair{&other, &one}}) {
      const std::string bytes(from->output());
      from->outputSent(bytes.size());
      to->receive(bytes);
    }
  }
}

}  // namespace

// The relay's feed is cut while the owner deletes, rewrites and enlarges, and mounted again on a
// new link. The replicas behind the relay mount meanwhile, some before the relay has heard from the
// owner, and one of them writes as soon as its mount is complete. Now and then the owner's side
// mounts a root of the relay's own on that link, and unmounts it before it has answered the relay:
// each side numbers its own mounts, so that mount and the relay's first request share a number.
// The relay may then unmount the tree of that request and ask for it again.
void Run::remountFeedUnderLeaves() {
  std::vector<Channel*> feeds;
  for (Channel& channel : channels_) {
    if (isRelay(channel)) feeds.push_back(&channel);
  }
  if (feeds.empty()) return;
  Channel& feed = *feeds[generator_.below(feeds.size())];
  step("episode: the feed of %s starts again with a large first state while its replicas mount",
       feed.replica.forest.name.c_str());
  const std::vector<Channel*> fed = fedBy(feed);
  const size_t subject = owner().subject();
  feed.cut();
  for (int count = 0; count < 3; ++count) {
    const Place place = owner().pick(subject, generator_);
    generator_.oneIn(3) ? changer_->remove(place.entity()) : enlarge(place);
  }
  for (int count = 0; count < 10; ++count) changer_->changeOnce(owner().pick(subject, generator_));
  drain();

  std::vector<Channel*> writers;
  const auto isWritable = [](const Channel* hop) { return hop->access() == Access::writable; };
  for (Channel* channel : fed) {
    if (channel != &feed && std::ranges::all_of(pathOf(*channel), isWritable)) {
      writers.push_back(channel);
    }
  }
  Channel* writer =
      writers.empty() || generator_.oneIn(4) ? nullptr : writers[generator_.below(writers.size())];
  writerIs(writer);

  {
    const Kiv::ScopedValue still(stillOwner_, contentsOfTrees(owner()));
    const bool endsServedMount = generator_.oneIn(3);
    // Then the subject is the relay's first request, whose number the owner's side gives its own.
    if (endsServedMount) feed.mount(subject);
    for (size_t tree = 0; tree <= subject; ++tree) feed.mount(tree);
    if (endsServedMount) {
      step("%s serves the owner's side a mount, which it ends at once",
           feed.replica.forest.name.c_str());
      const std::vector<KivType*> types = rootTypes();
      const Ptr<GenericIf> own = generator_.newRoot(*types[generator_.below(types.size())]);
      feed.replica.link->publish("own", Kiv::unwrap<Ptr<Entity>>(own));
      const auto served = feed.source.link->mount("own");
      feed.move(feed.source, everything, everything);
      feed.source.link->unmount(served);
      feed.move(feed.source, everything, everything);
      // The relay's answer sends its own root, which is no echo.
      const Kiv::ScopedValue answers(feed.replica.maySend, true);
      feed.move(feed.replica, everything, 0);
      if (generator_.oneIn(2)) feed.unmount(subject);
    }
    // Otherwise the replicas behind the relay mount before it has heard from the owner.
    if (generator_.oneIn(2)) moveSomeBytes(feed);
    for (Channel* channel : fed) {
      for (size_t tree = 0; tree <= subject; ++tree) channel->mount(tree);
    }
    const auto allMounted = [&] {
      return std::ranges::all_of(fed, [](const Channel* channel) { return channel->isComplete(); });
    };
    for (int turn = 0; turn < 2000 && !allMounted(); ++turn) {
      Channel& channel = *fed[generator_.below(fed.size())];
      // A mount that has ended with its source's is made again.
      if (generator_.oneIn(4)) {
        for (size_t tree = 0; tree <= subject; ++tree) channel.mount(tree);
      }
      moveSomeBytes(channel);
      if (writer && !stillOwner_.empty() && mayWrite()) {
        stillOwner_.clear();
        for (U64 count = 1 + generator_.below(4); count > 0; --count) change();
      }
    }
  }
  settle();
}

// One hop takes shorter strings than the others: one from the owner to a relay, or one onward from
// a relay, which tells what it leaves out back to those that may have made the change. Behind that
// hop, replicas that mount only after a change it leaves out, or again after a cut, lack that
// change like the rest. No other host hears of it unless told back, which none that may only read
// hears.
void Run::omitOnOneHop() {
  std::vector<Channel*> hops;
  for (Channel& channel : channels_) {
    if (isRelay(channel) || channel.feed) hops.push_back(&channel);
  }
  if (hops.empty()) return;
  Channel& narrow = *hops[generator_.below(hops.size())];
  step("episode: what %s cannot be sent, every replica behind it hears of, however late it mounts",
       narrow.replica.forest.name.c_str());
  Limits small = limits_;
  small.maxTextSize = 40'000;
  for (const Place& place : owner().everything()) changer_->shortenTexts(place, small.maxTextSize);
  drain();

  const std::vector<Channel*> fed = fedBy(narrow);
  std::deque<Expectation> told;
  const Expectation refusal(narrow.source, Error::refusedWrite);
  for (Channel* channel : fed) told.emplace_back(channel->replica, Error::omittedByPeer);
  std::deque<Expectation> toldBack;
  std::deque<Kiv::ScopedValue<bool>> holding;
  for (Channel& channel : channels_) {
    for (Channel::End* end : {&channel.source, &channel.replica}) {
      if (end == &channel.replica && std::ranges::count(fed, &channel) > 0) continue;
      toldBack.emplace_back(*end, Error::omittedByPeer);
      holding.emplace_back(end->lacksNothing, true);
    }
  }
  narrow.limitsAre(small);
  narrow.cut();
  mountEverything();

  const size_t subject = owner().subject();
  for (Channel* channel : fed) {
    if (channel == &narrow || generator_.oneIn(3)) continue;
    generator_.oneIn(2) ? channel->unmount(subject) : void(channel->cut());
  }
  const Place place = owner().pick(subject, generator_);
  for (int count = 0; count < 4; ++count) changer_->changeOnce(place, small.maxTextSize + 1);
  for (int turn = 0; turn < 20; ++turn) {
    Channel& channel = *fed[generator_.below(fed.size())];
    moveSomeBytes(channel);
    if (&channel != &narrow && generator_.oneIn(8)) channel.cut();
  }
  mountEverything();

  const std::string expected = owner().describe();
  for (size_t at = 0; at < fed.size(); ++at) {
    const Forest& replica = fed[at]->replica.forest;
    if (replica.describe() == expected || told[at].isMet()) continue;
    requireSame(expected, replica, "lacks a change, and its host was not told");
  }
  changer_->shortenTexts(place, small.maxTextSize);
  narrow.limitsAre(limits_);
  narrow.cut();
  settle();
}

// A relay publishes a member of its replica to one or two leaves, each on a link of its own, while
// its feed comes and goes: now and then it publishes while the feed is down, after a cut, or asked
// for and not yet live. Or the owner publishes a member of its own tree so, and has no feed. The
// owner deletes the member, or one that holds it, or makes it anew, and the leaves mount it before
// that or only after, and write. A live mount then ends on both sides, or follows what the owner
// has there; a later one is refused on both sides if the member has left the replica, and the
// relay's host publishes what is there now under the same name. A mount that completes while the
// relay's feed is complete holds the owner's state: one that is still syncing as the feed begins
// waits for it. One that completes without it, with the replica as the relay has it, ends once the
// feed begins. Whenever the feed is complete and the bytes have drained, each mount of the member
// has ended or holds the owner's state, and so what a leaf wrote through it has reached the owner,
// or its host has heard that the mount ended.
//
// Sometimes the first leaf is a relay too, which publishes its copy to the second as a root, and
// mounts again onto that copy after an end, or unmounts and does so. Its mount is the second leaf's
// feed. Once it is refused, as the member has left the first relay's replica, its copy is one that
// nothing fills: no mount of it completes, and its host publishes the next copy under the name. So
// too once its unmount, still on its way, has crossed the end of its mount as the member left. A
// leaf's link is cut now and then, and its host publishes and mounts again on a new one.
void Run::followMemberOnward() {
  // Null where the owner publishes the member.
  Channel* const channel = generator_.oneIn(3) ? nullptr : &pickChannel();
  const Forest& relay = channel ? channel->replica.forest : owner();
  // The relay's feed, and those of the hops above it.
  const std::vector<Channel*> hops = channel ? pathOf(*channel) : std::vector<Channel*>();
  const std::vector<Slot> members = membersBelow(subjectOf(relay));
  if (members.empty()) return;
  const Slot& member = members[generator_.below(members.size())];
  const std::string path = member.path();
  const size_t tree = member.site.place.tree;
  step("episode: %s publishes %.200s onward, which the owner deletes or makes anew",
       relay.name.c_str(), path.c_str());
  std::deque<Leaf> leaves;
  leaves.emplace_back("a leaf", limits_);
  if (generator_.oneIn(3)) {
    leaves.emplace_back("a leaf of the leaf", limits_);
    leaves.front().isRelay = true;
    leaves.back().source = &leaves.front();
    leaves.back().mustRepublish = true;
  } else if (generator_.oneIn(2)) {
    leaves.emplace_back("another leaf", limits_);
  }
  const auto memberAt = [&](const Forest& forest) -> std::optional<Slot> {
    const std::vector<Slot> now = membersBelow(subjectOf(forest));
    const auto found = std::ranges::find(now, path, &Slot::path);
    return found == now.end() ? std::nullopt : std::optional(*found);
  };
  const auto isWritable = [](const Channel* hop) { return hop->access() == Access::writable; };
  const bool mayWriteThrough = std::ranges::all_of(hops, isWritable);
  const auto disturbancesAbove = [&] {
    size_t count = 0;
    for (const Channel* hop : hops) count += hop == channel ? 0 : hop->disturbances();
    return count;
  };
  const auto feedDisturbances = [&] {
    return (channel ? channel->disturbances() : 0) + disturbancesAbove();
  };
  // The hops above the relay hold what the owner has, as the bytes drain, so a feed that completes
  // brings it.
  const size_t disturbedAbove = disturbancesAbove();
  const auto isFeedComplete = [&] {
    return !channel || (channel->isComplete(tree) && disturbancesAbove() == disturbedAbove);
  };
  // A leaf of a leaf follows the relay's feed through the other leaf's mount of the member.
  const auto feedCount = [&](const Leaf& leaf) {
    return feedDisturbances() + (leaf.source ? leaf.source->mounts : 0);
  };
  const auto isFed = [&](const Leaf& leaf) {
    const Leaf* source = leaf.source;
    return isFeedComplete() &&
           (!source ||
            (source->mount && source->mount->isComplete() && source->completedWithFeed &&
             source->feedAtCompletion == feedCount(*source) && leaf.published == source->copy));
  };

  // Asked for means that not a byte of the feed has moved since, so the owner may still change.
  enum class Feed { down, asked, moving, live };
  Feed feed = Feed::live;
  const auto askFeed = [&] {
    for (size_t each = 0; each < owner().roots.size(); ++each) channel->mount(each);
    feed = Feed::asked;
  };
  const auto bringFeedUp = [&] {
    askFeed();
    drain();
    if (!channel->isComplete()) mountEverything();
    feed = Feed::live;
  };

  const auto requireLikeOwner = [&](const Leaf& leaf) {
    const std::optional<Slot> same = memberAt(owner());
    if (!same) fail("the mount of a member that the owner has deleted is complete");
    const Site onward{{Kiv::wrap(leaf.mount->root()), tree}, path};
    requireSame(contentsOf(same->member()), contentsOf(onward),
                leaf.hasWritten
                    ? "what is written through the mount of a member does not reach the owner"
                    : "the mount of a member that the owner has made anew follows the old one");
  };
  const auto observe = [&](Leaf& leaf) {
    moveAll(*leaf.publisher.link, *leaf.follower.link);
    if (!leaf.mount) {
      // The end of a mount that the leaf had unmounted, which crossed the unmount on the way.
      if (std::exchange(leaf.follower.heardLeave, false) && leaf.copy) {
        step("  the copy of %s is one that nothing fills", leaf.follower.name);
        leaf.unfilled = std::exchange(leaf.copy, nullptr);
        leaf.mustRepublish = true;
      }
      leaf.publisher.heardEnd = leaf.follower.heardEnd = false;
      return;
    }
    if (!leaf.copy) leaf.copy = leaf.mount->root();
    if (leaf.source && leaf.mount->isComplete() && leaf.published == leaf.source->unfilled) {
      fail(leaf.wasComplete
               ? "a mount of a copy stays complete once the copy's feed is refused, as its root "
                 "has left the replica"
               : "a copy whose feed was refused, as its root had left the replica, is served as "
                 "complete");
    }
    if (leaf.mount->state() == Mount::ended) {
      require(leaf.publisher.heardEnd && leaf.follower.heardEnd,
              "both hosts must hear that the mount of a member has ended");
      leaf.publisher.heardEnd = leaf.follower.heardEnd = leaf.follower.heardLeave = false;
      leaf.mount = nullptr;
    } else if (leaf.mount->state() == Mount::refused) {
      require(leaf.publisher.heardRefusal && leaf.follower.heardRefusal,
              "both hosts must hear that the mount of a member was refused");
      leaf.publisher.heardRefusal = leaf.follower.heardRefusal = leaf.follower.heardLeave = false;
      if (leaf.mount->reason().view().find("the root has left") != std::string_view::npos) {
        leaf.unfilled = leaf.mount->root();
      }
      leaf.mount = nullptr;
      leaf.copy = nullptr;
      leaf.mustRepublish = true;
    } else if (leaf.mount->isComplete() && !leaf.wasComplete) {
      leaf.wasComplete = true;
      step("  the mount of %s is complete", leaf.follower.name);
      leaf.feedAtCompletion = feedCount(leaf);
      leaf.completedWithFeed = isFed(leaf);
      if (leaf.completedWithFeed) requireLikeOwner(leaf);
    }
  };
  // What one leaf writes reaches the other through the relay, and so only on a later move: the
  // links move until all are quiet, so that no leaf writes to what the other has changed unseen.
  const auto isQuiet = [](const Leaf& leaf) {
    return !leaf.publisher.link->hasOutput() && !leaf.follower.link->hasOutput();
  };
  const auto observeAll = [&] {
    do {
      for (Leaf& leaf : leaves) observe(leaf);
    } while (!std::ranges::all_of(leaves, isQuiet));
  };
  // Only while the feed is complete, and all its bytes have arrived. A leaf of a leaf waits for the
  // other leaf's mount too, and for its own bytes, which follow that mount.
  const auto requireLeavesLikeOwner = [&] {
    for (Leaf& leaf : leaves) {
      if (!leaf.mount || leaf.isDone || (leaf.source && !(isFed(leaf) && isQuiet(leaf)))) continue;
      if (!leaf.mount->isComplete()) {
        if (leaf.publisher.link->waitingReferences().empty()) {
          fail("the mount of a member is still " + std::string(nameOf(leaf.mount->state())) +
               " once the relay's feed is complete, and waits for no referent");
        }
        step("  it refers to what the link lacks");
        leaf.isDone = true;
      } else if (!leaf.completedWithFeed) {
        fail(
            "the mount of a member that completed without the relay's feed is still complete "
            "once the feed has begun");
      } else if (leaf.feedAtCompletion != feedCount(leaf)) {
        fail("the mount of a member outlives the relay's feed that it completed with");
      } else {
        requireLikeOwner(leaf);
      }
    }
  };

  // What the relay's replica holds there now, or the other leaf's copy; null if nothing.
  const auto toPublish = [&](const Leaf& leaf) -> Ptr<Entity> {
    if (leaf.source) return leaf.source->copy;
    const std::optional<Slot> now = memberAt(relay);
    return now ? Kiv::unwrap<Ptr<Entity>>(now->value()) : nullptr;
  };
  const auto publish = [&](Leaf& leaf, const Ptr<Entity>& root) {
    step("%s publishes the member to %s",
         leaf.source ? leaf.source->follower.name : relay.name.c_str(), leaf.follower.name);
    try {
      leaf.publisher.link->publish("member", root, channel ? channel->access() : Access::writable);
    } catch (const Kiv::NameInUseException&) {
      // A publication holds its name until its root leaves its tree: a copy that nothing fills
      // still stands where it was published.
      if (root != leaf.published) {
        fail("a host cannot publish the member: " + std::string(Kiv::currentExceptionText()));
      }
    } catch (...) {
      fail("a host cannot publish the member: " + std::string(Kiv::currentExceptionText()));
    }
    leaf.published = root;
  };
  const auto requestMount = [&](Leaf& leaf) {
    leaf.wasComplete = leaf.completedWithFeed = leaf.hasWritten = false;
    ++leaf.mounts;
    step("%s mounts the member%s", leaf.follower.name, leaf.isRelay && leaf.copy ? " again" : "");
    leaf.mount = leaf.follower.link->mount("member", leaf.isRelay ? leaf.copy : nullptr);
  };
  // What a leaf writes while the feed is down or asked for stays with the relay, and the feed's
  // first state overwrites it.
  const auto writeThrough = [&](Leaf& leaf) {
    const bool reachesOwner = feed == Feed::live && (!leaf.source || isFed(leaf));
    if (reachesOwner) {
      writerIs(channel);
      require(mayWrite(), "a relay's feed is live but not complete");
    }
    step("%s writes", leaf.follower.name);
    Forest copy{leaf.follower.name, {leaf.mount->root()}};
    Changer copyChanges(copy, generator_);
    for (U64 count = 1 + generator_.below(4); count > 0; --count) {
      copyChanges.changeOnce(copy.pick(0, generator_));
    }
    leaf.hasWritten = true;
    // The relay passes it on to the other leaf too, which must not write meanwhile.
    observeAll();
    if (!reachesOwner) return;
    drain();
    writerIs(nullptr);
    observeAll();
    requireLeavesLikeOwner();
  };

  // Publishes what there is now if need be, and mounts it. False if there is nothing.
  const auto mountAnew = [&](Leaf& leaf) {
    if (leaf.mustRepublish) {
      // Once the member has gone from the replica for good, there is nothing to publish.
      const Ptr<Entity> root = toPublish(leaf);
      if (!root) return false;
      leaf.mustRepublish = false;
      publish(leaf, root);
    }
    requestMount(leaf);
    return true;
  };

  // The member itself, or one that holds it; or, once it has gone, the member made anew.
  const auto changeOwner = [&] {
    if (feed == Feed::moving) return;
    std::vector<Slot> slots = membersBelow(subjectOf(owner()));
    std::erase_if(slots, [&](const Slot& slot) { return !path.starts_with(slot.path()); });
    const auto parent = std::ranges::find(slots, member.site.path, &Slot::path);
    if (parent != slots.end() || member.site.path == "/") {
      const Site site = parent != slots.end() ? parent->member() : subjectOf(owner());
      if (!memberAt(owner())) slots.push_back({site, member.attribute, member.key});
    }
    if (slots.empty()) return;
    const Slot& target = slots[generator_.below(slots.size())];
    target.value() && generator_.oneIn(2)
        ? changer_->remove(target.member().place.entity())
        : changer_->rewrite(target.site.place, *target.attribute, target.key);
    drain(feed == Feed::asked ? channel : nullptr);
    observeAll();
    if (feed == Feed::live) requireLeavesLikeOwner();
  };

  const auto cut = [&](Leaf& leaf) {
    step("%s is cut off", leaf.follower.name);
    leaf.publisher.renew(limits_);
    leaf.follower.renew(limits_);
    leaf.mount = nullptr;
    leaf.mustRepublish = true;
  };
  const auto stepLeaf = [&](Leaf& leaf) {
    if (leaf.isDone) return;
    if (leaf.mustRepublish || !leaf.mount) {
      if (!mountAnew(leaf)) return;
    } else if (leaf.isRelay && generator_.oneIn(4)) {
      step("%s unmounts the member", leaf.follower.name);
      leaf.follower.link->unmount(std::exchange(leaf.mount, nullptr));
      // Now and then the unmount stays on its way, and may cross the end of the mount as the
      // member leaves. The leaves that it fed hear of their own ends.
      if (generator_.oneIn(2)) {
        for (Leaf& fed : leaves) {
          if (fed.source == &leaf) observe(fed);
        }
        if (generator_.oneIn(2)) changeOwner();
        return;
      }
    } else if (generator_.oneIn(8)) {
      cut(leaf);
      // A relay's host starts afresh, with a new copy, and new links to the leaves that it fed.
      if (leaf.isRelay) {
        leaf.copy = nullptr;
        for (Leaf& fed : leaves) {
          if (fed.source == &leaf) cut(fed);
        }
      }
    } else if (leaf.mount->isComplete() && mayWriteThrough && feed != Feed::moving) {
      return writeThrough(leaf);
    }
    // What a leaf that relays does may end the other leaf's mount, which must hear so before it
    // writes.
    leaf.isRelay ? observeAll() : observe(leaf);
    if (feed == Feed::live) requireLeavesLikeOwner();
  };
  // The owner has no feed: another of its links is cut instead.
  const auto stepFeed = [&] {
    if (!channel) {
      pickChannel().cut();
      return observeAll();
    }
    switch (generator_.below(4)) {
      case 0:
        if (feed != Feed::down) channel->cut();
        feed = Feed::down;
        break;
      case 1:
        if (feed == Feed::down) askFeed();
        break;
      case 2:
        if (feed == Feed::asked || feed == Feed::moving) {
          moveSomeBytes(*channel);
          feed = Feed::moving;
        }
        break;
      default:
        if (feed != Feed::live) bringFeedUp();
    }
    observeAll();
    if (feed == Feed::live) requireLeavesLikeOwner();
  };
  if (channel && generator_.oneIn(2)) {
    channel->cut();
    feed = Feed::down;
    if (generator_.oneIn(2)) askFeed();
  }
  for (Leaf& leaf : leaves) {
    if (!leaf.source) publish(leaf, Kiv::unwrap<Ptr<Entity>>(member.value()));
  }
  for (U64 turns = 4 + generator_.below(30); turns > 0; --turns) {
    const auto isDone = [](const Leaf& leaf) { return leaf.isDone; };
    if (std::ranges::all_of(leaves, isDone)) break;
    switch (generator_.below(3)) {
      case 0:
        stepFeed();
        break;
      case 1:
        changeOwner();
        break;
      default:
        stepLeaf(leaves[generator_.below(leaves.size())]);
    }
  }
  if (feed != Feed::live) bringFeedUp();
  observeAll();
  requireLeavesLikeOwner();
  // Last, each leaf mounts what there is now, under a name that its host may have had to publish
  // anew, and that mount completes with it. A leaf of a leaf mounts once the other leaf has, and
  // completes only if that mount has.
  for (Leaf& leaf : leaves) {
    for (int attempt = 0; attempt < 2 && !leaf.isDone && !leaf.mount; ++attempt) {
      if (!mountAnew(leaf)) break;
      observeAll();
    }
    requireLeavesLikeOwner();
    const bool isFedOnward =
        !leaf.source || (leaf.source->mount && leaf.source->mount->isComplete());
    if (leaf.isDone || !isFedOnward || !toPublish(leaf)) continue;
    if (!leaf.mount || !leaf.mount->isComplete()) {
      fail("the mount of a member that is there does not complete: " +
           std::string(leaf.mount ? leaf.mount->reason().view() : "refused"));
    }
  }
  settle();
}

// A relay mounts a member that its source publishes alone, the owner one of its own tree or a
// replica one of its replica, and publishes its copy onward to a leaf, which writes. The relay
// unmounts, and before that arrives the member leaves its source's tree: the source's end of the
// mount crosses the unmount, and what the leaf wrote meanwhile may cross it too. The relay's copy
// is then one that nothing fills, as if the end had come first: the leaf's mount ends, a new one is
// refused with the reason, both hosts hear so, and so the leaf knows that its writes may be lost.
// The member is made anew, its source publishes it under the same name, and so does the relay
// with its next copy, or with the old one filled again. The leaf's mount of that completes with
// the owner's member, and what the leaf writes through it reaches the owner.
void Run::unmountFeedOfMemberAsItLeaves() {
  // Null where the owner publishes the member.
  Channel* const channel = generator_.oneIn(3) ? nullptr : &pickChannel();
  const Forest& source = channel ? channel->replica.forest : owner();
  const std::vector<Slot> members = membersBelow(subjectOf(source));
  // A reference out of the member would wait on the side links, which carry no other tree.
  std::vector<Slot> candidates = members;
  const std::vector<Reference> references = source.references();
  std::erase_if(candidates, [&](const Slot& slot) {
    const Entity* top = Kiv::unwrap<Ptr<Entity>>(slot.value()).get();
    return std::ranges::any_of(references, [&](const Reference& reference) {
      for (const Entity* at = &reference.from.entity(); at; at = at->parent().get()) {
        if (at == top) return true;
      }
      return false;
    });
  });
  if (candidates.empty()) return;
  const Slot& member = candidates[generator_.below(candidates.size())];
  const std::string path = member.path();
  step("episode: %s publishes %.200s, which leaves as a relay's unmount of it is on its way",
       source.name.c_str(), path.c_str());
  // The member, and each that holds it, from the top down: paths are the same in every forest.
  std::vector<Slot> holders = members;
  std::erase_if(holders, [&](const Slot& slot) { return !path.starts_with(slot.path()); });
  std::ranges::sort(holders, {}, [](const Slot& slot) { return slot.path().size(); });
  const auto memberAt = [&](const Forest& forest) -> Ptr<Entity> {
    const std::vector<Slot> now = membersBelow(subjectOf(forest));
    const auto found = std::ranges::find(now, path, &Slot::path);
    return found == now.end() ? nullptr : Kiv::unwrap<Ptr<Entity>>(found->value());
  };
  // Where the owner has what lies at that path.
  const auto ownerSite = [&](const std::string& at) {
    if (at == "/") return subjectOf(owner());
    const std::vector<Slot> now = membersBelow(subjectOf(owner()));
    return std::ranges::find(now, at, &Slot::path)->member();
  };
  const auto isWritable = [](const Channel* hop) { return hop->access() == Access::writable; };
  const bool mayWriteThrough = !channel || std::ranges::all_of(pathOf(*channel), isWritable);
  const Access access = channel ? channel->access() : Access::writable;

  Leaf relay("the relay", limits_);
  Leaf leaf("a leaf", limits_);
  relay.publisher.refusesLateWrites = true;
  leaf.publisher.refusesLateWrites = true;
  const auto moveBoth = [&] {
    do {
      moveAll(*relay.publisher.link, *relay.follower.link);
      moveAll(*leaf.publisher.link, *leaf.follower.link);
    } while (relay.publisher.link->hasOutput() || relay.follower.link->hasOutput());
  };
  // False if the mount waits for a referent that the side link lacks, which ends the episode.
  const auto completes = [&](Leaf& each) {
    if (each.mount->isComplete()) return true;
    if (each.publisher.link->waitingReferences().empty()) {
      fail("the mount of a member is " + std::string(nameOf(each.mount->state())) +
           ", and waits for no referent: " + std::string(each.mount->reason().view()));
    }
    step("  it refers to what the link lacks");
    return false;
  };
  const auto publish = [&](Leaf& each, const Ptr<Entity>& root) {
    try {
      each.publisher.link->publish("member", root, access);
    } catch (...) {
      fail("a host cannot publish a member under a name that is free: " +
           std::string(Kiv::currentExceptionText()));
    }
  };
  // What the leaf writes goes up to the owner, if nothing ends on the way.
  const auto writeThroughLeaf = [&](bool moves) {
    step("a leaf writes");
    Forest copy{leaf.follower.name, {leaf.mount->root()}};
    Changer copyChanges(copy, generator_);
    for (U64 count = 1 + generator_.below(4); count > 0; --count) {
      copyChanges.changeOnce(copy.pick(0, generator_));
    }
    moveAll(*leaf.publisher.link, *leaf.follower.link);
    if (!moves) return;
    writerIs(channel);
    mayWrite();
    moveBoth();
    drain();
    writerIs(nullptr);
    moveBoth();
  };
  const auto requireLeafLikeOwner = [&](const char* complaint) {
    const Ptr<Entity> same = memberAt(owner());
    require(bool(same), "the owner has no member to compare with");
    const size_t tree = member.site.place.tree;
    requireSame(contentsOf(Site{{Kiv::wrap(same), tree}, path}),
                contentsOf(Site{{Kiv::wrap(leaf.mount->root()), tree}, path}), complaint);
  };

  const Ptr<Entity> root = Kiv::unwrap<Ptr<Entity>>(member.value());
  publish(relay, root);
  relay.mount = relay.follower.link->mount("member");
  moveBoth();
  if (!completes(relay)) return settle();
  relay.copy = relay.mount->root();
  publish(leaf, relay.copy);
  leaf.mount = leaf.follower.link->mount("member");
  moveBoth();
  if (!completes(leaf)) return settle();
  if (mayWriteThrough && generator_.oneIn(2)) {
    writeThroughLeaf(true);
    requireLeafLikeOwner("what a leaf writes through a relay does not reach the owner");
  }
  // These reach the relay, and then cross its unmount.
  if (mayWriteThrough && generator_.oneIn(2)) writeThroughLeaf(false);

  step("the relay unmounts the member");
  relay.follower.link->unmount(std::exchange(relay.mount, nullptr));
  // Deleted, or made anew at once. A single child that is only written again may stay.
  const Slot& target = holders[generator_.below(holders.size())];
  const Site site = ownerSite(target.site.path);
  changer_->remove(*Kiv::unwrap<Ptr<Entity>>(Slot{site, target.attribute, target.key}.value()));
  if (generator_.oneIn(2)) changer_->rewrite(site.place, *target.attribute, target.key);
  drain();
  require(memberAt(source) != root, "the member is still in its source's tree");
  writerIs(channel);
  mayWrite();
  moveBoth();
  drain();
  writerIs(nullptr);

  require(relay.follower.heardLeave,
          "the relay's host does not hear that the member has left, as its unmount crossed that");
  require(leaf.mount->state() == Mount::ended && leaf.publisher.heardEnd && leaf.follower.heardEnd,
          "the mount of a copy does not end, on both sides, once the copy's feed has left");
  const auto stale = leaf.follower.link->mount("member");
  moveBoth();
  require(stale->state() == Mount::refused && leaf.publisher.heardRefusal &&
              leaf.follower.heardRefusal &&
              stale->reason().view().find("the root has left") != std::string_view::npos,
          "a mount of a copy that nothing fills is not refused, on both sides, saying why");

  // From the top down, what has gone of the member and its holders is made anew at the owner.
  for (const Slot& slot : holders) {
    const std::vector<Slot> now = membersBelow(subjectOf(owner()));
    if (std::ranges::count(now, slot.path(), &Slot::path) > 0) continue;
    changer_->rewrite(ownerSite(slot.site.path).place, *slot.attribute, slot.key);
  }
  drain();
  const Ptr<Entity> anew = memberAt(source);
  require(bool(anew), "the member was not made anew");
  step("the member's source and the relay publish anew under the same name");
  publish(relay, anew);
  relay.mount = relay.follower.link->mount("member", generator_.oneIn(2) ? relay.copy : nullptr);
  moveBoth();
  if (relay.mount->state() == Mount::refused && !relay.publisher.heardRefusal) {
    // The old copy lacks the name or a fixed parameter of the member made anew.
    relay.follower.heardRefusal = false;
    relay.mount = relay.follower.link->mount("member");
    moveBoth();
  }
  if (!completes(relay)) return settle();
  publish(leaf, relay.mount->root());
  leaf.mount = leaf.follower.link->mount("member");
  moveBoth();
  if (!completes(leaf)) return settle();
  requireLeafLikeOwner("the mount of a member made anew does not hold it");
  if (mayWriteThrough) {
    writeThroughLeaf(true);
    requireLeafLikeOwner("what a leaf writes through a relay does not reach the owner");
  }
  settle();
}

// The relay's feed ends, so the relay ends the writer's mount and sends it the end. Before that
// arrives, the writer writes, unmounts and mounts again. The relay refuses what it wrote, and the
// writer's host must hear of it.
void Run::unmountWhileEndComes() {
  const std::vector<Channel*> behindRelays = writers(2);
  if (behindRelays.empty()) return;
  Channel& writer = *behindRelays[generator_.below(behindRelays.size())];
  Channel& feed = *pathOf(writer)[1];
  step("episode: %s writes, unmounts and mounts again while the end of its mount comes",
       writer.replica.forest.name.c_str());
  writerIs(&writer);
  const size_t subject = owner().subject();
  const size_t heard = writer.replica.heard;
  feed.unmount(subject);
  mayWrite();
  Forest& replica = writer.replica.forest;
  for (U64 count = 1 + generator_.below(4); count > 0; --count) {
    changer_->changeOnce(replica.pick(subject, generator_));
  }
  changer_->dropDanglingReferences();
  const std::string written = replica.describe();
  writer.unmount(subject);
  writer.mount(subject);
  drain();
  if (writer.replica.heard == heard && owner().describe() != written) {
    requireSame(written, owner(), "lacks what a replica wrote as its mount ended, unheard");
  }
  settle();
}

// A relay publishes a root of its own on the link on which it relays, while the owner's changes go
// by. What either side writes to that root arrives, and the relayed trees do not notice.
void Run::ownRootBesideRelayed() {
  std::vector<Channel*> onward;
  for (Channel& channel : channels_) {
    if (channel.feed) onward.push_back(&channel);
  }
  if (onward.empty()) return;
  Channel& channel = *onward[generator_.below(onward.size())];
  step("episode: %s publishes a root of its own beside what it relays",
       channel.source.forest.name.c_str());
  const std::vector<KivType*> types = rootTypes();
  const Ptr<GenericIf> root = generator_.newRoot(*types[generator_.below(types.size())]);
  generator_.fill(root, 1);
  Forest own{"the relay's own root", {Kiv::unwrap<Ptr<Entity>>(root)}};
  channel.source.link->publish("own", own.roots.front(), channel.access());
  const auto mount = channel.replica.link->mount("own");
  Changer relayChanges(own, generator_);
  for (int turn = 0; turn < 20; ++turn) {
    generator_.oneIn(2) ? change() : relayChanges.changeOnce(own.pick(0, generator_));
    moveSomeBytes(channel);
  }
  drain();
  require(mount->isComplete(), "the mount of a relay's own root does not complete");
  const auto sameOnward = [&] {
    require(describe(*own.roots.front()) == describe(*mount->root()),
            "a root that a relay owns differs onward");
  };
  sameOnward();
  if (channel.access() == Access::writable) {
    Forest copy{"the copy of the relay's own root", {mount->root()}};
    Changer copyChanges(copy, generator_);
    channel.replica.maySend = true;
    for (int count = 0; count < 5; ++count) copyChanges.changeOnce(copy.pick(0, generator_));
    drain();
    sameOnward();
  }
  channel.cut();  // Nothing else takes a publication back.
  settle();
}

}  // namespace Simulation
