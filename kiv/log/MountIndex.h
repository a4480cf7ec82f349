// The live mounts of all links, kept by the mounts and by the entities at and above their roots, so
// that what each link shares with the others is known without a walk. The index holds no root, and
// knows a mount only by the entry that the mount holds.
#pragma once

#include <kiv/entity/Entity.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

class Link;

/// The other links that share a tree, each with whether one of its mounts there may bring changes.
using Sharers = std::vector<std::pair<Link*, bool>>;

/// What the live mounts of one root path on a link share with other links, and with them what the
/// link's mounts of every path do. The tree of that path and each of its mounts hold it, and the
/// mounts keep it up to date (MountIndex) until they end.
struct Sharing {
  /// Of each other link, the pairs of live mounts whose trees overlap, one of them there and the
  /// other one here that may bring changes, and in how many of those the one there may bring
  /// changes too. They are counted only where they are `isCounted`: for a tree of more than one
  /// mount, and for every tree of a link of more than one path (KeptOmissions). Where only one
  /// mount is there, the index finds its sharers as they are asked for: so a tree that thousands of
  /// links share keeps no count for each pair of them, which would grow with their square.
  struct OtherLinks {
    struct Pairs {
      size_t all = 0;
      size_t bothBring = 0;
    };
    std::unordered_map<Link*, Pairs> links;
    bool isCounted = false;
    /// The mounts here that may bring changes: without one, the trees lack nothing of the peer's.
    /// Counted always.
    size_t mountsBringing = 0;
  };

  Link* link;
  OtherLinks* everyTree;  ///< The link's, which ends its mounts before it goes.
  OtherLinks tree;
};

/// The live mounts of every link, by their roots and by what those roots lay below, by every
/// parent, as the mounts began or as what lies above them last moved, less what has left since.
/// Two mounts on different links share a tree if they have one root, or if one's root lies in the
/// other's tree. As a mount begins, narrows or ends, and as a root leaves its tree, the index
/// counts the pairs that begin or end in their links' Sharing, finding the mounts above a root by
/// its ancestors and those below it by the index, never by a walk of the entities. So each such
/// event costs time in proportion to the depth of its root and to the mounts that share its tree,
/// whatever else the links hold.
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
    /// Whether its link counts its pairs: then it pairs with every mount that shares its tree, and
    /// else only with those whose links count theirs.
    bool counts = false;
  };

  /// A mount of `root` has just become live: `mount` is its entry, and `brings` says whether it may
  /// bring changes.
  static void bound(Indexed& mount, const Entity& root, std::shared_ptr<Sharing> sharing,
                    bool brings);
  /// Whether the mount may bring changes may have changed.
  static void changed(Indexed& mount, bool brings);
  /// Its link has begun, or ceased, to count the pairs of its Sharing, and has counted them from
  /// appendSharers(), or forgotten them.
  static void countingChanged(Indexed& mount);
  /// The mount is no longer live, or is going. Its entry is left empty.
  static void ended(Indexed& mount);
  /// Appends the link of each other mount that shares the tree of `mount`, with whether it may
  /// bring changes, once for each pair that counts for `mount`'s side: none unless it may bring
  /// changes.
  static void appendSharers(const Indexed& mount, Sharers& sharers);
  /// `departed` has left its tree: the mounts at or below it share nothing with those above.
  static void left(const Entity& departed);
  /// The link and root of each live mount at or below `entity`.
  static std::vector<std::pair<Link*, const Entity*>> mountsAtOrBelow(const Entity& entity);
  /// `entity` goes while it holds mounts, as it can only once what held them moved to another
  /// parent without leaving its tree first: they lie below it, and what was above it, no longer.
  static void destroyed(const Entity& entity) noexcept;

 private:
  /// Calls `visit(const Indexed&)` for each other mount that shares the tree of `mount`, and with
  /// which a pair counts on either side; unless `all`, only for those on whose side it counts.
  template <class Visit>
  static void forEachSharer(const Indexed& mount, bool all, Visit visit);
  /// The same for those whose root is `entity`.
  template <class Visit>
  static void forEachAt(const Entity* entity, const Indexed& mount, bool all, Visit visit);
  /// Whether a pair with `mount` counts on its own side.
  static bool countsOwnSide(const Indexed& mount) { return mount.brings && mount.counts; }
  /// Counts the mount, and its pairs with those that share its tree, as it may bring changes or
  /// not, and enters it among them.
  static void enter(Indexed& mount);
  /// The reverse.
  static void leave(Indexed& mount);
  /// Takes the mount from each entity of its ancestors from `first` on, with the pairs that it
  /// counts with those mounted there, and forgets those ancestors.
  static void cut(Indexed& mount, std::vector<const Entity*>::iterator first);
  static MountRoots& rootsOf(const Entity& entity);
  static void remove(Indexed& mount, const Entity* entity);
  static void count(const Indexed& one, const Indexed& other, int step);
  static void countBringing(const Indexed& mount, int step);
};

}  // namespace Kiv::NboAttrLog
