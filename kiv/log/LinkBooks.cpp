// The books of a link, and their check, run after each move of a mount in a build with assertions,
// so that a disagreement shows where it begins. A release build compiles the check to nothing.

#include <kiv/log/KeptOmissions.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/MountedTrees.h>

#include <cassert>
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
  const OwnMountNumber number(++lastMountNumber_);
  OwnMount& own = mounts_[number];
  own.mount = makePtr<Mount>(number, name, replica);
  return own;
}

void LinkBooks::accept(Mount& mount, Access granted) {
  mount.accept(granted);
  accepted_ = &mount;
}

Ptr<Mount> LinkBooks::serve(ServedMountNumber number, const String8& name, const Ptr<Entity>& root,
                            Access access) {
  return served_[number] = Mount::served(number, name, root, access);
}

bool LinkBooks::await(Mount& served, MissingArgument missing) {
  if (!served.await(missing)) return false;
  awaitingMounts_.emplace(missing.referent, served.servedNumber());
  return true;
}

std::vector<Ptr<Mount>> LinkBooks::wakeAwaiting(const Entity* referent) {
  std::vector<Ptr<Mount>> woken;
  auto next = awaitingMounts_.lower_bound({referent, ServedMountNumber(0)});
  for (; next != awaitingMounts_.end() && next->first == referent;
       next = awaitingMounts_.erase(next)) {
    const Ptr<Mount>& mount = served_.at(next->second);
    mount->await({});
    woken.push_back(mount);
  }
  return woken;
}

void LinkBooks::explainEnd(const String8& reason) {
  for (const Ptr<Mount>& mount : all()) mount->endsFor(reason);
}

bool LinkBooks::end(Mount& mount, Mount::State state, const String8& reason) {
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

std::pair<std::vector<Ptr<Mount>>, std::map<OwnMountNumber, LinkBooks::Unmounted>>
LinkBooks::clear() {
  std::pair released{all(), std::exchange(unmountsInFlight_, {})};
  served_.clear();
  mounts_.clear();
  awaitingMounts_.clear();
  accepted_ = nullptr;
  acceptedUnmounted_ = false;
  return released;
}

#ifdef NDEBUG

void LinkBooks::check(const MountedTrees&, const KeptOmissions&) const {}
void KeptOmissions::checkCounts() const {}

#else

namespace {

bool isOpenState(const Mount& mount) { return mount.state() == Mount::requested || mount.isLive(); }

}  // namespace

void LinkBooks::check(const MountedTrees& trees, const KeptOmissions& kept) const {
  size_t rootsInTrees = 0;
  // A mount is on its link's books exactly while it is requested, syncing or complete; its index
  // entry has a root exactly while it is live; and the trees hold its root while it is served, or
  // ours and live.
  const auto check = [&](const Mount& mount) {
    assert(isOpenState(mount) && "a mount on the books has ended");
    assert(bool(mount.indexed().root) == mount.isLive() && "the index disagrees with the state");
    const bool inTrees = mount.isServed() || mount.isLive();
    assert((!inTrees || trees.contains(*mount.rootEntity())) && "a mount's root is in no tree");
    rootsInTrees += inTrees ? 1 : 0;
  };
  for (const auto& [number, mount] : served_) check(*mount);
  for (const auto& [number, own] : mounts_) {
    check(*own.mount);
    assert((!own.standIn || own.mount->state() == Mount::requested) &&
           "a stand-in outlasts its mount's request");
  }
  assert(trees.size() == rootsInTrees && "the trees hold a root that no mount has");
  for (const auto& [number, unmounted] : unmountsInFlight_) {
    assert(!isOpenState(*unmounted.mount) && "an unmount in flight is of a mount that is open");
    assert(!mounts_.contains(number) && "an unmount in flight is still on the books");
  }
  kept.checkCounts();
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
      assert(mount->rootSubject().view() == path && "a mount is kept under another path");
      assert(mount->sharing() == tree.sharing && "a mount counts in another tree's sharing");
      all.push_back(mount);
    }
  }
  countOf(all, every);
  assert(agrees(everyTree_, every) && "the link's count of what its trees share is wrong");
}

#endif

}  // namespace Kiv::NboAttrLog
