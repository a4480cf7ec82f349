// What an entity's adapters do for the mounts around it, on their links and on others: a value that
// a mount kept as missing is forgotten as it arrives, and goes on to the entity's other links; what
// a relay's tree owes as its feed completes delays the onward mount; an entity that leaves its tree
// counts a departure, leaves the index of mounts above it, and ends the mounts served of it and of
// what it holds; and one that has another parent, or none, moves the mounts at and below it. The
// entity's side of the last two is here too.

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/MountIndex.h>
#include <kiv/log/OmissionText.h>
#include <kiv/log/StreamAdapter.h>

#include <algorithm>

namespace Kiv {

using namespace NboAttrLog;

void StreamAdapter::valueArrived(AttributeId id, const void* key, const String8& printedKey) {
  Mount* own = mount();
  const Entity* entity = kivNotifierEntity();
  if (!own || own->omissions().empty() || !entity || !streamDemuxer()) return;
  String8 place = entity->attributeString(attributeOfRecord(id));
  if (key) place = place + entryPlace(printedKey.view());
  if (streamDemuxer()->side().forgetOmission(*own, *entity, place)) passOnArrival(id, key);
}

void StreamAdapter::passOnArrival(AttributeId id, const void* key) {
  const Entity* entity = kivNotifierEntity();
  if (!entity) return;
  std::vector<Ptr<StreamAdapter>> others;
  findIf(*entity, [&](StreamAdapter& other) {
    if (&other != this) others.emplace_back(&other);
    return false;
  });
  for (const Ptr<StreamAdapter>& other : others) {
    try {
      other->doNotification(id, key);
    } catch (...) {
      other->onNotificationException(id);
    }
  }
}

void StreamAdapter::delayCompletionForDebts() {
  Mount& served = *mount();
  anyAtOrBelow(*kivNotifierEntity(), [&](const Entity& each) {
    StreamAdapter* adapter = find(each, out_.get());
    FlowOut* flowOut = adapter && adapter->mount() == &served ? adapter->flowOut_.get() : nullptr;
    if (!flowOut) return false;
    flowOut->delayUntilARoundEnds(LinkBooks::delay(served));
    adapter->scheduleFlowOut();
    return false;
  });
}

// The fact is kept as the departure happens, as the state of the feed then, or later, says
// nothing: a feed that is down, or has yet to start, fills the tree again once it is live.
void StreamAdapter::entityLeft(const Entity& departed, const Entity& former) {
  // Whatever published it, or what it holds, has lost its root. What has left a replica is also
  // a copy that nothing fills, and so are its members as they go in turn, as when it is destroyed.
  ++departed.departures_;
  const bool isCopy = liesInAReplica(former);
  if (isCopy) departed.hasLeftAReplica_ = true;
  // A root that is not a tree's root leaves its links' trees with the departed, or a feed's
  // members their onward mounts, and what those links share changes.
  MountIndex::left(departed);
  endMountsServedOf(departed, isCopy ? LinkSide::leftFeedReason : LinkSide::leftTreeReason);
}

void StreamAdapter::leftAReplica(const Entity& root) {
  ++root.departures_;
  root.hasLeftAReplica_ = true;
  endMountsServedOf(root, LinkSide::leftFeedReason);
}

// Only those at or below it: a mount of a tree that holds it follows what the tree's feeds do.
void StreamAdapter::endMountsServedOf(const Entity& top, const char* reason) {
  for (const Ptr<StreamAdapter>& root : mountRootsAtOrBelow(top)) {
    if (!root->isOnPublishersSide()) continue;
    // What it holds leaves the link with the mount.
    root->leave(nullptr, reason);
  }
}

// A mount that one link ends as its root moves may release the last hold on another root, or a
// reactor may drop a link: each is held until all have moved. Each link moves all of its roots in
// one step, as its books agree only once they all lie where they are kept.
void StreamAdapter::entityMoved(const Entity& entity) {
  std::vector<std::pair<Ptr<Link>, Ptr<const Entity>>> moving;
  for (const auto& [link, root] : MountIndex::mountsAtOrBelow(entity)) {
    moving.emplace_back(link, root);
  }
  std::ranges::sort(moving, {}, [](const auto& each) { return each.first.get(); });
  std::vector<Ptr<const Entity>> roots;
  for (auto each = moving.begin(); each != moving.end();) {
    Link& link = *each->first;
    roots.clear();
    for (; each != moving.end() && each->first.get() == &link; ++each) {
      roots.push_back(each->second);
    }
    link.rootsMoved(roots);
  }
}

// The entity's side. It is here because the entity layer knows adapters by name only.

void Entity::leftTree(const Entity& former) const {
  try {
    StreamAdapter::entityLeft(*this, former);
  } catch (...) {
    reportFailure("the mounts served of " + fullName() +
                  " did not end as it left its tree: " + currentExceptionText());
  }
}

void Entity::moved() const {
  try {
    StreamAdapter::entityMoved(*this);
  } catch (...) {
    reportFailure("the mounts of " + fullName() +
                  " did not follow it to its new parent: " + currentExceptionText());
  }
}

}  // namespace Kiv
