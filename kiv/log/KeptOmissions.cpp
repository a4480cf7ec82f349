#include <kiv/log/KeptOmissions.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

void KeptOmissions::insert(Mount& mount) {
  const std::string_view path = mount.rootSubject().view();
  const auto [found, isNew] = trees_.try_emplace(std::string(path));
  Tree& tree = found->second;
  if (isNew) {
    ++pathLengths_[path.size()];
    tree.sharing = std::make_shared<Sharing>(Sharing{link_, &everyTree_, {}});
  }
  tree.mounts.insert(&mount);
  mount.omissionsKeptIn(&tree.omissions);
  mount.sharingIs(tree.sharing);
}

void KeptOmissions::erase(Mount& mount) {
  const std::string_view path = mount.rootSubject().view();
  const auto found = trees_.find(std::string(path));
  if (found == trees_.end()) return;
  Tree& tree = found->second;
  if (tree.mounts.erase(&mount) == 0) return;
  mount.omissionsKeptIn(nullptr);
  if (!tree.mounts.empty()) return;
  trees_.erase(found);
  if (const auto length = pathLengths_.find(path.size()); --length->second == 0) {
    pathLengths_.erase(length);
  }
  if (trees_.empty()) unnamed_.clear();
}

}  // namespace Kiv::NboAttrLog
