// The books of a link, and their check, run after each move of a mount in a build with assertions,
// so that a disagreement shows where it begins. A release build runs no check.

#include <kiv/log/KeptOmissions.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/MountedTrees.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace Kiv::NboAttrLog {

CompletionDelay::~CompletionDelay() {
  if (mount_) LinkBooks::endDelay(*mount_);
}

std::vector<Ptr<Mount>> LinkBooks::all() const {
  std::vector<Ptr<Mount>> all;
  for (const auto& [number, own] : mounts_) all.push_back(own.mount);
  for (const auto& [number, mount] : served_) all.push_back(mount);
  return all;
}

bool LinkBooks::holds(const Mount& mount) const {
  if (mount.isServed()) {
    const auto found = served_.find(mount.servedNumber());
    return found != served_.end() && found->second == &mount;
  }
  const auto found = mounts_.find(mount.ownNumber());
  return found != mounts_.end() && found->second.mount == &mount;
}

Mount* LinkBooks::awaited(OwnMountNumber number) const {
  const auto found = mounts_.find(number);
  const bool isAwaited = found != mounts_.end() && found->second.mount->state() == Mount::requested;
  return isAwaited ? found->second.mount.get() : nullptr;
}

LinkBooks::Unmounted* LinkBooks::unmountInFlight(OwnMountNumber number) {
  const auto found = unmountsInFlight_.find(number);
  return found == unmountsInFlight_.end() ? nullptr : &found->second;
}

LinkBooks::OwnMount& LinkBooks::request(const String8& name, const Ptr<Entity>& replica) {
  const Move move(*this);
  const OwnMountNumber number(++lastMountNumber_);
  OwnMount& own = mounts_[number];
  own.mount = makePtr<Mount>(number, name, replica);
  touch(*own.mount);
  return own;
}

void LinkBooks::accept(Mount& mount, Access granted) {
  const Move move(*this);
  touch(mount);
  mount.accept(granted);
  accepted_ = &mount;
}

void LinkBooks::rootIs(Mount& mount, const Ptr<Entity>& sent) {
  const Move move(*this);
  touch(mount);
  mount.rootIs(sent);
}

bool LinkBooks::unmountAnswered(OwnMountNumber number) {
  const Move move(*this);
  const auto found = unmountsInFlight_.find(number);
  if (found == unmountsInFlight_.end()) return false;
  touch(*found->second.mount);
  unmountsInFlight_.erase(found);
  return true;
}

Ptr<Mount> LinkBooks::serve(ServedMountNumber number, const String8& name, const Ptr<Entity>& root,
                            Access access) {
  const Move move(*this);
  const Ptr<Mount>& mount = served_[number] = Mount::served(number, name, root, access);
  touch(*mount);
  return mount;
}

bool LinkBooks::await(Mount& served, MissingArgument missing) {
  const Move move(*this);
  touch(served);
  if (!served.await(missing)) return false;
  awaitingMounts_.emplace(missing.referent, served.servedNumber());
  return true;
}

std::vector<Ptr<Mount>> LinkBooks::wakeAwaiting(const Entity* referent) {
  const Move move(*this);
  std::vector<Ptr<Mount>> woken;
  auto next = awaitingMounts_.lower_bound({referent, ServedMountNumber(0)});
  for (; next != awaitingMounts_.end() && next->first == referent;
       next = awaitingMounts_.erase(next)) {
    const Ptr<Mount>& mount = served_.at(next->second);
    touch(*mount);
    mount->await({});
    woken.push_back(mount);
  }
  return woken;
}

void LinkBooks::follow(Mount& served, Access most) {
  const Move move(*this);
  touch(served);
  served.narrowTo(most);
}

void LinkBooks::waitForFeed(Mount& served, bool waits) {
  const Move move(*this);
  touch(served);
  served.waitForFeed(waits);
}

// Out of the index before its tree moves, and in again after, so that what it counts in the
// Sharing of its old tree leaves with it, and it counts in the new one's.
void LinkBooks::moved(Mount& mount, KeptOmissions& kept) {
  const Move move(*this);
  touch(mount);
  mount.unindex();
  kept.moved(mount);
  mount.reindex();
}

void LinkBooks::outIs(Mount& mount, const Out* out) {
  const Move move(*this);
  touch(mount);
  mount.outIs(out);
}

void LinkBooks::bind(Mount& mount, EntityId rootId, Mount::Completer& link) {
  const Move move(*this);
  touch(mount);
  mount.bind(rootId, link);
}

