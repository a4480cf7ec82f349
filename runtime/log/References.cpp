// A reference travels as its referent's id. So it waits while the referent has none, and is sent
// again when the referent has a new one: the peer's copy may be another by then.

#include <runtime/log/StateAdapter.h>

namespace Runtime {

using namespace Kiv::NboAttrLog;

MissingArgument StateAdapter::missingArgumentOf(const Entity& subject) const {
  const EntityDescriptor& its = EntityDescriptor::of(subject);
  for (const Parameter& parameter : its.table().parameters) {
    if (!parameter.value->entity) continue;
    const Entity* referent = its.attribute(parameter.id)->referent(subject);
    if (referent && !adapterOf(*referent)) return {parameter.id, referent};
  }
  return {};
}

ReferenceTable::Place StateAdapter::placeOf(const Attribute& attribute, const void* key) const {
  return {entityId(), attribute.id, key ? attribute.key->print(key) : String8()};
}

bool StateAdapter::noteReference(const Attribute& attribute, const void* key, const void* value) {
  if (key && !value) return true;
  if (!attribute.ownsEntities()) {
    return noteReferent(attribute, key,
                        key ? attribute.value->entity(value) : attribute.referent(entity()));
  }
  // Once a member is announced, its own adapter looks after its arguments.
  const Entity* child = key ? static_cast<const Entity*>(value) : attribute.referent(entity());
  return !child || noteReferent(attribute, key, missingArgumentOf(*child).referent);
}

bool StateAdapter::noteReferent(const Attribute& attribute, const void* key,
                                const Entity* referent) {
  if (!referent) return true;
  const StateAdapter* target = adapterOf(*referent);
  // If both sides sent it again, one of them might undo a change that the other has made meanwhile.
  const bool isOursToSend =
      !refusesLocalWrites() && (!target || target->isServed() || refusesPeerWrites());
  if (isOursToSend) {
    streamDemuxer()->references().referenceIs(
        placeOf(attribute, key), {key ? attribute.key->wrap(key, true) : nullptr, referent,
                                  target ? target->entityId() : EntityId()});
  }
  return target;
}

void StateAdapter::noteArguments() {
  for (const Parameter& parameter : type().table().parameters) {
    if (!parameter.value->entity) continue;
    const Attribute& attribute = *type().attribute(parameter.id);
    noteReferent(attribute, nullptr, attribute.referent(entity()));
  }
}

// The peer's value has taken the place of whatever was owed here.
void StateAdapter::referenceReceived(const Attribute& attribute, const void* key,
                                     const void* value) {
  noteReference(attribute, key, value);
  if (!owed()) return;
  settle(attribute, key, Outcome::sent);
  scheduleFlowOut();
}

void StateAdapter::referentArrived(AttributeId id, const GenericIf* wrappedKey) {
  if (!kivNotifierEntity()) return;
  const Attribute& attribute = *type().attribute(id);
  if (attribute.isMutable()) {
    AnyValue key;
    if (wrappedKey) attribute.key->unwrap(key, wrappedKey);
    return hold(attribute, key.get());
  }

  // No record changes a fixed argument, so the peer has to make the entity anew.
  const Ptr<Entity> own = &entity();
  StateAdapter* holder = isMountRoot() ? nullptr : holderOf(*own, own->parent().get());
  giveUpMount(String8("the root's ") + attribute.name + " was mounted anew");
  doRemountSelf(nullptr);
  if (!holder) return;
  const Attribute& place = *holder->type().attribute(own->parentAttrId());
  holder->hold(place, place.keyOf(*own));
}

}  // namespace Runtime
