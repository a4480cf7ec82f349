// The adapter itself: its making and binding to its entity and its link, its id, its flags and
// activity, and the records that are its own, as the sync mode, the markers and its errors.

#include <kiv/entity/Dir.h>
#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/StreamAdapter.h>

namespace Kiv {

using namespace NboAttrLog;

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 number) {
  if (number > static_cast<U32>(SyncMode::syncing)) throwRangeException("SyncMode");
  return SyncMode{number};
}

// It is the forwarder that holds the entity.
void StreamAdapter::adoptForwarder() {
  forwarder().isEmbedded_ = true;
  forwarder().referencesInc();
  isWeakReferenceIs(flags_.any(AdapterFlag::weak));
}

// A dispatch may still hold the forwarder, so it is the forwarder's last reference that frees both.
void StreamAdapter::lastReferenceGone() noexcept {
  referencesLeak();
  forwarder().bind(nullptr);
  forwarder().referencesDec();
}

void StreamAdapter::isWeakReferenceIs(bool weak) {
  NotifieeConst::isWeakReferenceIs(weak);
  forwarder().isWeakReferenceIs(weak);
}

Ptr<StreamAdapter> StreamAdapter::create(Kiv_BitSet flags, Entity& entity, Ptr<Out> out,
                                         Channel* channel) {
  Ptr<StreamAdapter> adapter = entity.fwkType()->newStreamAdapter(flags, entity);
  adapter->out_ = std::move(out);
  adapter->channel_ = channel;
  return adapter;
}

void StreamAdapter::enterLog(const Ptr<Out>& out, PtrInterface* channel) {
  const Entity* entity = kivNotifierEntity();
  if (out && entity && find(*entity, out.get())) return;
  out_ = out;
  if (channel) channel_ = Channel::on(channel, out.get());
  if (!streamDemuxer() || !entity) return;
  // No Ptr but the link's may hold it as yet, and a reactor can make the link let go.
  const ScopedPin pin(*this);
  doEntityIdIs(streamDemuxer()->newEntityId());
  transactOnAll();
}

// An entity that is on one link only, as most are, costs no entry in any index.
void StreamAdapter::indexIfShared() {
  const Entity* entity = kivNotifierEntity();
  const auto isOther = [&](const StreamAdapter& adapter) { return &adapter != this; };
  StreamAdapter* other = entity ? findIf(*entity, isOther) : nullptr;
  if (!other) return;
  for (StreamAdapter* adapter : {this, other}) {
    if (std::exchange(adapter->isIndexed_, true)) continue;
    adapter->streamDemuxer()->shareEntity(*entity, adapter->entityId_);
  }
}

void StreamAdapter::leaveIndex() {
  if (std::exchange(isIndexed_, false) && streamDemuxer()) {
    streamDemuxer()->unshareEntity(kivNotifierEntity());
  }
}

void StreamAdapter::notifierIs(const Ptr<const PtrInterface>& notifier) {
  const KeepAlive alive(*this);
  const bool fits = notifier && notifier->fwkType()->derivesFrom(entityType());
  leaveIndex();
  forwarder().bind(fits ? static_cast<const Entity*>(notifier.get()) : nullptr);
  if (entityId_.namesEntity() && streamDemuxer()) indexIfShared();
}

void StreamAdapter::hasNotificationActiveIs(bool active) {
  // A revived adapter is awake while its own bit is off, and must still be able to sleep.
  if (active == hasNotificationActive() && active == isAwake()) return;
  NotifieeConst::hasNotificationActiveIs(active);
  // It sends all again as it wakes, and holds up nothing meanwhile.
  if (!active) holdUpNoMount();
  if (!active && maySend()) oweEverything();
  forwarder().hasNotificationActiveIs(active);
  if (active) resumeFlowOut();
}

void StreamAdapter::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  // Becoming a zombie switches the adapter off through its forwarder, which is not marked yet.
  forwarder().kivDoZombieReactors(zombie);
  kivMarkedForDeletionIs(zombie);
  if (zombie) holdUpNoMount();
  if (!zombie) resumeFlowOut();
}

bool StreamAdapter::isPublishedReadOnly() const {
  return streamDemuxer() && streamDemuxer()->side().isPublishedReadOnly(kivNotifierEntity());
}

void StreamAdapter::doEntityIdIs(EntityId id) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) throwNotConnected();
  if (id == entityId_) return;
  demuxer->adapterIs(id, *this);
  if (entityId_.namesEntity()) demuxer->reactorDel(entityId_);
  entityId_ = id;
  leaveIndex();
  indexIfShared();
  if (!flowOut_) return;
  flowOut_->leaveQueue();  // The queue knew the old id.
  scheduleFlowOut();
}

void StreamAdapter::giveUpMount(const String8& reason) {
  if (isMountRoot() && mount()->isLive()) {
    streamDemuxer()->side().rootLeaves(*mount(), reason);
  }
}

void StreamAdapter::leave(const Ptr<Out>& out, const String8& reason) {
  const Entity* own = kivNotifierEntity();
  if (const StreamAdapter* other = out && own ? find(*own, out.get()) : nullptr;
      other && other != this) {
    throwNameInUseException(own->briefName() + " is on that attribute log already");
  }
  const KeepAlive alive(*this);
  giveUpMount(reason);
  moveTo(out);
}

void StreamAdapter::moveTo(const Ptr<Out>& out) {
  const KeepAlive alive(*this);
  flowOutChanged(nullptr);
  leaveIndex();
  if (Demuxer* demuxer = streamDemuxer()) demuxer->reactorDel(entityId_);
  entityId_ = {};
  isKnownToPeer_ = false;
  channel_ = nullptr;
  out_ = out;
  if (Demuxer* demuxer = streamDemuxer()) doEntityIdIs(demuxer->newEntityId());
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type,
                                          unsigned count) {
  writeRecord(out_, entityId_, RecordId::marker, id, static_cast<U32>(type), count);
}

