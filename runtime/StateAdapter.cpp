/*
 * Turns changes of one entity into records on its outgoing attribute log. A change reported to
 * `doNotification`, or raised by `kivInstantiateSerialize`, passes through `changed` to `offer`,
 * which swallows echoes of input, writes at once if it may, and otherwise leaves the change to the
 * FlowOut that notes what is still owed. The flag `applyingInput` and `echo_` tell a change that
 * came in from a local one. Owned entities have adapters of their own, which a remount removes
 * before this adapter leaves its log.
 */
#include <runtime/StateAdapter.h>

#include <algorithm>

namespace Runtime {

StateAdapter::StateAdapter(KivType* type, Kiv_BitSet flags, const Ptr<Out>& out, Mount* mount)
    : StreamAdapter(flags, out, mount), type_(static_cast<EntityDescriptor&>(*type)) {}

StateAdapter::~StateAdapter() = default;

const Attribute* StateAdapter::recordAttribute(AttributeId id) const {
  const Attribute* attribute = type_.attribute(Kiv::NboAttrLog::attributeOfRecord(id));
  if (!attribute || !attribute->isMutable()) return nullptr;
  return id > 0 || attribute->kind != Kind::scalar ? attribute : nullptr;
}

// Parameters are skipped because the record that created the entity has carried them. A keyed
// attribute needs a key to be reported, and goes on under its own id, which may differ from the
// record's `id`.
void StateAdapter::doNotification(AttributeId id, const void* key) {
  const Attribute* attribute = recordAttribute(id);
  if (!attribute || attribute->isParameter) return;
  if (attribute->isKeyed() && key) changed(attribute->id, key);
  if (!attribute->isKeyed() && id > 0) changed(id);
}

bool StateAdapter::changed(AttributeId id, const void* key) {
  if (!kivNotifierEntity()) return true;
  const Attribute& attribute = *type_.attribute(id);
  if (attribute.value->entity) entity().countLookup();
  return offer(attribute, key, lookUp(attribute, key));
}

// Null if the key has no entry, as after a removal.
const void* StateAdapter::lookUp(const Attribute& attribute, const void* key) const {
  const PtrInterface* entry = attribute.find(&entity(), key);
  return entry ? attribute.collection->entries.value(*entry) : nullptr;
}

// True means that the caller has nothing left to do: the change was sent, was an echo, or need not
// be sent. False means quiet, held, waiting or refused.
bool StateAdapter::offer(const Attribute& attribute, const void* key, const void* value) {
  if (flags_.any(AdapterFlag::quiet)) return false;
  if (flags_.any(AdapterFlag::applyingInput) && consumeEcho(attribute, key, value)) return true;
  if (!maySend()) return true;
  if (flags_.any(AdapterFlag::refusesLocalWrites)) doThrowReadOnly(attribute.name);

  // Read before the write, because `settle` calls `owe`, after which a FlowOut would seem to have
  // been there all along. A refused change with no earlier debt is thus noted as dirty but
  // schedules no round.
  const bool owedBefore = owed();
  if (owedBefore) owed()->abortRemainder(attribute, key);
  const Outcome outcome = mayWriteNow(attribute) ? write(attribute, key, value) : Outcome::held;
  if (outcome == Outcome::sent && !owedBefore) [[likely]] {
    return true;
  }

  settle(attribute, key, outcome);
  // Even a change that went out needs a round: it may have been what an end marker waited for.
  if (outcome != Outcome::refused || owedBefore) scheduleFlowOut();
  return outcome == Outcome::sent;
}

bool StateAdapter::mayWriteNow(const Attribute& attribute) const {
  if (!attribute.travelsInPieces()) return prepareImmediateTransmission();
  // A FlowOut may hold another string's rest, or an abort marker that has to go first.
  return !owed() && nboAttrLogOut()->freeSpace() >= Out::blockSize;
}

void StateAdapter::settle(const Attribute& attribute, const void* key, Outcome outcome) {
  FlowOut& flowOut = owe();
  flowOut.attrIdIs(attribute.id);
  // A change that was sent clears its dirty mark, so the FlowOut does not send it a second time.
  flowOut.dirtyIs(attribute, key, outcome != Outcome::sent);
  if (outcome == Outcome::waiting) flowOut.waitsForEntity();
}

bool StateAdapter::consumeEcho(const Attribute& attribute, const void* key, const void* value) {
  // An echo without an attribute stands for a whole parameter list, of which each is swallowed
  // once. For the third parameter the bit is 1 << 2 = 4: the first call finds it clear, sets it
  // and returns true, the second finds it set and returns false, so that change is handled as a
  // local one.
  if (echo_ && !echo_->attribute) {
    const auto found = std::ranges::find(echo_->parameters, attribute.id, &Parameter::id);
    if (found == echo_->parameters.end()) return false;
    const U32 bit = 1U << (found - echo_->parameters.begin());
    return !(std::exchange(echo_->parametersHeard, echo_->parametersHeard | bit) & bit);
  }
  Entity* child = nullptr;
  if (echo_) {
    if (echo_->attribute != &attribute) return false;
    if (key && !attribute.key->equal(key, echo_->key)) return false;
    if (attribute.ownsEntities()) {
      child = key ? static_cast<Entity*>(const_cast<void*>(value)) : attribute.owned(entity(), key);
      if (bool(child) != echo_->childId.namesEntity()) return false;
    }
  }
  // One input accounts for one change. With the flag still set, a later local change could be
  // swallowed as well.
  flags_.bitsIs(AdapterFlag::applyingInput, false);
  // The child is bound here, before the other reactors hear of it and perhaps change it.
  if (child && streamDemuxer()) attach(*child, echo_->childId);
  return true;
}

Ptr<Kiv::StreamAdapter> StateAdapter::childAdapterIs(AttributeId id, Kiv_BitSet flags,
                                                     Entity* child, Mount* mount) {
  if (!streamDemuxer()) throwNotConnected();
  if (!child || child->parent() != kivNotifierEntity() || child->parentAttrId() != id) {
    Kiv::throwRangeException("the entity is not in " + type_.attributeString(id));
  }
  return writeElement(*type_.attribute(id), *child, flags, mount);
}

Ptr<Kiv::StreamAdapter> StateAdapter::childAdapterDel(const Entity* child) {
  return child ? child->kivNboAttrLogSaDel(nboAttrLogOut()) : nullptr;
}

void StateAdapter::kivInstantiateSerialize() {
  for (const Attribute* attribute : type_.owningAttributes()) {
    attribute->isKeyed() ? serializeCollection(attribute->id) : changed(attribute->id);
  }
}

void StateAdapter::freeResyncState(const Ptr<Kiv::NboAttrLog::FlowOut>& flowOut) {
  if (auto* own = dynamic_cast<FlowOut*>(flowOut.get())) own->freeResyncState();
}

void StateAdapter::doRemountSelf(const Ptr<Out>& out) {
  prepareRemount(out.get());
  // The children first: they are found through the log that this adapter is about to leave.
  if (kivNotifierEntity()) {
    for (const Attribute* attribute : type_.owningAttributes()) {
      // An unkeyed attribute counts one lookup even if it is empty, a collection one for each
      // child: none if empty, three for three.
      if (!attribute->isKeyed()) entity().countLookup();
      attribute->forEach(entity(), [&](PtrInterface& child) {
        if (attribute->isKeyed()) entity().countLookup();
        childAdapterDel(static_cast<Entity*>(&child));
      });
    }
  }
  partialText_.reset();
  StreamAdapter::doRemountSelf(out);
}

}  // namespace Runtime
