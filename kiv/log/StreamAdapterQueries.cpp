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

void StreamAdapter::collectMountRoots(const Entity& entity, bool requested,
                                      std::vector<Ptr<StreamAdapter>>& roots) {
  // A live mount's root is on its link, and a mount that is still requested stands on its replica
  // off the link: neither asks the link, as a tree that thousands of links share has as many roots.
  findAnyIf(entity, [&](StreamAdapter& adapter) {
    const Mount* mount = adapter.mount();
    if (!mount) return false;
    const bool isRoot = mount->isLive()
                            ? adapter.isMountRoot()
                            : requested && mount->state() == Mount::requested &&
                                  !(adapter.entityId_.namesEntity() && adapter.streamDemuxer());
    if (isRoot) roots.emplace_back(&adapter);
    return false;
  });
}

// Until some mount's root is held, none lies in what another entity holds.
void StreamAdapter::collectMountRootsAtOrBelow(const Entity& entity, bool requested,
                                               std::vector<Ptr<StreamAdapter>>& roots) {
  if (!Mount::anyIsNested()) return collectMountRoots(entity, requested, roots);
  anyAtOrBelow(entity, [&](const Entity& each) {
    collectMountRoots(each, requested, roots);
    return false;
  });
}

std::vector<Ptr<StreamAdapter>> StreamAdapter::mountRootsAlong(const Entity& entity, bool named,
                                                               bool below, bool requested) {
  std::vector<Ptr<StreamAdapter>> roots;
  const auto up = [named](const Entity& each) { return named ? each.parent_ : each.heldBy(); };
  for (const Entity* above = up(entity); above; above = up(*above)) {
    collectMountRoots(*above, requested, roots);
  }
  if (below) {
    collectMountRootsAtOrBelow(entity, requested, roots);
  } else {
    collectMountRoots(entity, requested, roots);
  }
  return roots;
}

std::vector<Ptr<StreamAdapter>> StreamAdapter::mountRootsAtOrBelow(const Entity& entity) {
  std::vector<Ptr<StreamAdapter>> roots;
  collectMountRootsAtOrBelow(entity, false, roots);
  return roots;
}

bool StreamAdapter::isFed(const Entity& entity) {
  return std::ranges::any_of(mountRootsHolding(entity, true),
                             [](const auto& root) { return !root->isOnPublishersSide(); });
}

// Each of these three asks what holds the entity: a named parent holds nothing of its tree.

bool StreamAdapter::hasLeftAReplica(const Entity& entity) {
  for (const Entity* each = &entity; each; each = each->heldBy()) {
    if (each->hasLeftAReplica_) return true;
  }
  return false;
}

U32 StreamAdapter::departures(const Entity& entity) {
  U32 count = 0;
  for (const Entity* each = &entity; each; each = each->heldBy()) count += each->departures_;
  return count;
}

// A tree is a replica for good once a mount has fed it, and meanwhile from its mount's request.
// What has left one is a copy still.
bool StreamAdapter::liesInAReplica(const Entity& entity) {
  for (const Entity* each = &entity; each; each = each->heldBy()) {
    if (each->isReplicaRoot_ || each->hasLeftAReplica_ || isAskedFor(*each)) return true;
  }
  return false;
}

bool StreamAdapter::isUnfilledCopy(const Entity& entity) {
  if (!hasLeftAReplica(entity)) return false;
  for (const Entity* each = &entity; each; each = each->heldBy()) {
    if (isAskedFor(*each)) return false;
  }
  return true;
}

// A mount of ours that has yet to be answered stands on its replica from the request.
bool StreamAdapter::isAskedFor(const Entity& replica) {
  return findAnyIf(replica, [](const StreamAdapter& adapter) {
    const Mount* mount = adapter.mount();
    return mount && !mount->isServed() && mount->state() == Mount::requested;
  });
}

}  // namespace Kiv
