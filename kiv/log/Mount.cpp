/*
 * Carries a mount through its states, and keeps its index entry and its part in the count of
 * nested roots in step with them. bind() starts it syncing, tryComplete() finishes that once
 * nothing holds it back, and end() undoes what bind() set up.
 */
#include <kiv/log/Mount.h>
#include <kiv/text/Text.h>

#include <cassert>

namespace Kiv::NboAttrLog {

Ptr<Channel> Channel::on(PtrInterface* named, const Out* out) {
  auto* given = dynamic_cast<Channel*>(named);
  if (!named || (given && given->out_ == out)) return given;
  struct Named final : Channel {
    Named(const Out* out, const PtrInterface* identity) : Channel(out, identity) {}
  };
  return makePtr<Named>(out, given ? given->identity_ : named);
}

OwnMountNumber Mount::ownNumber() const {
  if (isServed_) throwInternalException("a served mount has the peer's number");
  return OwnMountNumber(number_);
}

ServedMountNumber Mount::servedNumber() const {
  if (!isServed_) throwInternalException("a mount of ours has no peer's number");
  return ServedMountNumber(number_);
}

Mount::~Mount() {
  // For a mount destroyed without end(): its count would otherwise keep anyIsNested() true.
  MountIndex::ended(indexed_);
  countAsNested(false);
}

void Mount::bind(EntityId rootId, Completer& link) {
  if (state_ != requested) throwInternalException("only a requested mount can be bound");
  if (!sharing_) throwInternalException("a mount is bound once its link has given it its sharing");
  rootId_ = rootId;
  link_ = &link;
  state_ = syncing;
  countAsNested(root_->holder() != nullptr);
  // Comes after the state is set, as mayBringChanges() is false until the mount is live.
  MountIndex::bound(indexed_, *root_, sharing_, mayBringChanges());
}

void Mount::tryComplete() {
  // With two delays, the first endDelay() leaves one and returns here; the second completes the
  // mount, unless it waits for its feed.
  if (state_ != syncing || (isServed_ && (delays_ > 0 || waitsForFeed_))) return;
  state_ = complete;
  link_->completed(*this);
}

void Mount::end(State state, const String8& reason) {
  if (state != refused && state != ended) throwInternalException("a mount ends refused or ended");
  const bool hadEnded = state_ == refused || state_ == ended;
  if (!hadEnded) {
    // One that never started shared nothing.
    MountIndex::ended(indexed_);
    state_ = state;
    link_ = nullptr;
    countAsNested(false);
    sharing_ = nullptr;
  }
  if (!reason.empty() && (!hadEnded || reason_.empty())) reason_ = reason;
}

void Mount::narrowTo(Access most) {
  // Only lowers: `writable` leaves a read-only mount as it is.
  if (most != Access::readOnly || access_ == most) return;
  accessIs(most);
  MountIndex::changed(indexed_, mayBringChanges());
}

String8 Mount::rootSubject() const { return root_ ? valueToStrep(root_->briefName()) : String8(); }

void Mount::endDelay() {
  assert(delays_ > 0 && "a delay ends that never began, and the mount would never complete");
  --delays_;
  tryComplete();
}

}  // namespace Kiv::NboAttrLog
