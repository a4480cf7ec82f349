/*
 * Binds an entity to its id on an attribute log, holds what it owes the peer and tracks when a
 * mount is complete. doEntityIdIs enters the adapter in the demuxer's table, and doRemountSelf
 * undoes this and may move it to another log. While something is owed there is a FlowOut, which
 * the demuxer runs in passes; releaseMount then counts down the mount's unsent entities. Lookups
 * walk the entity's reactor list and turn to the demuxer's index for an entity on several logs.
 */
#include <kiv/entity/Dir.h>
#include <kiv/log/Demuxer.h>
#include <kiv/log/StreamAdapter.h>

namespace Kiv {

using namespace NboAttrLog;

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 number) {
  // syncing serves as the upper bound, so an enumerator placed after it would be refused.
  if (number > static_cast<U32>(SyncMode::syncing)) throwRangeException("SyncMode");
  return SyncMode{number};
}

StreamAdapter::StreamAdapter(Kiv_BitSet flags, Ptr<Out> out, Mount* mount)
    : flags_(flags | AdapterFlag::enabled | AdapterFlag::directOutput),
      out_(std::move(out)),
      mount_(mount) {
  if (flags.any(AdapterFlag::weak)) ForwardedTo::isWeakReferenceIs(true);
}

template <class Matches>
StreamAdapter* StreamAdapter::findIf(const Entity& entity, Matches matches) {
  for (const auto* reactor = entity.firstReactor_; reactor; reactor = reactor->next_) {
    auto* observer = reactor->kivRawReactor();
    if (!observer) continue;
    // Relies on stream adapters standing ahead of other observers in the list; one behind such an
    // observer would not be found.
    if (!observer->isStreamAdapter()) break;
    auto* adapter = static_cast<StreamAdapter*>(observer);
    if (adapter->entityId_.namesEntity() && adapter->streamDemuxer() && matches(*adapter)) {
      return adapter;
    }
  }
  return nullptr;
}

StreamAdapter* StreamAdapter::find(const Entity& entity, const Out* out) {
  StreamAdapter* first = findIf(entity, [](const StreamAdapter&) { return true; });
  // A null log stands for any log. If the first adapter is on another log and not indexed, the
  // entity is on that log alone, and the index need not be asked.
  if (!first || !out || first->out_ == out) return first;
  return first->indexedAs_ && out->demuxer() ? out->demuxer()->sharedEntityReactor(entity)
                                             : nullptr;
}

// An entity that is on one log only, as most are, costs no entry in any index.
void StreamAdapter::indexIfShared() {
  const Entity* entity = kivNotifierEntity();
  const auto isOther = [&](const StreamAdapter& adapter) { return &adapter != this; };
  StreamAdapter* other = entity ? findIf(*entity, isOther) : nullptr;
  if (!other) return;
  // The second adapter enters both, as either may be the first in the list. A third finds the
  // others indexed and adds itself.
  for (StreamAdapter* adapter : {this, other}) {
    if (adapter->indexedAs_) continue;
    adapter->streamDemuxer()->sharedEntities_[entity] = adapter;
    adapter->indexedAs_ = entity;
  }
}

void StreamAdapter::leaveIndex() {
  // The key is the entity at the time of indexing. This must run while out_ still leads to the
  // demuxer that has the entry.
  const Entity* key = std::exchange(indexedAs_, nullptr);
  if (Demuxer* demuxer = key ? streamDemuxer() : nullptr) demuxer->sharedEntities_.erase(key);
}

void StreamAdapter::notifierIs(const Ptr<const PtrInterface>& notifier) {
  leaveIndex();
  ForwardedTo::notifierIs(notifier);
  if (entityId_.namesEntity() && streamDemuxer()) indexIfShared();
}

void StreamAdapter::doEntityIdIs(EntityId id) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) throwNotConnected();
  if (id == entityId_) return;
  // The new id is taken before the old one is given up, so if it is not free the exception leaves
  // the old binding in place.
  demuxer->reactorIs(id, *this);
  if (entityId_.namesEntity()) demuxer->reactorDel(entityId_);
  entityId_ = id;
  indexIfShared();
  if (!flowOut_) return;
  flowOut_->queued_ = flowOut_->parked_ = false;  // The queues knew the old id.
  scheduleFlowOut();
}

