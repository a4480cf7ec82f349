/*
 * Carries out reflection requests on an entity and tells a client of its changes. A request looks
 * its id up in the type's table and goes to the shared engine, or to the base class if the table
 * lacks the id. A change is delivered at once unless kivOnAttribute holds it back for replay. For
 * collections, `deferred_` then keeps a count and the first key, so that replay can name a lone
 * key.
 */
#include <runtime/reflect/Reflection.h>

#include <algorithm>
#include <limits>

namespace Runtime {

Ptr<GenericIf> EntityGenericIf::attributeOp(const AttributeOp& op,
                                            const Ptr<const GenericIf>& index,
                                            const Ptr<GenericIf>& value) {
  refuseIfConst(op);
  const Attribute* attribute = type_.attribute(op.id);
  if (!attribute) return GenericIfEntity::attributeOp(op, index, value);
  return operate(subject(boundEntity()), *attribute, op.code, index.get(), value.get());
}

GenericIf::AttributeIteratorConst EntityGenericIf::attributeIteratorConst(AttributeId id) const {
  const Attribute* attribute = type_.attribute(id);
  if (!attribute || !attribute->isKeyed()) return GenericIfEntity::attributeIteratorConst(id);
  Entity* entity = kivNotifierEntity();
  return entity ? iterate(subject(*entity), *attribute) : AttributeIteratorConst();
}

GenericIf::AttributeIteratorConst EntityGenericIf::attributeIteratorKeyConst(
    AttributeId id, const Ptr<const GenericIf>& key) const {
  const Attribute* attribute = type_.attribute(id);
  Entity* entity = kivNotifierEntity();
  // The plain iterator call makes these checks again, and gives the base class's answer or an
  // empty iterator.
  if (!attribute || !attribute->isKeyed() || !entity) return attributeIteratorConst(id);
  return iterateFrom(subject(*entity), *attribute, key.get());
}

void EntityGenericIf::changed(AttributeId id) {
  if (hasClient() && !kivOnAttribute(id)) onAttribute(id);
}

void EntityGenericIf::changed(AttributeId id, const void* key) {
  if (!hasClient()) return;
  // Put in a lambda so that a key is wrapped only when it is delivered or is the first one
  // deferred.
  const auto wrapped = [&] { return type_.attribute(id)->key->wrap(key, isConst()); };
  if (!kivOnAttribute(id)) return onAttribute(id, wrapped());

  DeferredKeys& deferred = deferredKeys(id);
  if (deferred.count == 0) deferred.firstKey = wrapped();
  // Stops at 255. Wrapped round to 0, the count would read as no change at all.
  if (deferred.count < std::numeric_limits<U8>::max()) ++deferred.count;
}

// The reference points into a vector, so it holds only until another id is added.
EntityGenericIf::DeferredKeys& EntityGenericIf::deferredKeys(AttributeId id) {
  const auto found = std::ranges::find(deferred_, id, &DeferredKeys::id);
  return found != deferred_.end() ? *found : deferred_.emplace_back(DeferredKeys{id, 0, nullptr});
}

void EntityGenericIf::replay(AttributeId pending) {
  for (const Attribute* attribute : type_.mutableAttributes()) {
    // A value above nothingPending is the id of the one attribute to replay.
    if (pending > nothingPending && pending != attribute->id) continue;
    if (attribute->isKeyed()) {
      replayCollection(attribute->id, pending == everythingPending);
    } else {
      onAttribute(attribute->id);
    }
  }
}

void EntityGenericIf::replayCollection(AttributeId id, bool whole) {
  // Emptied before the handler is called, so a change made in answer is recorded afresh and not
  // wiped out afterwards.
  const DeferredKeys deferred = std::exchange(deferredKeys(id), {id, 0, nullptr});
  // One deferred key is delivered as such; two or more give one call without a key.
  if (whole || deferred.count > 1) {
    onAttribute(id);
  } else if (deferred.count == 1) {
    onAttribute(id, deferred.firstKey);
  }
}

}  // namespace Runtime