void LinkBooks::tryComplete(Mount& mount) {
  const Move move(*this);
  touch(mount);
  mount.tryComplete();
}

void LinkBooks::explainEnd(const String8& reason) {
  for (const Ptr<Mount>& mount : all()) mount->endsFor(reason);
}

bool LinkBooks::end(Mount& mount, Mount::State state, const String8& reason) {
  const Move move(*this);
  touch(mount);
  const bool isHeld = holds(mount);
  mount.end(state, reason);
  if (!isHeld) return false;
  if (mount.isServed()) {
    awaitingMounts_.erase({mount.awaited().referent, mount.servedNumber()});
    served_.erase(mount.servedNumber());
    return false;
  }
  const auto own = mounts_.find(mount.ownNumber());
  const bool wasAskedFor = own->second.standIn != nullptr;
  mounts_.erase(own);
  return wasAskedFor;
}

void LinkBooks::unmounting(Mount& mount) {
  const Move move(*this);
  touch(mount);
  unmountsInFlight_[mount.ownNumber()].mount = &mount;
}

std::pair<std::vector<Ptr<Mount>>, std::map<OwnMountNumber, LinkBooks::Unmounted>>
LinkBooks::clear() {
  const Move move(*this);
  std::pair released{all(), std::exchange(unmountsInFlight_, {})};
  for (const Ptr<Mount>& mount : released.first) touch(*mount);
  served_.clear();
  mounts_.clear();
  awaitingMounts_.clear();
  accepted_ = nullptr;
  acceptedUnmounted_ = false;
  return released;
}

namespace {

bool isOpen(Mount::State state) {
  return state == Mount::requested || state == Mount::syncing || state == Mount::complete;
}

// Along the arrows of the table in Mount.h, in any number of steps, or none.
bool leadsTo(Mount::State before, Mount::State after) {
  switch (before) {
    case Mount::requested:
      return true;
    case Mount::syncing:
      return after != Mount::requested;
    case Mount::complete:
      return after == Mount::complete || after == Mount::ended;
    case Mount::refused:
    case Mount::ended:
      return after == before;
  }
  return false;
}

}  // namespace

// The rules of the table in Mount.h that concern one mount, and its entries in the books, the
// trees, the index and what the link keeps for its tree.
const char* LinkBooks::faultOf(const Mount& mount, Mount::State before) const {
  if (!leadsTo(before, mount.state())) return "a mount moved against the arrows of its table";
  const bool isOpenNow = isOpen(mount.state());
  if (holds(mount) != isOpenNow) {
    return isOpenNow ? "an open mount is off its link's books" : "a mount on the books has ended";
  }
  if (!mount.isServed()) {
    if (const char* fault = faultOfOwn(mount)) return fault;
  }
  const bool inTrees = mount.isServed() ? isOpenNow : mount.isLive();
  if (inTrees && !trees_.contains(*mount.rootEntity())) return "a mount's root is in no tree";
  if (!mount.isLive()) {
    return mount.indexed().root ? "a mount that is not live is in the index" : nullptr;
  }
  return faultOfLive(mount);
}

// Its unmount in flight, if any, and what stands on its replica while it is asked for.
const char* LinkBooks::faultOfOwn(const Mount& mount) const {
  const auto found = unmountsInFlight_.find(mount.ownNumber());
  if (found != unmountsInFlight_.end()) {
    if (found->second.mount != &mount) return "an unmount in flight is of another mount";
    if (isOpen(mount.state())) return "an unmount in flight is of a mount that is open";
  }
  const auto own = mounts_.find(mount.ownNumber());
  if (own != mounts_.end() && own->second.standIn && mount.state() != Mount::requested) {
    return "a stand-in outlasts its mount's request";
  }
  return nullptr;
}

// Its root's id, its entry in the index, and the tree that the link keeps for it.
const char* LinkBooks::faultOfLive(const Mount& mount) const {
  const Entity* root = mount.rootEntity().get();
  const MountIndex::Indexed& indexed = mount.indexed();
  if (!mount.rootId().namesEntity()) return "a live mount's root has no id";
  if (indexed.root != root || indexed.sharing != mount.sharing() ||
      indexed.brings != mount.mayBringChanges()) {
    return "a mount's index entry disagrees with it";
  }
  // What its root lay below as it began, or as a parent above it was named, less what has left
  // since: the nearest of the parents above where it lies now.
  const Entity* parent = root->parent().get();
  for (const Entity* above : indexed.above) {
    if (above != parent) return "a mount's index entry disagrees with where its root lies";
    parent = parent->parent().get();
  }
  // Where its root lies now, not where it lay as its path was first asked for.
  if (!kept_.keepsAt(mount, valueToStrep(root->briefName()).view())) {
    return "a live mount is not kept in the tree of where its root lies";
  }
  return nullptr;
}