void StreamAdapter::prepareRemount(const Out* out) {
  const Entity* entity = kivNotifierEntity();
  if (const StreamAdapter* other = out && entity ? find(*entity, out) : nullptr;
      other && other != this) {
    throwNameInUseException(entity->briefName() + " is on that attribute log already");
  }
  // Or the last adapter to drop its debt would tell the peer that its replica is complete.
  if (isMountRoot() && mount_->state_ == Mount::syncing) mount_->state_ = Mount::ended;
}

void StreamAdapter::doRemountSelf(const Ptr<Out>& out) {
  // The demuxer's table may hold the last other reference, which reactorDel() gives up.
  const KeepAlive alive(*this);
  // The order matters: releaseMount() needs the FlowOut, the mount and the old log, and the index
  // and the table are reached through the old log too.
  releaseMount();
  flowOutChanged(nullptr);
  leaveIndex();
  if (Demuxer* demuxer = streamDemuxer()) demuxer->reactorDel(entityId_);
  entityId_ = {};
  mount_ = nullptr;
  out_ = out;
  if (Demuxer* demuxer = streamDemuxer()) doEntityIdIs(demuxer->newEntityId());
}

void StreamAdapter::doThis(const StreamAdapter* parent) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) return;
  // An entity may be sent anew while it still holds up the mount. The flag passes to the new
  // FlowOut, and the entity is not counted twice.
  const bool heldUpMount = flowOut_ && flowOut_->holdsUpMount_;
  // A child holds up the mount if its parent does. The root does so while the mount is syncing.
  const bool holdsUpMount = parent ? parent->flowOut_ && parent->flowOut_->holdsUpMount_
                                   : isMountRoot() && mount_->state_ == Mount::syncing;
  flowOutChanged(flowOutIs(Entity::firstModelAttributeId));
  flowOut_->holdsUpMount_ = heldUpMount || (holdsUpMount && mount_);
  if (flowOut_->holdsUpMount_ && !heldUpMount) ++mount_->unsentEntities_;

  // Depth first while there is room: the FlowOut is then gone again before the next is made.
  continueFlowOut() ? demuxer->runPass(*this) : scheduleFlowOut();
}

FlowOut& StreamAdapter::createFlowOut() {
  if (!flowOut_) flowOutChanged(flowOutIs(FlowOut::noAttribute));
  return *flowOut_;
}

void StreamAdapter::scheduleFlowOut() {
  // The adapter must have a FlowOut. The round in progress may be past the attribute that changed,
  // so one more is asked for.
  flowOut_->needsAnotherRound();
  if (Demuxer* demuxer = streamDemuxer()) demuxer->enqueue(*this);
}

void StreamAdapter::flowOutChanged(Ptr<FlowOut> flowOut) {
  flowOut_ = std::move(flowOut);
  flags_.bitsIs(AdapterFlag::directOutput, !flowOut_);
}

void StreamAdapter::releaseMount() {
  // Clearing the flag here makes each entity count down once. The flag is set only where there is
  // a mount, so mount_ can be used below.
  if (!flowOut_ || !std::exchange(flowOut_->holdsUpMount_, false)) return;
  // With three unsent entities the count goes 2, 1, 0, and the third call completes the mount,
  // unless it has ended or the log is gone.
  if (--mount_->unsentEntities_ > 0 || mount_->state_ != Mount::syncing || !streamDemuxer()) return;
  mount_->state_ = Mount::complete;
  if (StreamAdapter* root = streamDemuxer()->reactor(mount_->rootId_)) {
    root->syncMode_ = SyncMode::synced;
    root->sendSyncMode();
  }
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type,
                                          unsigned count) {
  writeRecord(out_, entityId_, RecordId::marker, id, static_cast<U32>(type), count);
}

void StreamAdapter::sendSyncMode() {
  writeRecord(out_, entityId_, RecordId::syncMode, static_cast<U32>(syncMode_));
}

