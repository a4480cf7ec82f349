#include <kiv/log/Mount.h>
#include <kiv/text/Text.h>

#include <cassert>

namespace Kiv::NboAttrLog {

OwnMountNumber Mount::ownNumber() const {
  if (isServed_) throwInternalException("a served mount has the peer's number");
  return OwnMountNumber(number_);
}

ServedMountNumber Mount::servedNumber() const {
  if (!isServed_) throwInternalException("a mount of ours has no peer's number");
  return ServedMountNumber(number_);
}

void Mount::bind(EntityId rootId, Completer& link) {
  if (state_ != requested) throwInternalException("only a requested mount can be bound");
  rootId_ = rootId;
  link_ = &link;
  state_ = syncing;
  countAsNested(root_->parent() != nullptr);
  sharingChanged();
}

void Mount::tryComplete() {
  if (state_ != syncing || (isServed_ && (delays_ > 0 || waitsForFeed_))) return;
  state_ = complete;
  link_->completed(*this);
}

void Mount::end(State state, const String8& reason) {
  if (state != refused && state != ended) throwInternalException("a mount ends refused or ended");
  const bool hadEnded = state_ == refused || state_ == ended;
  if (!hadEnded) {
    state_ = state;
    link_ = nullptr;
    countAsNested(false);
    sharingChanged();
  }
  if (!reason.empty() && (!hadEnded || reason_.empty())) reason_ = reason;
}

const String8& Mount::rootSubject() const {
  if (rootSubject_.empty() && root_) rootSubject_ = valueToStrep(root_->briefName());
  return rootSubject_;
}

void Mount::endDelay() {
  assert(delays_ > 0 && "a delay ends that never began, and the mount would never complete");
  --delays_;
  tryComplete();
}

}  // namespace Kiv::NboAttrLog
