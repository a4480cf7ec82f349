// What the two keyed collections, HashMap and RbTreeMap, have in common: entries and iterators.
//
// A map holds one reference on each of its entries. An entry is either a MapEntry, or an entity
// that is its own value and gives its key as fwkKey().
#pragma once

#include <kiv/core/Ptr.h>

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace Kiv {

/// An entry's place in a HashMap. It is part of the entry, so the map allocates nothing for it.
class HashNode {
 protected:
  HashNode() = default;

 private:
  friend class HashMapGeneric;

  HashNode* next_ = nullptr;
  U32 position_ = 0;  ///< The key's hash, bit-reversed.
  bool linked_ = false;
};

template <class Key, class Value>
class MapEntry final : public PtrInterface, public HashNode {
 public:
  MapEntry(Key key, Value value) : key_(std::move(key)), value_(std::move(value)) {}

  const Key& key() const { return key_; }
  const Value& value() const { return value_; }
  /// Returns the value it replaces. Tells nobody: an entity's own mutator does that.
  Value exchangeValue(Value value) { return std::exchange(value_, std::move(value)); }

 private:
  Key key_;
  Value value_;
};

/// What a map gives for a key. That is its third argument, except that a map of references names
/// the type of its referents there.
template <class Entry>
struct Mapped {
  using Type = Entry;
};
template <class Key, class Value>
struct Mapped<MapEntry<Key, Value>> {
  using Type = Value;
};

template <class Key, class Value>
const Key& keyOf(const MapEntry<Key, Value>& entry) {
  return entry.key();
}

template <class Member>
auto keyOf(const Member& member) -> decltype(member.fwkKey()) {
  return member.fwkKey();
}

/// Holds its entry, and so survives any change of the map, the removal of that entry included.
/// It must not outlive the map.
template <class Map, class Entry>
class MapIterator {
 public:
  MapIterator() = default;
  MapIterator(const Map& map, Entry* entry) : map_(&map), entry_(entry) {}

  explicit operator bool() const { return bool(entry_); }
  const Ptr<Entry>& entry() const { return entry_; }
  const auto& key() const { return keyOf(*entry_); }

  /// The member, or a pair of key and value.
  decltype(auto) operator*() const {
    if constexpr (Map::holdsEntities) {
      return entry();
    } else {
      return std::pair<decltype(entry_->key()), decltype(entry_->value())>(entry_->key(),
                                                                           entry_->value());
    }
  }
  Entry* operator->() const { return entry_.get(); }

  MapIterator& operator++() {
    if (entry_) entry_ = map_->findNextG(*entry_);
    return *this;
  }
  bool operator==(const MapIterator& other) const { return entry_ == other.entry_; }

 private:
  const Map* map_ = nullptr;
  Ptr<Entry> entry_;
};

}  // namespace Kiv
