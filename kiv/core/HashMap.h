// The hashed collection.
//
// A bucket is chosen by the top bits of the key's reversed hash, and chains stay sorted by
// (reversed hash, key). The order of the whole map therefore depends on its keys alone, and a key
// still marks the same place after the table grows or that key is deleted.
#pragma once

#include <kiv/core/Hash.h>
#include <kiv/core/MapEntry.h>

#include <memory>

namespace Kiv {

/// The half of HashMap that needs no key: buckets, links and growth.
class HashMapGeneric {
 public:
  U32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Changes with every insertion and removal.
  U32 stamp() const { return stamp_; }

 protected:
  HashMapGeneric() = default;

  static U32 position(const HashNode& node) { return node.position_; }
  static bool isLinked(const HashNode& node) { return node.linked_; }

  U32 bucketOf(U32 position) const { return U32(U64{position} << bucketBits_ >> 32); }

  /// The link to the first node of the bucket that does not sort before the given place.
  template <class IsBefore>
  HashNode** seek(U32 position, IsBefore keyIsBefore) const {
    HashNode** link = &buckets_[bucketOf(position)];
    while (*link && ((*link)->position_ < position ||
                     ((*link)->position_ == position && keyIsBefore(**link)))) {
      link = &(*link)->next_;
    }
    return link;
  }

  HashNode* firstNode() const;
  HashNode* nextNode(const HashNode& linked) const {
    return linked.next_ ? linked.next_ : findNextBucket(bucketOf(linked.position_));
  }
  /// The head of the first chain after the given bucket.
  HashNode* findNextBucket(U32 bucket) const;

  /// Makes room for one more node, and so comes before the seek() that link() needs.
  void reserveOne();
  void link(HashNode** place, HashNode& node, U32 position);
  void unlink(HashNode& node);
  /// Empties the map, and only then hands each node to `release`, which may run anything.
  void unlinkAll(void (*release)(HashNode&));

 private:
  U32 bucketCount() const { return buckets_ ? 1U << bucketBits_ : 0; }

  std::unique_ptr<HashNode*[]> buckets_;  ///< Null until the first insertion.
  U32 size_ = 0;
  U32 stamp_ = 0;
  /// Every bucket below it is empty, which keeps emptying a map from its front linear.
  mutable U32 firstUsedBucket_ = 0;
  U8 bucketBits_ = 0;
};

template <class EntryType, class KeyType, class ValueType>
class HashMap : public HashMapGeneric {
 public:
  using Entry = EntryType;
  using Key = KeyType;
  using Value = typename Mapped<Entry>::Type;
  static constexpr bool isOrdered = false;
  static constexpr bool holdsEntities = std::is_same_v<Entry, Value>;
  using Iterator = MapIterator<HashMap, Entry>;
  /// The members of a const map are const. Values come as const pairs from either iterator.
  using IteratorConst = MapIterator<HashMap, std::conditional_t<holdsEntities, const Entry, Entry>>;
  /// A map of flags that has the same keys and the same order.
  using KeySet = HashMap<MapEntry<Key, bool>, Key, bool>;

  HashMap() = default;
  HashMap(const HashMap& other) : HashMap() { *this = other; }
  HashMap& operator=(const HashMap& other) {
    if (this == &other) return *this;
    emptyAllBuckets();
    for (const auto& [key, value] : other) newMemberG(*makePtr<Entry>(key, value));
    return *this;
  }
  ~HashMap() { emptyAllBuckets(); }

  Iterator begin() { return {*this, first()}; }
  Iterator end() { return {}; }
  IteratorConst begin() const { return {*this, first()}; }
  IteratorConst end() const { return {}; }

  Entry* first() const { return entryOf(firstNode()); }

  Entry* find(const Key& key) { return locate(key); }
  const Entry* find(const Key& key) const { return locate(key); }

  /// The entry with that key, or else the one that would follow it.
  Entry* startAtHash(const Key& key) const {
    if (empty()) return nullptr;
    const U32 place = positionOf(key);
    HashNode* node = *seekKey(place, key);
    return entryOf(node ? node : findNextBucket(bucketOf(place)));
  }

  /// The entry after the given one, which is, or once was, in this map.
  Entry* findNextG(const Entry& entry) const {
    if (isLinked(entry)) return entryOf(nextNode(entry));
    Entry* next = startAtHash(keyOf(entry));
    return next && keyOf(*next) == keyOf(entry) ? entryOf(nextNode(*next)) : next;
  }

  /// Inserts a new entry, whose key must be absent.
  void newMemberG(Entry& entry) {
    reserveOne();
    const U32 place = positionOf(keyOf(entry));
    link(seekKey(place, keyOf(entry)), entry, place);
    entry.referencesInc();
  }

  /// Removes an entry of this map and hands the map's reference to the caller.
  Ptr<Entry> deleteMember(Entry& entry) {
    Ptr<Entry> removed = &entry;
    unlink(entry);
    entry.referencesDec();
    return removed;
  }

  void emptyAllBuckets() {
    unlinkAll([](HashNode& node) { entryOf(&node)->referencesDec(); });
  }

  bool operator==(const HashMap& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : *this) {
      const Entry* match = other.find(key);
      if (!match || match->value() != value) return false;
    }
    return true;
  }

 private:
  Entry* locate(const Key& key) const {
    if (empty()) return nullptr;
    const U32 place = positionOf(key);
    HashNode* node = *seekKey(place, key);
    return node && position(*node) == place && keyOf(*entryOf(node)) == key ? entryOf(node)
                                                                            : nullptr;
  }

  static Entry* entryOf(HashNode* node) { return static_cast<Entry*>(node); }
  static U32 positionOf(const Key& key) { return bitReverse(hashOf(key)); }

  HashNode** seekKey(U32 place, const Key& key) const {
    return seek(place, [&](HashNode& node) {
      const Key& found = keyOf(*entryOf(&node));
      return !(found == key) && found < key;
    });
  }
};

}  // namespace Kiv