void StreamAdapter::sendSyncMode() {
  writeRecord(out_, entityId_, RecordId::syncMode, static_cast<U32>(syncMode_));
}

void StreamAdapter::sendSynced() {
  syncMode_ = SyncMode::synced;
  sendSyncMode();
}

void StreamAdapter::syncModeReceived() {
  Entity* entity = kivNotifierEntity();
  if (syncMode_ != SyncMode::synced || !entity) return;
  if (isMountRoot()) {
    if (mount()->isServed()) return;
    streamDemuxer()->side().syncedArrived(*mount());
  }

  const Ptr<Dir> dir = dynamicCast<Dir>(entity->parent());
  Dir::Entry* entry = dir ? dir->entry(entity->name()) : nullptr;
  if (entry && entry->entity == entity) entry->state = Dir::Entry::replicated;
}

void StreamAdapter::doBaseKivNboAttrLogSaMsg(AttributeId id, In& in) {
  if (id != RecordId::marker) {
    throw AttrLogRecordException(entityType()->fullName() + " takes no such record");
  }
  const AttributeId attribute = in.nextint();
  const U32 type = in.nextU32();
  const U32 count = in.nextU32();
  if (type > static_cast<U32>(AttrTransactionType::end)) throwRangeException("AttrTransactionType");
  handleAttrTransaction(attribute, AttrTransactionType{type}, count);
}

void StreamAdapter::doThrowReadOnly(const String8& attribute) const {
  throw ReadOnlyException(attribute + " of a read-only replica was changed locally");
}

bool StreamAdapter::reportRefusedPeerRecord(AttributeId id) const {
  const Entity* entity = kivNotifierEntity();
  if (!entity || !streamDemuxer()) return false;
  streamDemuxer()->reportPeerOnlyReads(*this, *entity, id);
  return true;
}

String8 StreamAdapter::peerOnlyReads(const String8& entityName) const {
  std::string text;
  appendPeerOnlyReads(text, entityName.view());
  return text;
}

void StreamAdapter::appendPeerOnlyReads(std::string& text, std::string_view entityName) const {
  text += "write-update from readonly proxy: ";
  text += entityName;
  text += " peerName: ";
  text += out_->peerName().view();
}

void StreamAdapter::throwNotConnected() {
  throwRangeException("the attribute log is not connected");
}

void StreamAdapter::onNotificationException(AttributeId id) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) return NotifieeConst::onNotificationException(id);
  demuxer->reportCurrentException(Error::refusedWrite, this, id);
}

// The entity's side. It is here because the entity layer knows adapters by name only.

// One that sleeps stays in the entity's list, unregistered, and find() sees it; a host is not
// given it until it wakes.
Ptr<StreamAdapter> Entity::kivNboAttrLogSa(const Ptr<const Out>& out) {
  StreamAdapter* found = StreamAdapter::find(*this, out.get());
  return found && found->isAwake() ? found : nullptr;
}

Ptr<const StreamAdapter> Entity::kivNboAttrLogSa(const Ptr<const Out>& out) const {
  const StreamAdapter* found = StreamAdapter::find(*this, out.get());
  return found && found->isAwake() ? found : nullptr;
}

ValidPtr<StreamAdapter> Entity::kivNboAttrLogSaIs(Kiv_BitSet flags, unsigned, const Ptr<Out>& out,
                                                  PtrInterface* channel) {
  if (StreamAdapter* existing = StreamAdapter::find(*this, ValidPtr<Out>(out).get())) {
    existing->notificationFlagsIs(flags);
    existing->kivDoZombieReactors(false);
    existing->hasNotificationActiveIs(true);
    return existing;
  }
  if (!out->demuxer()) StreamAdapter::throwNotConnected();
  const Ptr<StreamAdapter> adapter = fwkType()->newStreamAdapter(flags, *this);
  adapter->enterLog(out, channel);
  return adapter;
}

// An adapter that serves no mount is the host's: it only stops hearing the peer, and still sends
// until it is deactivated or released. One of a mount leaves the link, and a root's mount ends.
Ptr<StreamAdapter> Entity::kivNboAttrLogSaDel(const Ptr<const Out>& out) const {
  Ptr<StreamAdapter> adapter = out ? StreamAdapter::find(*this, out.get()) : nullptr;
  if (adapter && adapter->mount()) {
    adapter->doRemountSelf(nullptr);
  } else if (Demuxer* demuxer = adapter ? adapter->streamDemuxer() : nullptr) {
    demuxer->reactorDel(adapter->entityId_);  // It stays indexed, as it is still on the link.
  }
  return adapter;
}

Ptr<StreamAdapter> Entity::kivNboAttrLogSaForMsgChannel(const Ptr<StreamAdapter>& adapter) const {
  const Channel* channel = adapter ? adapter->channel() : nullptr;
  return StreamAdapter::findIf(*this, [&](const StreamAdapter& other) {
    return adapter != &other &&
           (!channel || (other.channel() && other.channel()->identity() == channel->identity()));
  });
}

EntityId Entity::entityId(const Ptr<Out>& out) const {
  const StreamAdapter* adapter = out ? StreamAdapter::find(*this, out.get()) : nullptr;
  if (!adapter) throw EntityIdUnavailableException(briefName() + " is not on the attribute log");
  return adapter->entityId();
}

}  // namespace Kiv
