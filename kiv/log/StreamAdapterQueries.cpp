// What an entity's adapters, and those of the trees around it, tell: the entity's adapter on a
// link, the roots of the mounts that stand over it, and whether a mount feeds it or it has left a
// replica. Nothing here changes anything.

#include <kiv/log/Demuxer.h>
#include <kiv/log/StreamAdapter.h>

#include <algorithm>

namespace Kiv {

using namespace NboAttrLog;

StreamAdapter* StreamAdapter::find(const Entity& entity, const Out* out) {
  StreamAdapter* first = findIf(entity, [](const StreamAdapter&) { return true; });
  if (!first || !out || first->out_ == out) return first;
  return first->isIndexed_ && out->demuxer() ? out->demuxer()->sharedEntityAdapter(entity)
                                             : nullptr;
}

StreamAdapter* StreamAdapter::applyingInputElsewhere() const {
  const Entity* entity = kivNotifierEntity();
  return entity ? findIf(*entity,
                         [&](const StreamAdapter& other) {
                           return &other != this && InputScope::isReceiving(*other.out_);
                         })
                : nullptr;
}

std::vector<Ptr<StreamAdapter>> StreamAdapter::mountRootsOver(const Entity& entity, bool below,
                                                              bool requested) {
  std::vector<Ptr<StreamAdapter>> roots;
  const auto collect = [&](const Entity& each) {
    findAnyIf(each, [&](StreamAdapter& adapter) {
      const Mount* mount = adapter.mount();
      const bool isOnLog = adapter.entityId_.namesEntity() && adapter.streamDemuxer();
      if (isOnLog ? adapter.isMountRoot() && mount->isLive()
                  : requested && mount && mount->state() == Mount::requested) {
        roots.emplace_back(&adapter);
      }
      return false;
    });
    return false;
  };
  for (const Entity* above = entity.parent_; above; above = above->parent_) collect(*above);
  if (below && Mount::anyIsNested()) {
    anyAtOrBelow(entity, collect);
  } else {
    collect(entity);
  }
  return roots;
}

bool StreamAdapter::isFed(const Entity& entity) {
  return std::ranges::any_of(mountRootsOver(entity, true),
                             [](const auto& root) { return !root->isServed(); });
}

bool StreamAdapter::hasLeftAReplica(const Entity& entity) {
  for (const Entity* each = &entity; each; each = each->parent_) {
    if (each->hasLeftAReplica_) return true;
  }
  return false;
}

}  // namespace Kiv
