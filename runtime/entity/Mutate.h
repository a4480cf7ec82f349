// What every accessor and mutator of an entity does. Generated code hands each call to one of
// these.
//
// A reactor may do anything, even drop the entity, so after a notification an operation touches
// only what it holds itself.
#pragma once

#include <kiv/entity/Dispatch.h>
#include <kiv/entity/EntityText.h>
#include <runtime/catalogue/Values.h>

#include <limits>

namespace Runtime {

template <class Reactor>
[[gnu::always_inline]] inline void notify(const Entity& owner, AttributeId id,
                                          void (Reactor::*callback)()) {
  Kiv::dispatch<Reactor>(owner, id, [callback](Reactor& reactor) { (reactor.*callback)(); });
}

/// The key is a copy, since a reactor may delete the entry that the caller's key lies in.
template <class Reactor, class Key>
void notifyKey(const Entity& owner, AttributeId id, void (Reactor::*callback)(Key),
               std::remove_cvref_t<Key> key) {
  Kiv::dispatch<Reactor>(owner, id, [&](Reactor& reactor) { (reactor.*callback)(key); });
}

/// Where a collection's key is an attribute of the member or the referent, to find an entry is to
/// read that attribute, which counts as a lookup there. Returns `entry`, which may be null.
template <class EntryPtr>
EntryPtr keyRead(EntryPtr entry) {
  if constexpr (std::derived_from<std::remove_cvref_t<decltype(*entry)>, Entity>) {
    if (entry) entry->countLookup();
  } else {
    if (entry) entry->value()->countLookup();
  }
  return entry;
}

// Scalars.

template <class T, class Reactor>
[[gnu::always_inline]] inline void assign(Entity& owner, T& field, const T& value, AttributeId id,
                                          void (Reactor::*callback)()) {
  if (field == value) return;
  // Releasing a referent may run anything, so it waits until the change is told.
  [[maybe_unused]] const T former = std::exchange(field, value);
  owner.countChange();
  notify(owner, id, callback);
}

// Collections of values and of references. `tell` is the entity's fooNotify.

template <class Map>
typename Map::Value lookUpValue(const Entity& owner, const Map& map, const typename Map::Key& key) {
  owner.countLookup();
  return valueOr(map, key);
}

template <class Owner, class Map, class Tell>
void entryIs(Owner& owner, Map& map, const typename Map::Key& key, const typename Map::Value& value,
             Tell tell) {
  [[maybe_unused]] typename Map::Value former{};
  if (auto* entry = map.find(key)) {
    if (entry->value() == value) return;
    former = entry->exchangeValue(value);
  } else {
    map.newMemberG(*Kiv::makePtr<typename Map::Entry>(key, value));
  }
  owner.countChange();
  (owner.*tell)(key);
}

/// The entry that an iterator stands on, or null if it is no longer in the map.
template <class Map>
typename Map::Entry* entryAt(const Map& map, const typename Map::Iterator& it) {
  return it && it.entry() == map.find(it.key()) ? it.entry().get() : nullptr;
}

/// Returns the removed value, or the default value if `entry` is null.
template <class Owner, class Map, class Tell>
typename Map::Value entryDel(Owner& owner, Map& map, typename Map::Entry* entry, Tell tell) {
  if (!entry) return {};
  const auto removed = map.deleteMember(*entry);
  owner.countChange();
  (owner.*tell)(removed->key());
  return removed->value();
}

/// Null deletes the key.
template <class Owner, class Map, class Tell>
void referenceIs(Owner& owner, Map& map, const typename Map::Key& key,
                 const typename Map::Value& referent, Tell tell) {
  if (referent) return entryIs(owner, map, key, referent, tell);
  entryDel(owner, map, map.find(key), tell);
}

/// For a map that is keyed by its referents' attribute.
template <class Owner, class Map, class Tell>
void referentIs(Owner& owner, Map& map, const typename Map::Key& key,
                const typename Map::Value& referent, Tell tell) {
  if (!keyRead(map.find(key))) referent->countLookup();
  entryIs(owner, map, key, referent, tell);
}

/// Raises RangeException with the given text for null.
template <class T>
const Ptr<T>& notNull(const Ptr<T>& referent, const char* refusal) {
  if (!referent) Kiv::throwRangeException(refusal);
  return referent;
}

/// `erase` deletes at an iterator.
template <class Map, class Erase>
void deleteAll(const Entity& owner, Map& map, Erase erase) {
  const Kiv::KeepAlive alive(owner);
  for (auto it = map.begin(); it; ++it) erase(it);
}

// Owned entities.

/// Takes the child, if there is one, from its parent, then runs `tell`, which tells the parent's
/// reactors. They are told even if one of the child's reactors throws, or a replica would keep the
/// child.
template <class Tell>
void orphan(Entity& owner, Entity* child, Tell tell) {
  const Kiv::KeepAlive alive(owner);
  try {
    if (child) child->holderIs(nullptr);
  } catch (...) {
    tell();
    throw;
  }
  tell();
}

/// A const map gives a const member.
template <class Map>
auto lookUpMember(const Entity& owner, Map& map, const typename Map::Key& key) {
  owner.countLookup();
  return Ptr<std::remove_pointer_t<decltype(map.find(key))>>(map.find(key));
}

template <class Map>
Ptr<typename Map::Entry> newMember(Entity& owner, Map& map, AttributeId id,
                                   Ptr<typename Map::Entry> member) {
  if (map.find(member->fwkKey())) {
    using Kiv::valueToStrep;
    Kiv::throwNameInUseException(owner.attributeString(id) + " has the key " +
                                 valueToStrep(member->fwkKey()) + " already");
  }
  member->parentAttrIdIs(id);
  map.newMemberG(*member);
  member->holderIs(&owner);
  return member;
}

/// Gets or creates. `update` gives a member that exists the parameters of this call.
template <class Owner, class Map, class Tell, class Create, class Update>
Ptr<typename Map::Entry> memberIs(Owner& owner, Map& map, const typename Map::Key& key, Tell tell,
                                  Create create, Update update) {
  Ptr<typename Map::Entry> member = map.find(key);
  if (member) {
    const Kiv::KeepAlive alive(owner);
    update(*member);
    owner.countChange();
    return member;
  }
  member = create();
  owner.countChange();
  (owner.*tell)(key);
  return member;
}

/// Refuses to get a member under a fixed parameter that is not the one it has.
template <class T>
void requireSame(const Entity& member, const char* parameter, const T& given,
                 const std::type_identity_t<T>& current) {
  if (given == current) return;
  using Kiv::valueToStrep;
  Kiv::throwNameInUseException(
      "Reinstantiating the entity with name " + valueToStrep(member.name()) +
      " where constructor parameter attribute _" + parameter + " has a different value of " +
      valueToStrep(given) + " than the current value of " + valueToStrep(current) + " not allowed");
}

template <class Owner, class Map, class Tell>
Ptr<typename Map::Entry> memberDel(Owner& owner, Map& map, typename Map::Entry* member, Tell tell) {
  if (!member) return nullptr;
  auto removed = map.deleteMember(*member);
  owner.countChange();
  orphan(owner, removed.get(), [&] { (owner.*tell)(removed->fwkKey()); });
  return removed;
}

/// The key for a new last member of a queue.
template <class Queue>
U32 nextQueueKey(const Queue& queue) {
  if (queue.empty()) return 0;
  const U32 last = queue.last()->fwkKey();
  if (last == std::numeric_limits<U32>::max()) {
    Kiv::throwRangeException("the queue has no key left");
  }
  return last + 1;
}

/// A child that names its parent, which does not hold it.
template <class Child>
Ptr<Child> newChild(Entity& owner, AttributeId id, Ptr<Child> child) {
  child->parentAttrIdIs(id);
  child->parentIs(&owner);
  return child;
}

/// Keeps the child if `isSame` says so of it, and otherwise puts a new one in its place.
template <class Child, class Reactor, class IsSame, class Create>
Ptr<Child> childIs(Entity& owner, Ptr<Child>& slot, AttributeId id, void (Reactor::*callback)(),
                   IsSame isSame, Create create) {
  if (slot && isSame(*slot)) {
    owner.countChange();
    return slot;
  }
  // Made first, so that a constructor that throws changes nothing.
  Ptr<Child> child = create();
  child->parentAttrIdIs(id);
  const Ptr<Child> former = slot;
  // The former child leaves while the slot still holds it, and its reactors see that.
  if (former) owner.countChange();
  orphan(owner, former.get(), [&] {
    child->holderIs(&owner);
    slot = child;
    owner.countChange();
    notify(owner, id, callback);
  });
  return child;
}

template <class Child, class Reactor>
Ptr<Child> childDel(Entity& owner, Ptr<Child>& slot, AttributeId id, void (Reactor::*callback)()) {
  Ptr<Child> removed = std::exchange(slot, nullptr);
  if (!removed) return nullptr;
  owner.countChange();
  orphan(owner, removed.get(), [&] { notify(owner, id, callback); });
  return removed;
}

/// The destructor of `type`: deletes the entities that this level owns, each deletion notified.
void deleteChildren(Entity& owner, const KivType* type) noexcept;

}  // namespace Runtime
