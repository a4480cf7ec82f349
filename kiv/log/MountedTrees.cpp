/*
 * Files each mounted root under the ancestors it has on insertion, so that a search upward walks
 * the parents against the roots, and one downward is a lookup by key.
 */
#include <kiv/log/MountedTrees.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

bool isAtOrBelow(const Entity& entity, const Entity& top) {
  for (const Entity* each = &entity; each; each = each->parent().get()) {
    if (each == &top) return true;
  }
  return false;
}

// By every parent: a root lies on a link under a parent that only names it.
bool MountedTrees::overlaps(const Entity& entity) const {
  return roots_.contains(&entity) || overlapsAnother(entity);
}

bool MountedTrees::overlapsAnother(const Entity& root) const {
  if (liesBelowAnother(root)) return true;
  const auto [first, last] = descendants_.equal_range(&root);
  // An entry can be stale: a root that has left keeps its old ancestors here until moved() or
  // erase(), so its present parents decide.
  return std::any_of(first, last, [&](const auto& it) { return isAtOrBelow(*it.second, root); });
}

bool MountedTrees::liesBelowAnother(const Entity& root) const {
  for (const Entity* above = root.parent().get(); above; above = above->parent().get()) {
    if (roots_.contains(above)) return true;
  }
  return false;
}

void MountedTrees::insert(const Entity& root) {
  auto& entries = roots_[&root];
  for (const Entity* above = root.parent().get(); above; above = above->parent().get()) {
    entries.push_back(descendants_.emplace(above, &root));
  }
}

void MountedTrees::erase(const Entity& root) {
  const auto removed = roots_.extract(&root);
  // Goes by the kept iterators, as the parents may have changed since insert(); a multimap's
  // iterators stay valid while other entries come and go.
  for (const auto entry : removed.mapped()) descendants_.erase(entry);
}

}  // namespace Kiv::NboAttrLog
