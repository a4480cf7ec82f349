/*
 * Keeps the table from entity ids to adapters and schedules what those adapters still owe the
 * peer. An adapter with debt waits in ready_ for a pass, which runFlowOuts grants while the output
 * has room, or in parked_ while it refers to an entity that is not on the log yet. bindings_ grows
 * with every id bound and so shows when a new try may succeed. Failures gather in errors_ until
 * takeErrors hands them over.
 */
#include <kiv/log/Demuxer.h>

#include <algorithm>

namespace Kiv::NboAttrLog {
namespace {

// A host that changes a read-only replica in a loop must not fill its memory with complaints.
constexpr size_t maxWaitingErrors = 1000;

String8 describeCurrentException(const StreamAdapter* adapter, AttributeId id) {
  const Entity* entity = adapter ? adapter->kivNotifierEntity() : nullptr;
  if (!entity) return format("record %d: ", id) + currentExceptionText();
  const String8 attribute = entity->attributeString(attributeOfRecord(id));
  return valueToStrep(entity->briefName()) + ", " +
         (attribute.empty() ? format("record %d", id) : attribute) + ": " + currentExceptionText();
}

}  // namespace

Demuxer::Demuxer(const Limits& limits, String8 peerName)
    : out_(makePtr<Out>(limits, std::move(peerName))), in_(makePtr<In>(std::string_view(), this)) {
  out_->demuxer_ = this;
}

void Demuxer::close() {
  // Cleared first, so that neither stream leads back here while the adapters are taken down.
  out_->demuxer_ = in_->demuxer_ = nullptr;
  sharedEntities_.clear();
  ready_.clear();
  parked_.clear();
  // Releasing an entity may run reactors, which must find every adapter silent already.
  const auto adapters = adapters_.all();
  adapters_.clear();
  // The qualified name calls StreamAdapter's own version, whatever a derived adapter defines.
  for (const auto& adapter : adapters) adapter->StreamAdapter::doRemountSelf(nullptr);
}

void Demuxer::reactorIs(EntityId id, StreamAdapter& adapter) {
  if (!adapters_.insert(id, adapter)) {
    throw AttrLogEntityException("the entity id is not free");
  }
  ++bindings_;
}

void Demuxer::checkClaim(EntityId id, const Entity* entity) const {
  const StreamAdapter* holder = reactor(id);
  // A taken id passes only for the entity that holds it, so a null entity is refused on any taken
  // id. A free id must be one of the peer's.
  if (holder ? !entity || holder->kivNotifierEntity() != entity : !id.isPeers()) {
    throw AttrLogEntityException("the entity id is not free");
  }
}

bool Demuxer::checkEphemeralEntityDeletion(const Entity& entity, EntityId id) const {
  const StreamAdapter* adapter = StreamAdapter::find(entity, out_.get());
  return adapter && adapter->entityId() != id;
}

bool Demuxer::hasPartialText() const {
  return std::ranges::any_of(adapters_.all(),
                             [](const auto& each) { return each->hasPartialText(); });
}

// The adapter must have a FlowOut. The queue holds ids, not references, so an adapter may go away
// while it waits.
void Demuxer::enqueue(StreamAdapter& adapter) {
  if (adapter.flowOut_->queued_) return;
  ready_.push_back(adapter.entityId());
  adapter.flowOut_->queued_ = true;
}

void Demuxer::park(StreamAdapter& adapter) {
  if (adapter.flowOut_->parked_) return;
  // Noted for the first adapter only: a later one must not hide a binding that the first has not
  // been tried against.
  if (parked_.empty()) bindingsWhenParked_ = bindings_;
  parked_.push_back(adapter.entityId());
  adapter.flowOut_->parked_ = true;
}

void Demuxer::wakeParked() {
  for (const EntityId id : std::exchange(parked_, {})) {
    StreamAdapter* adapter = reactor(id);
    if (!adapter || !adapter->flowOut_) continue;
    adapter->flowOut_->parked_ = false;
    adapter->scheduleFlowOut();
  }
}

void Demuxer::runFlowOuts() {
  if (wakeIsDue()) wakeParked();
  while (!ready_.empty() && out_->hasSufficientBuffer()) {
    // The reference keeps the adapter alive through a pass that may unbind it.
    const Ptr<StreamAdapter> adapter = reactor(ready_.front());
    ready_.pop_front();
    if (!adapter || !adapter->flowOut_) continue;
    adapter->flowOut_->queued_ = false;
    runPass(*adapter);
  }
}

void Demuxer::runPass(StreamAdapter& adapter) {
  FlowOut& flowOut = *adapter.flowOut_;
  // A resumed pass belongs to the same round, so it keeps the flags and the binding count from the
  // round's start.
  if (flowOut.resumeId_ == 0) {
    flowOut.anotherRound_ = flowOut.waiting_ = false;
    flowOut.bindingsAtRoundStart_ = bindings_;
  }
  flowOut.interrupted_ = false;
  try {
    // resumeId_ is zero during the call, so after an exception the next pass starts a new round.
    // If an interrupted pass returns 7, the next one begins at 7.
    const AttributeId next = adapter.handleAttrFlowOut(std::exchange(flowOut.resumeId_, 0));
    if (!flowOut.interrupted_) return endRound(adapter);
    flowOut.resumeId_ = next;
    enqueue(adapter);
  } catch (...) {
    // What is owed stays owed, and is tried again with the entity's next change.
    reportCurrentException(Error::refusedWrite, &adapter, flowOut.attrId());
  }
}

// Without dirty attributes the FlowOut goes. Otherwise the adapter is queued again, parked, or
// left out of both lists until something schedules it.
void Demuxer::endRound(StreamAdapter& adapter) {
  const FlowOut& flowOut = *adapter.flowOut_;
  // The mount need not wait for later changes: it is enough that the full state has gone out once.
  if (flowOut.holdsUpMount_ && !flowOut.waiting_ && flowOut.hasSynced()) adapter.releaseMount();

  if (!flowOut.hasDirtyAttributes()) {
    adapter.releaseMount();
    adapter.flowOutChanged(nullptr);
  } else if (flowOut.anotherRound_ ||
             (flowOut.waiting_ && flowOut.bindingsAtRoundStart_ != bindings_)) {
    enqueue(adapter);
  } else if (flowOut.waiting_) {
    park(adapter);
  }
}

void Demuxer::report(Error::Kind kind, const String8& text) {
  // The cap holds for refused writes alone; other kinds are kept even when the list is full.
  if (errors_.size() < maxWaitingErrors || kind != Error::refusedWrite) {
    errors_.push_back({kind, text});
  } else {
    ++errorsDropped_;
  }
}

void Demuxer::reportCurrentException(Error::Kind kind, const StreamAdapter* adapter,
                                     AttributeId id) {
  report(kind, describeCurrentException(adapter, id));
}

void Demuxer::reportOmission(const StreamAdapter& adapter, AttributeId id) {
  const String8 text = describeCurrentException(&adapter, id);
  report(Error::refusedWrite, text);
  writeRecord(out_, connectionId, RecordId::omission, text);
}

std::vector<Error> Demuxer::takeErrors() {
  if (const size_t dropped = std::exchange(errorsDropped_, 0)) {
    errors_.push_back({Error::refusedWrite, format("%zu more writes were refused", dropped)});
  }
  return std::exchange(errors_, {});
}

}  // namespace Kiv::NboAttrLog
