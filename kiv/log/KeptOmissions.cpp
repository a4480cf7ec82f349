/*
 * Groups a link's mounts by root path into trees, each with a capped list of omissions, and
 * tallies per other link the pairs that the mounts form. A tally exists only where it sums over
 * several: a tree's own from its second mount, everyTree_ from the second tree. Below that,
 * sharers are read from the mount index. Insertion and removal switch between the two and tell the
 * affected mounts through LinkBooks.
 */
#include <kiv/log/KeptOmissions.h>
#include <kiv/log/LinkBooks.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

void KeptOmissions::insert(Mount& mount) {
  std::string path(mount.rootSubject().view());
  const auto [found, isNew] = trees_.try_emplace(path);
  Tree& tree = found->second;
  if (isNew) {
    ++pathLengths_[path.size()];
    tree.sharing = std::make_shared<Sharing>(Sharing{link_, &everyTree_, {}});
    // everyTree_ starts from what both trees hold; the new one has no mounts yet and adds nothing.
    if (trees_.size() == 2) {
      for (const auto& [other, each] : trees_) {
        countPairs(each, everyTree_);
        if (!each.sharing->tree.isCounted) countingChanged(each);
      }
    }
  } else if (tree.mounts.size() == 1) {
    countPairs(tree, tree.sharing->tree);
    countingChanged(tree);
  }
  tree.mounts.insert(&mount);
  paths_[&mount] = std::move(path);
  LinkBooks::keptIn(mount, &tree.omissions, tree.sharing);
}

void KeptOmissions::erase(Mount& mount) {
  const auto found = paths_.find(&mount);
  if (found == paths_.end()) return;
  const std::string path = std::move(found->second);
  paths_.erase(found);
  leave(mount, path);
  LinkBooks::keptIn(mount, nullptr, nullptr);
}

void KeptOmissions::moved(Mount& mount) {
  const auto found = paths_.find(&mount);
  if (found == paths_.end() || mount.rootSubject().view() == found->second) return;
  // A copy, because insert() overwrites this mount's entry in paths_ while leave() still needs the
  // old path.
  const std::string former = found->second;
  // In at the new path before out of the old, so that the link never has no tree meanwhile.
  insert(mount);
  leave(mount, former);
}

// Returns false, with nothing changed, if the mount is not in that tree. What LinkBooks holds for
// the mount is left to the callers: erase() clears it, and in moved() insert() has already
// replaced it.
bool KeptOmissions::leave(Mount& mount, const std::string& path) {
  const auto found = trees_.find(path);
  if (found == trees_.end()) return false;
  Tree& tree = found->second;
  if (tree.mounts.erase(&mount) == 0) return false;
  if (tree.mounts.size() == 1) {
    stopCounting(tree.sharing->tree);
    countingChanged(tree);
  }
  if (!tree.mounts.empty()) return true;
  keptTexts_ -= tree.omissions.size();
  trees_.erase(found);
  if (trees_.size() == 1) {
    stopCounting(everyTree_);
    // A tree of more than one mount counts its own pairs, and its mounts go on pairing with all.
    if (const Tree& left = trees_.begin()->second; !left.sharing->tree.isCounted) {
      countingChanged(left);
    }
  }
  // Two trees with paths of length 4 count 2; losing one leaves 1, and the entry goes with the
  // last.
  if (const auto length = pathLengths_.find(path.size()); --length->second == 0) {
    pathLengths_.erase(length);
  }
  if (trees_.empty()) {
    keptTexts_ -= unnamed_.size();
    unnamed_.clear();
  }
  return true;
}

KeptOmissions::~KeptOmissions() {
  size_t kept = unnamed_.size();
  for (const auto& [path, tree] : trees_) kept += tree.omissions.size();
  keptTexts_ -= kept;
}

// At maxKept the newcomer is dropped and the older ones stay.
void KeptOmissions::keep(Tree& tree, const std::shared_ptr<const Mount::Omission>& omission) {
  if (tree.omissions.size() >= maxKept) return;
  tree.omissions.push_back(omission);
  ++keptTexts_;
}

void KeptOmissions::forget(Tree& tree, const String8& text) {
  keptTexts_ -= std::erase_if(tree.omissions, [&](const auto& each) { return each->text == text; });
}

void KeptOmissions::keepUnnamed(const String8& text) {
  if (unnamed_.size() >= maxKept) return;
  unnamed_.push_back(text);
  ++keptTexts_;
}

// Without a tally a link may appear once for each pair; with one it appears once, marked if at
// least one pair has bothBring.
void KeptOmissions::appendSharers(const Tree& tree, Sharers& sharers) {
  const Sharing::OtherLinks& counted = tree.sharing->tree;
  if (!counted.isCounted) {
    for (const Mount* mount : tree.mounts) MountIndex::appendSharers(mount->indexed(), sharers);
    return;
  }
  for (const auto& [link, pairs] : counted.links) sharers.emplace_back(link, pairs.bothBring > 0);
}

void KeptOmissions::appendEverySharer(Sharers& sharers) const {
  if (!everyTree_.isCounted) {
    for (const auto& [path, tree] : trees_) appendSharers(tree, sharers);
    return;
  }
  for (const auto& [link, pairs] : everyTree_.links) {
    sharers.emplace_back(link, pairs.bothBring > 0);
  }
}

// Adds to what `into` counts. The mount that is about to be inserted is not live yet, and counts
// its own pairs as it binds.
void KeptOmissions::countPairs(const Tree& tree, Sharing::OtherLinks& into) {
  const auto add = [&](Link* link, size_t all, size_t bothBring) {
    Sharing::OtherLinks::Pairs& pairs = into.links[link];
    pairs.all += all;
    pairs.bothBring += bothBring;
  };
  if (tree.sharing->tree.isCounted) {
    for (const auto& [link, pairs] : tree.sharing->tree.links) {
      add(link, pairs.all, pairs.bothBring);
    }
  } else {
    Sharers sharers;
    appendSharers(tree, sharers);
    for (const auto& [link, brings] : sharers) add(link, 1, brings ? 1 : 0);
  }
  // Set last: `into` may be this tree's own tally, and appendSharers() would then read it, still
  // empty, instead of the index.
  into.isCounted = true;
}

void KeptOmissions::countingChanged(const Tree& tree) {
  for (Mount* mount : tree.mounts) LinkBooks::countingChanged(*mount);
}

// Emptied too, since countPairs() adds to what is there and would count old pairs again.
void KeptOmissions::stopCounting(Sharing::OtherLinks& links) {
  links.links = {};
  links.isCounted = false;
}

}  // namespace Kiv::NboAttrLog