const char* LinkBooks::fault() const {
  size_t rootsInTrees = 0;
  for (const Ptr<Mount>& mount : all()) {
    if (const char* fault = faultOf(*mount, mount->state())) return fault;
    rootsInTrees += mount->isServed() || mount->isLive() ? 1 : 0;
  }
  if (trees_.size() != rootsInTrees) return "the trees hold a root that no mount has";
  for (const auto& [number, unmounted] : unmountsInFlight_) {
    if (unmounted.mount->ownNumber() != number) return "an unmount in flight is of another number";
    if (const char* fault = faultOf(*unmounted.mount, unmounted.mount->state())) return fault;
  }
  kept_.checkCounts();
  return nullptr;
}

bool KeptOmissions::keepsAt(const Mount& mount, std::string_view path) const {
  const auto found = trees_.find(std::string(path));
  return found != trees_.end() && found->second.mounts.contains(const_cast<Mount*>(&mount)) &&
         found->second.sharing == mount.sharing();
}

#ifdef NDEBUG

void KeptOmissions::checkCounts() const {}

#else

namespace {

[[noreturn]] void booksDisagree(const char* fault) {
  std::fprintf(stderr, "the books of a link disagree: %s\n", fault);
  std::abort();
}

}  // namespace

// The whole books are walked once in as many checks as they hold mounts, and so at a cost that
// each move shares out evenly, however many the link holds.
void LinkBooks::checkMoves() {
  const auto touched = std::exchange(touched_, {});
  isTouched_.clear();
  for (const auto& [mount, before] : touched) {
    if (const char* fault = faultOf(*mount, before)) booksDisagree(fault);
  }
  constexpr size_t fewest = 64;
  if (++checksSinceWhole_ < std::max(fewest, served_.size() + mounts_.size())) return;
  checksSinceWhole_ = 0;
  if (const char* fault = this->fault()) booksDisagree(fault);
}

void KeptOmissions::checkCounts() const {
  // What a mount's side counts, made afresh from the index, as MountIndex::count() adds it.
  const auto countOf = [](const auto& mounts, Sharing::OtherLinks& into) {
    for (const Mount* mount : mounts) {
      if (mount->mayBringChanges()) ++into.mountsBringing;
      Sharers sharers;
      MountIndex::appendSharers(mount->indexed(), sharers);
      for (const auto& [link, brings] : sharers) {
        Sharing::OtherLinks::Pairs& pairs = into.links[link];
        ++pairs.all;
        if (brings) ++pairs.bothBring;
      }
    }
  };
  const auto agrees = [](const Sharing::OtherLinks& kept, const Sharing::OtherLinks& afresh) {
    if (kept.mountsBringing != afresh.mountsBringing) return false;
    if (!kept.isCounted) return true;
    if (kept.links.size() != afresh.links.size()) return false;
    for (const auto& [link, pairs] : afresh.links) {
      const auto found = kept.links.find(link);
      if (found == kept.links.end() || found->second.all != pairs.all ||
          found->second.bothBring != pairs.bothBring) {
        return false;
      }
    }
    return true;
  };
  Sharing::OtherLinks every;
  std::vector<const Mount*> all;
  for (const auto& [path, tree] : trees_) {
    Sharing::OtherLinks afresh;
    countOf(tree.mounts, afresh);
    assert(agrees(tree.sharing->tree, afresh) && "a tree's count of what it shares is wrong");
    for (const Mount* mount : tree.mounts) {
      assert(paths_.at(mount) == path && "a mount is kept in another tree than it says");
      assert(mount->rootSubject().view() == path &&
             "a mount is kept where its root no longer lies");
      assert(mount->sharing() == tree.sharing && "a mount counts in another tree's sharing");
      all.push_back(mount);
    }
  }
  assert(paths_.size() == all.size() && "a mount that is in no tree has a path");
  countOf(all, every);
  assert(agrees(everyTree_, every) && "the link's count of what its trees share is wrong");
}

#endif

}  // namespace Kiv::NboAttrLog
