// The roots that one link has mounted, kept so that an overlap is found without looking at the
// other links, and without holding a root.
#pragma once

#include <kiv/entity/Entity.h>

#include <map>
#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

/// True if `entity` is `top`, or lies in the tree below it.
bool isAtOrBelow(const Entity& entity, const Entity& top);

class MountedTrees {
 public:
  /// True if the entity is a mounted root, or lies above or below one, by every parent.
  bool overlaps(const Entity& entity) const;
  /// True if another mounted root lies above this one, or below it.
  bool overlapsAnother(const Entity& root) const;
  /// True if another mounted root lies above this one.
  bool liesBelowAnother(const Entity& root) const;
  /// The root must overlap none, and must be erased before it goes.
  void insert(const Entity& root);
  void erase(const Entity& root);
  bool contains(const Entity& root) const { return roots_.contains(&root); }
  size_t size() const { return roots_.size(); }
  /// The root, or what lies above it, has another parent: it lies below what lies above it now.
  void moved(const Entity& root) {
    erase(root);
    insert(root);
  }

 private:
  using Descendants = std::multimap<const Entity*, const Entity*>;

  /// For each entity that a root was below when it was mounted, or last moved, that root. It may
  /// have left since.
  Descendants descendants_;
  /// Each root, with its entries there.
  std::unordered_map<const Entity*, std::vector<Descendants::iterator>> roots_;
};

}  // namespace Kiv::NboAttrLog
