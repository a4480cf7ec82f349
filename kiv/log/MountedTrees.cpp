#include <kiv/log/KeptOmissions.h>
#include <kiv/log/Mount.h>
#include <kiv/log/MountedTrees.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

bool isAtOrBelow(const Entity& entity, const Entity& top) {
  for (const Entity* each = &entity; each; each = each->parent().get()) {
    if (each == &top) return true;
  }
  return false;
}

bool MountedTrees::overlaps(const Entity& entity) const {
  for (const Entity* above = &entity; above; above = above->parent().get()) {
    if (roots_.contains(above)) return true;
  }
  const auto [first, last] = descendants_.equal_range(&entity);
  return std::any_of(first, last, [&](const auto& it) { return isAtOrBelow(*it.second, entity); });
}

void MountedTrees::insert(const Entity& root) {
  auto& entries = roots_[&root];
  for (const Entity* above = root.parent().get(); above; above = above->parent().get()) {
    entries.push_back(descendants_.emplace(above, &root));
  }
}

void MountedTrees::erase(const Entity& root) {
  const auto removed = roots_.extract(&root);
  for (const auto entry : removed.mapped()) descendants_.erase(entry);
}

bool MountIndex::Roots::isEmpty() const {
  return at[0].empty() && at[1].empty() && below[0].empty() && below[1].empty();
}

template <class Visit>
void MountIndex::forEachAt(const Entity* entity, const Indexed& mount, Visit visit) {
  const auto found = entities_.find(entity);
  if (found == entities_.end()) return;
  for (const bool brings : {true, false}) {
    if (!brings && !mount.brings) break;
    for (const Indexed* other : found->second.at[brings]) {
      if (other != &mount) visit(*other);
    }
  }
}

// Those at the mount's root, those above it, and those below it. No two of one link overlap.
template <class Visit>
void MountIndex::forEachSharer(const Indexed& mount, Visit visit) {
  forEachAt(mount.root, mount, visit);
  for (const Entity* above : mount.above) forEachAt(above, mount, visit);
  const auto found = entities_.find(mount.root);
  if (found == entities_.end()) return;
  for (const bool brings : {true, false}) {
    if (!brings && !mount.brings) break;
    for (const Indexed* other : found->second.below[brings]) visit(*other);
  }
}

MountIndex& MountIndex::instance() {
  // Never destroyed, as a link that a static holds may end its mounts after the others are gone.
  static MountIndex* const index = new MountIndex;
  return *index;
}

void MountIndex::bound(Mount& mount) {
  MountIndex& index = instance();
  const std::lock_guard lock(index.mutex_);
  Indexed& indexed = mount.indexed_;
  if (indexed.root) return;
  const Entity& root = *mount.rootEntity();
  indexed = {&root, {}, mount.sharing(), mount.mayBringChanges()};
  root.mayHoldMountRoot_ = true;
  for (const Entity* above = root.parent_; above; above = above->parent_) {
    indexed.above.push_back(above);
    above->mayHoldMountRoot_ = true;
  }
  index.enter(indexed);
}

void MountIndex::changed(Mount& mount) {
  MountIndex& index = instance();
  const std::lock_guard lock(index.mutex_);
  Indexed& indexed = mount.indexed_;
  if (!indexed.root || indexed.brings == mount.mayBringChanges()) return;
  index.leave(indexed);
  indexed.brings = !indexed.brings;
  index.enter(indexed);
}

void MountIndex::ended(Mount& mount) {
  MountIndex& index = instance();
  const std::lock_guard lock(index.mutex_);
  if (!mount.indexed_.root) return;
  index.leave(mount.indexed_);
  mount.indexed_ = {};
}

// Only the pairs of a mount at or below the departed with one above it end.
void MountIndex::left(const Entity& departed) {
  if (!departed.mayHoldMountRoot_) return;
  MountIndex& index = instance();
  const std::lock_guard lock(index.mutex_);
  const auto found = index.entities_.find(&departed);
  if (found == index.entities_.end()) return;
  std::vector<Indexed*> moved;
  for (const bool brings : {false, true}) {
    for (const auto* mounts : {&found->second.at[brings], &found->second.below[brings]}) {
      moved.insert(moved.end(), mounts->begin(), mounts->end());
    }
  }
  for (Indexed* each : moved) {
    std::vector<const Entity*>& above = each->above;
    auto gone = above.begin();
    if (each->root != &departed) {
      gone = std::find(above.begin(), above.end(), &departed);
      if (gone != above.end()) ++gone;
    }
    for (auto left = gone; left != above.end(); ++left) {
      index.forEachAt(*left, *each, [&](const Indexed& other) { count(*each, other, -1); });
      index.remove(*each, *left);
    }
    above.erase(gone, above.end());
  }
}

void MountIndex::enter(Indexed& mount) {
  countBringing(mount, 1);
  forEachSharer(mount, [&](const Indexed& other) { count(mount, other, 1); });
  entities_[mount.root].at[mount.brings].insert(&mount);
  for (const Entity* above : mount.above) entities_[above].below[mount.brings].insert(&mount);
}

void MountIndex::leave(Indexed& mount) {
  countBringing(mount, -1);
  forEachSharer(mount, [&](const Indexed& other) { count(mount, other, -1); });
  remove(mount, mount.root);
  for (const Entity* above : mount.above) remove(mount, above);
}

void MountIndex::remove(Indexed& mount, const Entity* entity) {
  const auto found = entities_.find(entity);
  if (found == entities_.end()) return;
  Roots& roots = found->second;
  roots.at[mount.brings].erase(&mount);
  roots.below[mount.brings].erase(&mount);
  if (roots.isEmpty()) entities_.erase(found);
}

// A pair counts for the side that may bring changes, or for both.
void MountIndex::count(const Indexed& one, const Indexed& other, int step) {
  const auto add = [step](const Indexed& to, const Indexed& from) {
    if (!to.brings || to.sharing->link == from.sharing->link) return;
    for (Sharing::OtherLinks* links : {&to.sharing->tree, to.sharing->everyTree}) {
      Sharing::OtherLinks::Pairs& pairs = links->links[from.sharing->link];
      pairs.all += static_cast<size_t>(step);
      if (from.brings) pairs.bringing += static_cast<size_t>(step);
      if (pairs.all == 0) links->links.erase(from.sharing->link);
    }
  };
  add(one, other);
  add(other, one);
}

void MountIndex::countBringing(const Indexed& mount, int step) {
  if (!mount.brings) return;
  mount.sharing->tree.bringing += static_cast<size_t>(step);
  mount.sharing->everyTree->bringing += static_cast<size_t>(step);
}

}  // namespace Kiv::NboAttrLog
