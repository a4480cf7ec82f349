// What the two keyed collections, HashMap and RbTreeMap, have in common: entries and iterators.
//
// A map holds one reference on each of its entries. An entry is either a MapEntry, or an entity
// that is its own value and gives its key as fwkKey().
#pragma once

#include <kiv/core/Ptr.h>

#include <cstddef>
#include <iterator>
#include <ranges>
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
  bool isTree_ = false;  ///< Only a bucket's index of a long chain, which is no entry, has it.
};

/// It is a pair, so that an iterator can give a reference that outlives the iterator.
template <class Key, class Value>
class MapEntry final : public PtrInterface, public HashNode, public std::pair<const Key, Value> {
 public:
  MapEntry(Key key, Value value) : std::pair<const Key, Value>(std::move(key), std::move(value)) {}

  const Key& key() const { return this->first; }
  const Value& value() const { return this->second; }
  /// Returns the value it replaces. Tells nobody: an entity's own mutator does that.
  Value exchangeValue(Value value) { return std::exchange(this->second, std::move(value)); }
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

/// A forward iterator over the members, each as a Ptr, or over the pairs of key and value. It holds
/// its entry, and so survives any change of the map, the removal of that entry included. It must
/// not outlive the map. `Entry` is const in the iterator of a const map of entities.
template <class Map, class Entry>
class MapIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using value_type = std::conditional_t<Map::holdsEntities, Ptr<Entry>,
                                        std::pair<const typename Map::Key, typename Map::Value>>;
  /// A member comes as a copy: a reference to the iterator's own Ptr would change as it moves on.
  /// The copy is const, so that `auto&` binds to it.
  using reference = std::conditional_t<Map::holdsEntities, const value_type, const value_type&>;
  using pointer = std::conditional_t<Map::holdsEntities, Entry*, const Entry*>;

  MapIterator() = default;
  MapIterator(const Map& map, Entry* entry) : map_(&map), entry_(entry) {}
  /// From the iterator of a map that may change to that of a const one.
  template <class Mutable>
  requires std::is_same_v<const Mutable, Entry> MapIterator(const MapIterator<Map, Mutable>& other)
      : map_(other.map_), entry_(other.entry()) {}

  explicit operator bool() const { return bool(entry_); }
  const Ptr<Entry>& entry() const { return entry_; }
  const auto& key() const { return keyOf(*entry_); }

  reference operator*() const {
    if constexpr (Map::holdsEntities) {
      return entry_;
    } else {
      return *entry_;
    }
  }
  /// The member itself, or the pair.
  pointer operator->() const { return entry_.get(); }

  MapIterator& operator++() {
    if (entry_) entry_ = map_->findNextG(*entry_);
    return *this;
  }
  MapIterator operator++(int) {
    MapIterator former = *this;
    ++*this;
    return former;
  }
  bool operator==(const MapIterator& other) const { return entry_ == other.entry_; }

 private:
  template <class, class>
  friend class MapIterator;

  const Map* map_ = nullptr;
  Ptr<Entry> entry_;
};

/// The collection of an entity that may change: its members may change too, but the collection
/// changes only through the entity's mutators. A const entity gives the map itself, whose members
/// are const.
template <class Map>
class Members {
 public:
  using Entry = typename Map::Entry;
  using Key = typename Map::Key;
  using Iterator = typename Map::Iterator;

  Members(Map& map) : map_(&map) {}
  operator const Map&() const { return *map_; }

  Iterator begin() const { return map_->begin(); }
  Iterator end() const { return map_->end(); }
  Entry* find(const Key& key) const { return map_->find(key); }
  U32 size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }

 private:
  Map* map_;
};

}  // namespace Kiv

/// Its iterators are the map's, and so outlive it.
template <class Map>
inline constexpr bool std::ranges::enable_borrowed_range<Kiv::Members<Map>> = true;
