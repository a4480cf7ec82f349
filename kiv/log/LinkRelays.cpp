// A replica that is published onward. A mount of it, an onward mount, follows the replica's own
// mount, its feed: it completes only once the feed has, grants no more than the feed was granted,
// and ends when the feed ends or starts anew. A host that wrote to an onward mount is therefore
// either sure that the change reaches the owner, or told that the mount has ended.

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/LinkBooks.h>

namespace Kiv::NboAttrLog {
namespace {

constexpr const char* feedEndedReason = "the mount that feeds the replica has ended";
constexpr const char* feedStartedReason =
    "the replica is mounted anew, so what was written to it meanwhile may be lost";
// The onward mount was answered before the feed's grant was known.
constexpr const char* feedGrantsLessReason =
    "the mount that feeds the replica grants less than this one was granted";

}  // namespace

Link& Link::linkOf(const StreamAdapter& adapter) {
  return static_cast<Link&>(adapter.streamDemuxer()->side());
}

// A step of a walk over the mounts of a tree may end another of them, and take its root's adapter
// off its link: such a root has no mount left to walk.
Mount* Link::liveMountOf(const StreamAdapter& root) {
  Mount* mount = root.mount();
  return mount && mount->isLive() ? mount : nullptr;
}

void Link::followFeeds(Mount& served) const {
  bool waits = false;
  for (const Ptr<StreamAdapter>& root :
       StreamAdapter::mountRootsHolding(*served.rootEntity(), true, true)) {
    const Mount& feed = *root->mount();
    if (feed.isServed() || root->nboAttrLogOut() == out()) continue;
    waits |= !feed.isComplete();
    // Until the owner answers, what it grants is not known; should it be less, the start of the
    // feed ends the onward mount.
    if (feed.isLive()) books_->follow(served, feed.access());
  }
  books_->waitForFeed(served, waits);
}

// An onward mount that is complete may have been written to, and the feed's first state would
// overwrite that in silence. One that is still syncing has not, and waits for the feed instead,
// unless it was granted more than the feed grants.
void Link::feedChanged(const Mount& feed, bool starts) {
  // One that brought no replica feeds nothing until its root has arrived.
  if (!feed.rootEntity()) return;
  for (const Ptr<StreamAdapter>& root :
       StreamAdapter::mountRootsHolding(*feed.rootEntity(), true)) {
    Mount* onward = liveMountOf(*root);
    if (!onward || !onward->isServed() || onward->isOn(out().get())) continue;
    const char* reason = starts ? feedStartedReason : feedEndedReason;
    if (starts && onward->state() == Mount::syncing) {
      if (onward->access() == Access::readOnly || feed.access() == Access::writable) {
        linkOf(*root).books_->waitForFeed(*onward, true);
        continue;
      }
      reason = feedGrantsLessReason;
    }
    linkOf(*root).endMount(*onward, MountEnd::endedHere, reason);
  }
}

// A feed that was asked to fill a copy that nothing fills, and ended before its root came, leaves
// the copy so: the onward mounts that waited for it end.
void Link::feedCompleted(const Mount& feed) const {
  for (const Ptr<StreamAdapter>& root :
       StreamAdapter::mountRootsHolding(*feed.rootEntity(), true)) {
    Mount* onward = liveMountOf(*root);
    if (!onward || !onward->isServed() || !onward->waitsForFeed()) continue;
    if (StreamAdapter::isUnfilledCopy(*onward->rootEntity())) {
      linkOf(*root).endMount(*onward, MountEnd::endedHere, leftFeedReason);
      continue;
    }
    linkOf(*root).followFeeds(*onward);
    root->delayCompletionForDebts();
    linkOf(*root).books_->tryComplete(*onward);
  }
}

}  // namespace Kiv::NboAttrLog
