// The roots that are mounted: those of one link, kept so that an overlap is found without looking
// at the others, and the live mounts of all links, kept by the mounts and by the entities at and
// above their roots so that what each link shares with the others is known without a walk. Neither
// holds a root.
#pragma once

#include <kiv/entity/Entity.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

class Mount;
struct Sharing;

/// True if `entity` is `top`, or lies in the tree below it.
bool isAtOrBelow(const Entity& entity, const Entity& top);

class MountedTrees {
 public:
  /// True if the entity is a mounted root, or owns one or is owned by one.
  bool overlaps(const Entity& entity) const;
  /// The root must overlap none, and must be erased before it goes.
  void insert(const Entity& root);
  void erase(const Entity& root);

 private:
  using Descendants = std::multimap<const Entity*, const Entity*>;

  /// For each entity that a root was below when it was mounted, that root. It may have left since.
  Descendants descendants_;
  /// Each root, with its entries there.
  std::unordered_map<const Entity*, std::vector<Descendants::iterator>> roots_;
};

/// The live mounts of every link, by their roots and by what those roots lay below as the mounts
/// began, less what has left since. Two mounts on different links share a tree if they have one
/// root, or if one's root lies in the other's tree. As a mount begins, narrows or ends, and as a
/// root leaves its tree, the index counts the pairs that begin or end in their links' Sharing,
/// finding the mounts above a root by its ancestors and those below it by the index, never by a
/// walk of the entities. So each such event costs time in proportion to the depth of its root and
/// to the mounts that share its tree, whatever else the links hold.
///
/// The index is no object of its own: each live mount holds its entry, and each entity that is a
/// live mount's root or lies above one holds the mounts at it and below it (MountRoots), which it
/// frees as the last of them goes or as it is destroyed; no other entity holds anything. So nothing
/// in it is shared but what the mounts share: a root, what lies above it and the links whose mounts
/// share its tree are used by one thread at a time, as their trees are, and nothing takes a lock.
class MountIndex {
 public:
  /// What the index keeps of one live mount, which the mount holds. Empty while it is not live.
  struct Indexed {
    const Entity* root = nullptr;
    std::vector<const Entity*> above;  ///< The root's ancestors as the mount began, nearest first.
    std::shared_ptr<Sharing> sharing;
    bool brings = false;  ///< Whether it may bring changes, as the index has counted it.
  };

  /// The mount has just become live; it must have its Sharing.
  static void bound(Mount& mount);
  /// Whether the mount may bring changes may have changed.
  static void changed(Mount& mount);
  /// The mount is no longer live, or is going.
  static void ended(Mount& mount);
  /// `departed` has left its tree: the mounts at or below it share nothing with those above.
  static void left(const Entity& departed);
  /// `entity` goes while it holds mounts, as it can only once what held them moved to another
  /// parent without leaving its tree first: they lie below it, and what was above it, no longer.
  static void destroyed(const Entity& entity) noexcept;

 private:
  /// Calls `visit(const Indexed&)` for each other mount that shares the tree of `mount`, and with
  /// which a pair counts.
  template <class Visit>
  static void forEachSharer(const Indexed& mount, Visit visit);
  /// The same for those whose root is `entity`.
  template <class Visit>
  static void forEachAt(const Entity* entity, const Indexed& mount, Visit visit);
  /// Counts the mount, and its pairs with those that share its tree, as it may bring changes or
  /// not, and enters it among them.
  static void enter(Indexed& mount);
  /// The reverse.
  static void leave(Indexed& mount);
  /// Takes the mount from each entity of its ancestors from `first` on, with the pairs that it
  /// counts with those mounted there, and forgets those ancestors.
  static void cut(Indexed& mount, std::vector<const Entity*>::iterator first);
  static void remove(Indexed& mount, const Entity* entity);
  static void count(const Indexed& one, const Indexed& other, int step);
  static void countBringing(const Indexed& mount, int step);
};

}  // namespace Kiv::NboAttrLog
