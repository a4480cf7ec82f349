// The ordered collection: HashMap's interface, in ascending order of the keys.
#pragma once

#include <kiv/core/MapEntry.h>

#include <set>

namespace Kiv {

template <class EntryType, class KeyType, class ValueType>
class RbTreeMap {
 public:
  using Entry = EntryType;
  using Key = KeyType;
  using Value = typename Mapped<Entry>::Type;
  static constexpr bool isOrdered = true;
  static constexpr bool holdsEntities = std::is_same_v<Entry, Value>;
  using Iterator = MapIterator<RbTreeMap, Entry>;
  /// The members of a const map are const. Values come as const pairs from either iterator.
  using IteratorConst =
      MapIterator<RbTreeMap, std::conditional_t<holdsEntities, const Entry, Entry>>;
  /// A map of flags that has the same keys and the same order.
  using KeySet = RbTreeMap<MapEntry<Key, bool>, Key, bool>;

  RbTreeMap() = default;
  RbTreeMap(const RbTreeMap&) = delete;
  RbTreeMap& operator=(const RbTreeMap&) = delete;

  U32 size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// Changes with every insertion and removal.
  U32 stamp() const { return stamp_; }

  Iterator begin() { return {*this, first()}; }
  Iterator end() { return {}; }
  IteratorConst begin() const { return {*this, first()}; }
  IteratorConst end() const { return {}; }

  Entry* first() const { return entryAt(entries_.begin()); }
  Entry* last() const { return empty() ? nullptr : entries_.rbegin()->get(); }
  Entry* find(const Key& key) { return entryAt(entries_.find(key)); }
  const Entry* find(const Key& key) const { return entryAt(entries_.find(key)); }
  /// The entry with that key, or else the one that would follow it.
  Entry* lowerBound(const Key& key) const { return entryAt(entries_.lower_bound(key)); }
  /// The entry after the given one, which is, or once was, in this map.
  Entry* findNextG(const Entry& entry) const { return entryAt(entries_.upper_bound(keyOf(entry))); }

  /// Inserts a new entry, whose key must be absent.
  void newMemberG(Entry& entry) {
    entries_.emplace(&entry);
    ++stamp_;
  }

  /// Removes an entry of this map and hands the map's reference to the caller.
  Ptr<Entry> deleteMember(Entry& entry) {
    ++stamp_;
    return std::move(entries_.extract(entries_.find(keyOf(entry))).value());
  }

 private:
  struct ByKey {
    using is_transparent = void;
    static const Key& key(const Key& key) { return key; }
    static const Key& key(const Ptr<Entry>& entry) { return keyOf(*entry); }
    bool operator()(const auto& a, const auto& b) const { return key(a) < key(b); }
  };
  using Entries = std::set<Ptr<Entry>, ByKey>;

  Entry* entryAt(typename Entries::const_iterator it) const {
    return it == entries_.end() ? nullptr : it->get();
  }

  Entries entries_;
  U32 stamp_ = 1;
};

}  // namespace Kiv