void StreamAdapter::syncModeReceived() {
  Entity* entity = kivNotifierEntity();
  if (syncMode_ != SyncMode::synced || !entity) return;
  // The serving side goes by its own count in releaseMount(), not by what the peer says of the
  // root.
  if (isMountRoot() && mount_->isServed_) return;
  if (isMountRoot() && mount_->state_ == Mount::syncing) mount_->state_ = Mount::complete;

  const Ptr<Dir> dir = dynamicCast<Dir>(entity->parent());
  Dir::Entry* entry = dir ? dir->entry(entity->name()) : nullptr;
  // The name may belong to another entity by now, hence the comparison before the entry is marked.
  if (entry && entry->entity == entity) entry->state = Dir::Entry::replicated;
}

void StreamAdapter::doBaseKivNboAttrLogSaMsg(AttributeId id, In& in) {
  if (id != RecordId::marker) {
    throw AttrLogRecordException(entityType()->fullName() + " takes no such record");
  }
  const AttributeId attribute = in.nextint();
  const U32 type = in.nextU32();
  const U32 count = in.nextU32();
  // Checked before the cast below, so that no number beyond the last enumerator becomes an
  // AttrTransactionType.
  if (type > static_cast<U32>(AttrTransactionType::end)) throwRangeException("AttrTransactionType");
  handleAttrTransaction(attribute, AttrTransactionType{type}, count);
}

void StreamAdapter::doThrowReadOnly(const String8& attribute) const {
  throw ReadOnlyException(attribute + " of a read-only replica was changed locally");
}

void StreamAdapter::throwNotConnected() {
  throwRangeException("the attribute log is not connected");
}

void StreamAdapter::onParent() {
  const Entity* entity = kivNotifierEntity();
  // An entity without a parent has left its tree and goes off the log. A mount's root is spared,
  // since it may have no parent at all.
  if (entity && !entity->parent() && !isMountRoot()) doRemountSelf(nullptr);
}

void StreamAdapter::onNotificationException(AttributeId id) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) return ForwardedTo::onNotificationException(id);
  demuxer->reportCurrentException(Error::refusedWrite, this, id);
}

// The entity's side. It is here because the entity layer knows adapters by name only.

Ptr<StreamAdapter> Entity::kivNboAttrLogSa(const Ptr<const Out>& out) const {
  return StreamAdapter::find(*this, out.get());
}

ValidPtr<StreamAdapter> Entity::kivNboAttrLogSaIs(Kiv_BitSet flags, unsigned, const Ptr<Out>& out,
                                                  Mount* mount) {
  if (StreamAdapter* existing = StreamAdapter::find(*this, ValidPtr<Out>(out).get())) {
    // An adapter already on this log keeps its id and its mount; the mount argument has no effect
    // then.
    existing->notificationFlagsIs(flags);
    return existing;
  }
  if (!out->demuxer()) StreamAdapter::throwNotConnected();
  const Ptr<StreamAdapter> adapter = fwkType()->newStreamAdapter(flags, *this, out, mount);
  adapter->doEntityIdIs(out->demuxer()->newEntityId());
  return adapter;
}

Ptr<StreamAdapter> Entity::kivNboAttrLogSaDel(const Ptr<const Out>& out) const {
  // A null log gives null here, whereas find() would return an adapter on any log.
  Ptr<StreamAdapter> adapter = out ? kivNboAttrLogSa(out) : nullptr;
  if (adapter) adapter->doRemountSelf(nullptr);
  return adapter;
}

Ptr<StreamAdapter> Entity::kivNboAttrLogSaForMsgChannel(const Ptr<StreamAdapter>& adapter) const {
  const Mount* mount = adapter ? adapter->mount() : nullptr;
  return StreamAdapter::findIf(*this, [&](const StreamAdapter& other) {
    // Without an adapter to compare with, the first bound one is taken. Otherwise it must be a
    // different one, and in the same mount if there is a mount.
    return adapter != &other && (!mount || other.mount() == mount);
  });
}

EntityId Entity::entityId(const Ptr<Out>& out) const {
  const StreamAdapter* adapter = out ? StreamAdapter::find(*this, out.get()) : nullptr;
  // startServing() catches this type and lets the mount wait until more entities are bound.
  if (!adapter) throw EntityIdUnavailableException(briefName() + " is not on the attribute log");
  return adapter->entityId();
}

}  // namespace Kiv
