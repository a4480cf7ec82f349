// A reference travels as its referent's id. So it waits while the referent has none, and is sent
// again when the referent has a new one: the peer's copy may be another by then.

#include <kiv/log/Demuxer.h>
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

std::shared_ptr<CompletionDelay> StateAdapter::takeMountDelay(const Attribute& attribute,
                                                              const void* key) const {
  ReferenceTable& references = streamDemuxer()->references();
  return references.hasDelays() ? references.takeDelay(placeOf(attribute, key)) : nullptr;
}

bool StateAdapter::noteReference(const Attribute& attribute, const void* key, const void* value) {
  if (key && !value) return true;
  if (!attribute.ownsEntities()) {
    const Entity* referent = key ? attribute.value->entity(value) : attribute.referent(entity());
    if (referent) sendAhead(*referent);
    return noteReferent(attribute, key, referent);
  }
  // Once a member is announced, its own adapter looks after its arguments.
  const Entity* child = key ? static_cast<const Entity*>(value) : attribute.referent(entity());
  while (const Entity* missing = child ? missingArgumentOf(*child).referent : nullptr) {
    if (!sendAhead(*missing)) return noteReferent(attribute, key, missing, child);
  }
  return true;
}

// A referent that is only held does not wait for its turn: by then a busy reference has moved on.
// Returns true if it is on the link. What it refers to in turn does wait, since chains can be long.
// A step of the holder's pass, taken early for one member: what it writes is owed already, and the
// pass's own test, mayRunPass(), stands in for route().
bool StateAdapter::sendAhead(const Entity& referent) {
  if (adapterOf(referent)) return true;
  const Entity* parent = referent.holder().get();
  if (!parent || streamDemuxer()->isSendingAhead() || !sendAhead(*parent)) return false;

  StateAdapter* holder = holderOf(referent, parent);
  if (holder && holder->owed() && holder->mayRunPass() && !adapterOf(referent)) {
    const Attribute& place = *holder->type().attribute(referent.parentAttrId());
    const void* key = place.keyOf(referent);
    if (!holder->owed()->owes(place, key) || place.owned(*parent, key) != &referent) return false;
    const auto sendingAhead = streamDemuxer()->sendingAhead();
    holder->settle(place, key, holder->write(place, key, &referent));
    holder->scheduleFlowOut();
  }
  return adapterOf(referent);
}

bool StateAdapter::noteReferent(const Attribute& attribute, const void* key, const Entity* referent,
                                const Entity* member) {
  if (!referent) return true;
  const StateAdapter* target = adapterOf(*referent);
  // If both sides sent it again, one of them might undo a change that the other has made meanwhile.
  const bool isOursToSend =
      !refusesLocalWrites() && (!target || target->isOnPublishersSide() || refusesPeerWrites());
  if (isOursToSend) {
    const ReferenceTable::Place place = placeOf(attribute, key);
    const bool waitedAlready = !target && streamDemuxer()->waits(place);
    streamDemuxer()->references().referenceIs(
        place, {key ? attribute.key->wrap(key, true) : nullptr, referent,
                target ? target->entityId() : EntityId()});
    // Whoever wrote it, through a relay, would not know that it waits: here the wait begins, as
    // the change is applied, as it goes out later, or as a mount of its tree begins. A write of a
    // writer's that the feed is yet to answer waits for that answer, which takes its place. An
    // answer of the owner's that begins to wait here keeps the writer's own value in place there,
    // and the mounts beyond it waiting for it: only the owner's host, which deleted the referent,
    // can end that. In a tree that a feed fills, the owner's side holds the same value.
    if (!target && mount()) {
      const bool awaitsFeed = awaitsAnswerUpstream(attribute, key);
      if (!waitedAlready && !awaitsFeed && !isFed(entity()) && answersAt(attribute, key)) {
        streamDemuxer()->reportLostAnswer(*this, attribute.id, place.keyText, *referent);
      }
      if (!awaitsFeed) {
        streamDemuxer()->tellReferenceWaits(*this, attribute.id, place.keyText, *referent, member);
      }
    }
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

// The record may only be the peer's way of following its referent, and must not undo a change. A
// collection that is owed whole owes each of its keys. An answer that is owed is no change, and nor
// is a reference that waits: it may wait for good, while the peer's value goes on to every replica
// that this one feeds.
bool StateAdapter::outlastsRecord(const Attribute& attribute, const void* key,
                                  const void* value) const {
  const Debt* debt = attribute.carriesReferences() ? owed() : nullptr;
  if (!debt || !(debt->owes(attribute, key) || (key && debt->owesWhole(attribute)))) {
    return false;
  }
  const Entity* referent = attribute.value->entity(value);
  const StateAdapter* target = referent ? adapterOf(*referent) : nullptr;
  if (!target || target->isOnPublishersSide()) return false;
  if (answersAt(attribute, key)) return false;
  return !streamDemuxer()->waits(placeOf(attribute, key));
}

// The peer's value has taken the place of whatever was owed here, and of a reference that waited,
// whose host hears of it if it never went out.
void StateAdapter::referenceReceived(const Attribute& attribute, const void* key,
                                     const void* value) {
  if (!isOnLog()) return;
  ReferenceTable& references = streamDemuxer()->references();
  const ReferenceTable::Place place = placeOf(attribute, key);
  if (!attribute.ownsEntities() && references.isUnsent(place) &&
      !owesOnlyAnswerAt(attribute, key)) {
    streamDemuxer()->reportReplacedReference(*this, attribute.id, place.keyText);
  }
  references.referenceDel(place);
  if (references.hasDelays()) references.takeDelay(place);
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
  leave(nullptr, String8("the root's ") + attribute.name + " was mounted anew");
  if (!holder) return;
  const Attribute& place = *holder->type().attribute(own->parentAttrId());
  holder->hold(place, place.keyOf(*own));
}

}  // namespace Runtime
