// The index of live mounts: what an entity holds of it, and how a mount's entry enters and leaves
// it, moves as its link begins or ceases to count, and loses the ancestors that its root no longer
// lies below, with the pairs that begin or end counted in the links' Sharing as it goes; and the
// sharers of a mount, found on asking where nothing counts them.

#include <kiv/log/MountIndex.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace Kiv::NboAttrLog {

/// What an entity holds of the index: the live mounts whose root it is, and those whose root lay
/// below it as they began and has not left it since. Each by whether they may bring changes, and
/// whether their links count their pairs: a pair of two that may not bring changes counts for
/// neither side, and one counts only on a side whose link counts, so the others are passed over.
struct MountRoots {
  using Mounts = std::unordered_set<MountIndex::Indexed*>;
  Mounts at[2][2];
  Mounts below[2][2];
  bool isEmpty() const {
    for (const bool brings : {false, true}) {
      for (const bool counts : {false, true}) {
        if (!at[brings][counts].empty() || !below[brings][counts].empty()) return false;
      }
    }
    return true;
  }
};

namespace {

// Those of `mounts` that pair with `mount`: with `all`, each that a pair with it counts for on
// either side; else only those that may bring changes and whose links count.
template <class Visit>
void forEachIn(const MountRoots::Mounts (&mounts)[2][2], const MountIndex::Indexed& mount, bool all,
               Visit visit) {
  for (const bool brings : {true, false}) {
    if (!brings && (!all || !mount.brings)) break;
    for (const bool counts : {true, false}) {
      if (!counts && !all) break;
      for (const MountIndex::Indexed* other : mounts[brings][counts]) {
        if (other != &mount) visit(*other);
      }
    }
  }
}

void appendAll(const MountRoots::Mounts (&mounts)[2][2], std::vector<MountIndex::Indexed*>& all) {
  for (const auto& byCounting : mounts) {
    for (const MountRoots::Mounts& each : byCounting) {
      all.insert(all.end(), each.begin(), each.end());
    }
  }
}

}  // namespace

template <class Visit>
void MountIndex::forEachAt(const Entity* entity, const Indexed& mount, bool all, Visit visit) {
  if (const MountRoots* roots = entity->mountRoots_) forEachIn(roots->at, mount, all, visit);
}

// Those at the mount's root, those above it, and those below it. No two of one link overlap.
template <class Visit>
void MountIndex::forEachSharer(const Indexed& mount, bool all, Visit visit) {
  forEachAt(mount.root, mount, all, visit);
  for (const Entity* above : mount.above) forEachAt(above, mount, all, visit);
  if (const MountRoots* roots = mount.root->mountRoots_) forEachIn(roots->below, mount, all, visit);
}

void MountIndex::bound(Indexed& mount, const Entity& root, std::shared_ptr<Sharing> sharing,
                       bool brings) {
  if (mount.root) return;
  const bool counts = sharing->tree.isCounted || sharing->everyTree->isCounted;
  mount = {&root, {}, std::move(sharing), brings, counts};
  for (const Entity* above = root.parent_; above; above = above->parent_) {
    mount.above.push_back(above);
  }
  enter(mount);
}

void MountIndex::changed(Indexed& mount, bool brings) {
  if (!mount.root || mount.brings == brings) return;
  leave(mount);
  mount.brings = brings;
  enter(mount);
}

// Its pairs stay as they are: only the mounts that it pairs with change.
void MountIndex::countingChanged(Indexed& mount) {
  if (!mount.root) return;
  const bool counts = mount.sharing->tree.isCounted || mount.sharing->everyTree->isCounted;
  if (mount.counts == counts) return;
  const auto move = [&](MountRoots::Mounts(&mounts)[2][2]) {
    if (mounts[mount.brings][mount.counts].erase(&mount) > 0) {
      mounts[mount.brings][counts].insert(&mount);
    }
  };
  move(mount.root->mountRoots_->at);
  for (const Entity* above : mount.above) move(above->mountRoots_->below);
  mount.counts = counts;
}

void MountIndex::ended(Indexed& mount) {
  if (!mount.root) return;
  leave(mount);
  mount = {};
}

// Only the pairs of a mount at or below the departed with one above it end.
void MountIndex::left(const Entity& departed) {
  const MountRoots* roots = departed.mountRoots_;
  if (!roots) return;
  std::vector<Indexed*> moved;
  appendAll(roots->at, moved);
  appendAll(roots->below, moved);
  for (Indexed* each : moved) {
    std::vector<const Entity*>& above = each->above;
    auto gone = above.begin();
    if (each->root != &departed) {
      gone = std::find(above.begin(), above.end(), &departed);
      if (gone != above.end()) ++gone;
    }
    cut(*each, gone);
  }
}

