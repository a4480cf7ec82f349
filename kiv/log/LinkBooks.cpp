// A check of a link's books, run after each move of a mount in a build with assertions, so that a
// disagreement shows where it begins. A release build compiles it to nothing.

#include <kiv/log/KeptOmissions.h>
#include <kiv/log/Link.h>

#include <cassert>
#include <map>

namespace Kiv::NboAttrLog {

#ifdef NDEBUG

void Link::checkBooks() const {}
void KeptOmissions::checkCounts() const {}

#else

namespace {

bool isOpenState(const Mount& mount) { return mount.state() == Mount::requested || mount.isLive(); }

}  // namespace

void Link::checkBooks() const {
  size_t rootsInTrees = 0;
  // A mount is on its link's books exactly while it is requested, syncing or complete; its index
  // entry has a root exactly while it is live; and the trees hold its root while it is served, or
  // ours and live.
  const auto check = [&](const Mount& mount) {
    assert(isOpenState(mount) && "a mount on the books has ended");
    assert(bool(mount.indexed().root) == mount.isLive() && "the index disagrees with the state");
    const bool inTrees = mount.isServed() || mount.isLive();
    assert((!inTrees || trees_.contains(*mount.rootEntity())) && "a mount's root is in no tree");
    rootsInTrees += inTrees ? 1 : 0;
  };
  for (const auto& [number, mount] : served_) check(*mount);
  for (const auto& [number, own] : mounts_) {
    check(*own.mount);
    assert((!own.standIn || own.mount->state() == Mount::requested) &&
           "a stand-in outlasts its mount's request");
  }
  assert(trees_.size() == rootsInTrees && "the trees hold a root that no mount has");
  for (const auto& [number, unmounted] : unmountsInFlight_) {
    assert(!isOpenState(*unmounted.mount) && "an unmount in flight is of a mount that is open");
    assert(!mounts_.contains(number) && "an unmount in flight is still on the books");
  }
  keptOmissions_.checkCounts();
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
