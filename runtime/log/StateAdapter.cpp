#include <kiv/log/Demuxer.h>
#include <kiv/log/LinkBooks.h>
#include <runtime/log/StateAdapter.h>

#include <algorithm>

namespace Runtime {

// The link holds its adapters. If one is destroyed regardless, the link must not keep it.
StateAdapter::~StateAdapter() {
  if (entityId() == EntityId()) return;
  referencesLeak();
  giveUpMount("the root was taken off the log");
  detach(nullptr);
}

const Attribute* StateAdapter::recordAttribute(AttributeId id) const {
  const Attribute* attribute = type().attribute(Kiv::NboAttrLog::attributeOfRecord(id));
  if (!attribute || !attribute->isMutable()) return nullptr;
  return id > 0 || attribute->kind != Kind::scalar ? attribute : nullptr;
}

void StateAdapter::doNotification(AttributeId id, const void* key) {
  const Attribute* attribute = recordAttribute(id);
  if (!attribute || attribute->isParameter) return;
  if (attribute->isKeyed() && key) changed(attribute->id, key);
  if (!attribute->isKeyed() && id > 0) changed(id);
}

bool StateAdapter::changed(AttributeId id, const void* key) {
  if (!kivNotifierEntity()) return true;
  const Attribute& attribute = *type().attribute(id);
  AnyValue storage;
  const void* value = nullptr;
  try {
    value = lookUp(attribute, key, storage);
  } catch (...) {
    if (maySend() && !handlingFlowInFor(id)) hold(attribute, key);  // A pass tries again.
    throw;
  }
  return !kivNotifierEntity() || offer(attribute, key, value);
}

const void* StateAdapter::lookUp(const Attribute& attribute, const void* key,
                                 AnyValue& storage) const {
  if (!attribute.value->entity) return valueInMap(attribute, key);
  attribute.get(&entity(), &key, &storage);
  const Entity* found = attribute.value->entity(storage.get());
  return found && !attribute.ownsEntities() ? storage.get() : found;
}

const void* StateAdapter::valueInMap(const Attribute& attribute, const void* key) const {
  const PtrInterface* entry = attribute.find(&entity(), key);
  return entry ? attribute.collection->entries.value(*entry) : nullptr;
}

// For a step that has its member at hand, and must go on whatever an override does.
void StateAdapter::lookUpInPassing(const Attribute& attribute, const void* key) {
  try {
    if (kivNotifierEntity()) attribute.get(&entity(), &key, nullptr);
  } catch (...) {
    onNotificationException(attribute.id);
  }
}

bool StateAdapter::offer(const Attribute& attribute, const void* key, const void* value) {
  if (flags_.any(AdapterFlag::quiet)) return false;
  if (isApplyingInput() && usesUpEcho(attribute, key, value)) {
    if (attribute.carriesReferences()) referenceReceived(attribute, key, value);
    return true;
  }
  if (attribute.carriesReferences() && streamDemuxer()) {
    if (!streamDemuxer()->references().all().empty()) {
      streamDemuxer()->references().referenceDel(placeOf(attribute, key));
    }
    hostChangedAt(attribute, key);
  }
  const Route route = this->route(attribute.travelsInPieces());
  if (route == Route::drop) return true;
  if (route == Route::refuse) {
    const String8 name = attribute.name;
    doThrowReadOnly(key ? name + "[" + attribute.key->print(key) + "]" : name);
  }

  const bool owedBefore = owed();
  if (owedBefore) owed()->textChanged(attribute, key);
  const Outcome outcome = route == Route::write ? write(attribute, key, value) : Outcome::held;
  if (outcome == Outcome::sent && !owedBefore) [[likely]] {
    return true;
  }

  // Even a change that went out needs a round: it may have been what an end marker waited for.
  if (outcome != Outcome::refused || owedBefore) scheduleFlowOut();
  settle(attribute, key, outcome);
  return outcome == Outcome::sent;
}

void StateAdapter::settle(const Attribute& attribute, const void* key, Outcome outcome) {
  Debt& debt = owe();
  debt.attrIdIs(attribute.id);
  if (outcome == Outcome::waiting) return debt.waitingIs(attribute, key);
  debt.dirtyIs(attribute, key, outcome != Outcome::sent);
}

void StateAdapter::hold(const Attribute& attribute, const void* key) {
  scheduleFlowOut();
  settle(attribute, key, Outcome::held);
}

bool StateAdapter::usesUpEcho(const Attribute& attribute, const void* key, const void* value) {
  Echo* armed = echo();
  if (armed && armed->attribute == Echo::parameters) {
    const auto parameters = type().table().parameters;
    const auto found = std::ranges::find(parameters, attribute.id, &Parameter::id);
    if (found == parameters.end()) return false;
    const U32 bit = 1U << (found - parameters.begin());
    return !(std::exchange(armed->parametersHeard, armed->parametersHeard | bit) & bit);
  }
  Entity* child = nullptr;
  if (armed) {
    if (armed->attribute != attribute.id) return false;
    if (key && !attribute.key->equal(key, armed->key)) return false;
    if (attribute.kind == Kind::child) entity().countLookup();
    if (attribute.ownsEntities()) {
      // An override of the accessor may have given another.
      child = key && !attribute.isVirtual ? static_cast<Entity*>(const_cast<void*>(value))
                                          : attribute.owned(entity(), key);
      if (bool(child) != armed->childId.namesEntity()) return false;
    }
  }
  endApplyingInput();
  // The child is bound here, before the other reactors hear of it and perhaps change it.
  if (child && streamDemuxer()) attach(*child, armed->childId);
  return true;
}

// No change of the entity, which route() would judge, but the host putting a member on the link:
// off its link the adapter raises, and the element record is written at once.
Ptr<Kiv::StreamAdapter> StateAdapter::childAdapterIs(AttributeId id, Kiv_BitSet flags,
                                                     Entity* child, PtrInterface* channel) {
  if (!streamDemuxer()) throwNotConnected();
  if (!child || child->parent() != kivNotifierEntity() || child->parentAttrId() != id) {
    Kiv::throwRangeException("the entity is not in " + type().attributeString(id));
  }
  return writeElement(*type().attribute(id), *child, flags,
                      Channel::on(channel, nboAttrLogOut().get()).get());
}

Ptr<Kiv::StreamAdapter> StateAdapter::childAdapterDel(const Entity* child) {
  return child ? child->kivNboAttrLogSaDel(nboAttrLogOut()) : nullptr;
}

void StateAdapter::kivInstantiateSerialize() {
  for (const Attribute* attribute : type().owningAttributes()) {
    attribute->isKeyed() ? serializeCollection(attribute->id) : changed(attribute->id);
  }
}

void StateAdapter::freeResyncState(const Ptr<Kiv::NboAttrLog::FlowOut>& flowOut) {
  if (auto* own = dynamic_cast<Debt*>(flowOut.get())) own->freeResyncState();
}

void StateAdapter::onParent(Entity* former) {
  if (!kivNotifierEntity() || entity().parent()) return;
  if (!isMountRoot()) return leaveLog(former, nullptr);
}

void StateAdapter::moveTo(const Ptr<Out>& out) {
  const Entity* own = kivNotifierEntity();
  leaveLog(own ? own->parent().get() : nullptr, out);
}

// The parent's adapter, if the child has or had its place there.
StateAdapter* StateAdapter::holderOf(const Entity& child, const Entity* parent) const {
  StateAdapter* holder = parent ? adapterOf(*parent) : nullptr;
  const Attribute* place = holder ? holder->type().attribute(child.parentAttrId()) : nullptr;
  return place && place->ownsEntities() ? holder : nullptr;
}

// The removal of a half-sent member is not held, because the mount's completion could overtake it:
// it goes out now, whatever route() would make of a change. There are only as many of them as
// there are first states under way.
void StateAdapter::leaveLog(const Entity* parent, const Ptr<Out>& out) {
  const Ptr<StateAdapter> holder =
      parent && isMounting() && !isMountRoot() ? holderOf(entity(), parent) : nullptr;
  if (!holder) {
    detach(out);
    return;
  }
  const Ptr<Entity> member = &entity();
  const Kiv::NboAttrLog::CompletionDelay delay = Kiv::NboAttrLog::LinkBooks::delay(*mount());
  if (detach(out) && holder->isMounting() && !holder->handlingFlowInFor(member->parentAttrId())) {
    const Attribute& place = *holder->type().attribute(member->parentAttrId());
    holder->writeRemoval(place, place.keyOf(*member));
  }
}

// Returns true if the mount lacked some of the entity's first state, or of its children's.
bool StateAdapter::detach(const Ptr<Out>& out) {
  const Kiv::KeepAlive alive(*this);
  bool wasHalfSent = delaysCompletion();
  // The children first: they are found through the link that this adapter is about to leave.
  if (Entity* own = kivNotifierEntity()) {
    const Kiv::KeepAlive entityAlive(*own);
    const EntityDescriptor& its = EntityDescriptor::of(*own);
    for (const Attribute* attribute : its.owningAttributes()) {
      if (!attribute->isKeyed()) own->countLookup();
      attribute->forEach(*own, [&](PtrInterface& entry) {
        const auto& child = static_cast<Entity&>(entry);
        if (attribute->isKeyed() && !its.table().options.findsMembersDirectly) {
          lookUpInPassing(*attribute, attribute->keyOf(child));
        }
        const Ptr<StateAdapter> adapter = adapterOf(child);
        wasHalfSent |= adapter && adapter->detach(nullptr);
      });
    }
  }
  StreamAdapter::moveTo(out);
  return wasHalfSent;
}

}  // namespace Runtime
