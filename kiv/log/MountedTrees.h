// The roots that are mounted: those of one link, kept so that an overlap is found without looking
// at the others, and the live mounts of the process, kept so that what each link shares with the
// others is known without a walk. Neither holds a root.
#pragma once

#include <kiv/entity/Entity.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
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
/// to the mounts that share its tree, whatever else the links hold. Links in other threads share
/// the index, each of them with trees of its own.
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

 private:
  /// By whether they may bring changes: a pair of two that may not counts for neither side, and
  /// is passed over.
  struct Roots {
    std::unordered_set<Indexed*> at[2];
    std::unordered_set<Indexed*> below[2];
    bool isEmpty() const;
  };

  static MountIndex& instance();
  /// Calls `visit(const Indexed&)` for each other mount that shares the tree of `mount`, and with
  /// which a pair counts.
  template <class Visit>
  void forEachSharer(const Indexed& mount, Visit visit);
  /// The same for those whose root is `entity`.
  template <class Visit>
  void forEachAt(const Entity* entity, const Indexed& mount, Visit visit);
  /// Counts the mount, and its pairs with those that share its tree, as it may bring changes or
  /// not, and enters it among them.
  void enter(Indexed& mount);
  /// The reverse.
  void leave(Indexed& mount);
  void remove(Indexed& mount, const Entity* entity);
  static void count(const Indexed& one, const Indexed& other, int step);
  static void countBringing(const Indexed& mount, int step);

  std::mutex mutex_;
  /// For each root of a live mount, and each entity above one, which has mayHoldMountRoot_ set.
  std::unordered_map<const Entity*, Roots> entities_;
};

}  // namespace Kiv::NboAttrLog