std::vector<std::pair<Link*, const Entity*>> MountIndex::mountsAtOrBelow(const Entity& entity) {
  const MountRoots* roots = entity.mountRoots_;
  if (!roots) return {};
  std::vector<Indexed*> found;
  appendAll(roots->at, found);
  appendAll(roots->below, found);
  std::vector<std::pair<Link*, const Entity*>> mounts;
  mounts.reserve(found.size());
  for (const Indexed* each : found) mounts.emplace_back(each->sharing->link, each->root);
  return mounts;
}

// A live mount holds its root, so that only mounts below the entity can be there.
void MountIndex::destroyed(const Entity& entity) noexcept {
  if (MountRoots* roots = entity.mountRoots_) {
    std::vector<Indexed*> below;
    appendAll(roots->below, below);
    for (Indexed* each : below) {
      cut(*each, std::find(each->above.begin(), each->above.end(), &entity));
    }
  }
  delete std::exchange(entity.mountRoots_, nullptr);
}

void MountIndex::appendSharers(const Indexed& mount, Sharers& sharers) {
  if (!mount.root || !mount.brings) return;
  forEachSharer(mount, true, [&](const Indexed& other) {
    if (other.sharing->link != mount.sharing->link) {
      sharers.emplace_back(other.sharing->link, other.brings);
    }
  });
}

void MountIndex::enter(Indexed& mount) {
  countBringing(mount, 1);
  forEachSharer(mount, countsOwnSide(mount), [&](const Indexed& other) { count(mount, other, 1); });
  rootsOf(*mount.root).at[mount.brings][mount.counts].insert(&mount);
  for (const Entity* above : mount.above) {
    rootsOf(*above).below[mount.brings][mount.counts].insert(&mount);
  }
}

MountRoots& MountIndex::rootsOf(const Entity& entity) {
  if (!entity.mountRoots_) entity.mountRoots_ = new MountRoots;
  return *entity.mountRoots_;
}

void MountIndex::leave(Indexed& mount) {
  countBringing(mount, -1);
  forEachSharer(mount, countsOwnSide(mount),
                [&](const Indexed& other) { count(mount, other, -1); });
  remove(mount, mount.root);
  for (const Entity* above : mount.above) remove(mount, above);
}

void MountIndex::cut(Indexed& mount, std::vector<const Entity*>::iterator first) {
  for (auto each = first; each != mount.above.end(); ++each) {
    forEachAt(*each, mount, countsOwnSide(mount),
              [&](const Indexed& other) { count(mount, other, -1); });
    remove(mount, *each);
  }
  mount.above.erase(first, mount.above.end());
}

void MountIndex::remove(Indexed& mount, const Entity* entity) {
  MountRoots* roots = entity->mountRoots_;
  if (!roots) return;
  roots->at[mount.brings][mount.counts].erase(&mount);
  roots->below[mount.brings][mount.counts].erase(&mount);
  if (roots->isEmpty()) delete std::exchange(entity->mountRoots_, nullptr);
}

// A pair counts for the side that may bring changes, or for both.
void MountIndex::count(const Indexed& one, const Indexed& other, int step) {
  const auto add = [step](const Indexed& to, const Indexed& from) {
    if (!to.brings || to.sharing->link == from.sharing->link) return;
    for (Sharing::OtherLinks* links : {&to.sharing->tree, to.sharing->everyTree}) {
      if (!links->isCounted) continue;
      Sharing::OtherLinks::Pairs& pairs = links->links[from.sharing->link];
      pairs.all += static_cast<size_t>(step);
      if (from.brings) pairs.bothBring += static_cast<size_t>(step);
      if (pairs.all == 0) links->links.erase(from.sharing->link);
    }
  };
  add(one, other);
  add(other, one);
}

void MountIndex::countBringing(const Indexed& mount, int step) {
  if (!mount.brings) return;
  mount.sharing->tree.mountsBringing += static_cast<size_t>(step);
  mount.sharing->everyTree->mountsBringing += static_cast<size_t>(step);
}

}  // namespace Kiv::NboAttrLog

namespace Kiv {

// The entity's side. It is here because the entity layer knows the index by name only.

void Entity::freeMountRoots() const { NboAttrLog::MountIndex::destroyed(*this); }

}  // namespace Kiv
