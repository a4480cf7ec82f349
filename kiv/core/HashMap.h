// The hashed collection.
//
// A bucket is chosen by the top bits of the key's reversed hash, and chains stay sorted by
// (reversed hash, key). The order of the whole map therefore depends on its keys alone, and a key
// still marks the same place after the table grows or that key is deleted.
#pragma once

#include <kiv/core/Hash.h>
#include <kiv/core/MapEntry.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace Kiv {

/// The half of HashMap that needs no key: buckets, links, growth and shrinking.
///
/// Once a chain grows long, its bucket holds a ChainTree in place of its head: a balanced tree over
/// the same nodes in the same order, which the chain's links still join. Keys that share the top
/// bits of their reversed hash therefore cost a logarithmic search, not a linear one. Beside the
/// buckets, a bitmap of those that are not empty finds the next chain in a few steps, however many
/// empty buckets lie between.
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
    const auto before = sortsBefore(position, keyIsBefore);
    HashNode** link = &buckets()[bucketOf(position)];
    if (ChainTree* tree = treeAt(*link)) [[unlikely]] {
      return tree->linkAfter(lastBefore(*tree, before));
    }
    while (*link && before(**link)) link = &(*link)->next_;
    return link;
  }

  HashNode* firstNode() const { return empty() ? nullptr : headAtOrAfter(0); }
  HashNode* nextNode(const HashNode& linked) const {
    return linked.next_ ? linked.next_ : findNextBucket(bucketOf(linked.position_));
  }
  /// The head of the first chain after the given bucket.
  HashNode* findNextBucket(U32 bucket) const { return headAtOrAfter(bucket + 1); }

  /// Links a node that is in no map, in its place by (position, key).
  template <class IsBefore>
  void insert(HashNode& node, U32 position, IsBefore keyIsBefore) {
    reserveOne();
    node.position_ = position;
    const auto before = sortsBefore(position, keyIsBefore);
    const U32 bucket = bucketOf(position);
    HashNode** place = &buckets()[bucket];
    if (ChainTree* tree = treeAt(*place)) [[unlikely]] {
      // Allocated first, so that running out of memory leaves the map as it was.
      auto* added = new TreeNode{.node = &node, .priority = priorityOf(node), .position = position};
      link(tree->linkAfter(lastBefore(*tree, before)), node);
      return treeInsert(*tree, *added, before);
    }
    if (!*place) markOccupied(bucket, true);
    U32 others = 0;
    for (; *place && before(**place); place = &(*place)->next_) ++others;
    link(place, node);
    for (const HashNode* rest = node.next_; rest && others < longChain; rest = rest->next_) {
      ++others;
    }
    if (others == longChain) [[unlikely]] {
      index(bucket);
    }
  }

  /// Unlinks a node of this map. `keyIsBefore` tells which nodes of its position sort before it.
  template <class IsBefore>
  void remove(HashNode& node, IsBefore keyIsBefore) {
    const U32 bucket = bucketOf(node.position_);
    HashNode** link = &buckets()[bucket];
    if (ChainTree* tree = treeAt(*link)) {
      const auto before = sortsBefore(node.position_, keyIsBefore);
      link = tree->linkAfter(lastBefore(*tree, before));
      treeErase(*tree, node, before);
    } else {
      while (*link != &node) link = &(*link)->next_;
    }
    *link = std::exchange(node.next_, nullptr);
    node.linked_ = false;
    ++stamp_;
    --size_;
    afterRemoval(bucket);
  }

  /// Empties the map, and only then hands each node to `release`, which may run anything.
  void unlinkAll(void (*release)(HashNode&));

 private:
  struct TreeNode {
    HashNode* node;
    TreeNode* child[2] = {nullptr, nullptr};  ///< Those that sort before it, and those after.
    U32 priority;                             ///< Above those of its children.
    /// The node's own, kept here so that a search reads a node only where positions are equal.
    U32 position;
  };
  /// A treap over a chain that is too long to search in a line. It owns its tree nodes, and its
  /// bucket owns it.
  struct ChainTree : HashNode {
    ChainTree() { isTree_ = true; }
    HashNode** linkAfter(HashNode* previous) { return previous ? &previous->next_ : &head; }

    HashNode* head = nullptr;
    TreeNode* root = nullptr;
  };

  /// Whether a node, or a tree's node, sorts before a place.
  template <class IsBefore>
  struct SortsBefore {
    bool operator()(const HashNode& node) const { return at(node.position_, node); }
    bool operator()(const TreeNode& tree) const { return at(tree.position, *tree.node); }
    bool at(U32 other, const HashNode& node) const {
      return other < position || (other == position && keyIsBefore(node));
    }

    U32 position;
    IsBefore keyIsBefore;
  };
  template <class IsBefore>
  static SortsBefore<IsBefore> sortsBefore(U32 position, IsBefore keyIsBefore) {
    return {position, keyIsBefore};
  }
  static ChainTree* treeAt(HashNode* head) {
    return head && head->isTree_ ? static_cast<ChainTree*>(head) : nullptr;
  }

  /// The last node of the tree that sorts before the place, if any.
  template <class Before>
  static HashNode* lastBefore(const ChainTree& tree, Before before) {
    HashNode* last = nullptr;
    for (const TreeNode* at = tree.root; at;) {
      const bool isBefore = before(*at);
      if (isBefore) last = at->node;
      at = at->child[isBefore];
    }
    return last;
  }
  template <class Before>
  static void treeInsert(ChainTree& tree, TreeNode& added, Before before) {
    TreeNode** link = &tree.root;
    while (*link && (*link)->priority > added.priority) {
      link = &(*link)->child[before(**link)];
    }
    // What hung from that link parts into the nodes before the new one and those after it.
    TreeNode** holes[2] = {&added.child[0], &added.child[1]};
    for (TreeNode* at = *link; at;) {
      const bool isBefore = before(*at);
      *holes[!isBefore] = at;
      holes[!isBefore] = &at->child[isBefore];
      at = at->child[isBefore];
    }
    *holes[0] = *holes[1] = nullptr;
    *link = &added;
  }
  template <class Before>
  static void treeErase(ChainTree& tree, const HashNode& node, Before before) {
    TreeNode** link = &tree.root;
    while ((*link)->node != &node) link = &(*link)->child[before(**link)];
    TreeNode* erased = *link;
    *link = merge(erased->child[0], erased->child[1]);
    delete erased;
  }

  static U32 priorityOf(const HashNode& node);
  static TreeNode* merge(TreeNode* before, TreeNode* after);
  /// Frees a tree, without allocating.
  static void freeNodes(TreeNode* root);

  /// One allocation holds the buckets and, after them, the bitmap's levels: a bit for each bucket
  /// that is not empty, and above that a bit for each word of the level below that is not zero.
  using Word = std::uintptr_t;
  U32 bucketCount() const { return table_ ? 1U << bucketBits_ : 0; }
  HashNode** buckets() const { return std::launder(reinterpret_cast<HashNode**>(table_.get())); }
  Word* occupancy() const {
    return std::launder(reinterpret_cast<Word*>(buckets() + bucketCount()));
  }
  HashNode* headAt(U32 bucket) const;
  HashNode* headAtOrAfter(U32 bucket) const;
  void markOccupied(U32 bucket, bool occupied);

  /// Makes room for one more node, and so comes before the seek() that insert() needs.
  void reserveOne();
  void link(HashNode** place, HashNode& node);
  void afterRemoval(U32 bucket);
  /// Moves every node into a table of 2^bits buckets. Their order stays.
  void rehash(U8 bits);
  /// A chain longer than this is searched through a tree.
  static constexpr U32 longChain = 16;
  /// Gives a long chain its tree.
  void index(U32 bucket);
  /// Leaves each bucket with only its chain.
  void freeTrees();

  std::unique_ptr<std::byte[]> table_;  ///< Null until the first insertion, and again once empty.
  U32 size_ = 0;
  U32 stamp_ = 0;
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
    insert(entry, positionOf(keyOf(entry)), keyIsBefore(keyOf(entry)));
    entry.referencesInc();
  }

  /// Removes an entry of this map and hands the map's reference to the caller.
  Ptr<Entry> deleteMember(Entry& entry) {
    Ptr<Entry> removed = &entry;
    remove(entry, keyIsBefore(keyOf(entry)));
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

  /// Among nodes of the same position, whether one sorts before `key`.
  static auto keyIsBefore(const Key& key) {
    return [&key](const HashNode& node) {
      const Key& found = keyOf(static_cast<const Entry&>(node));
      return !(found == key) && found < key;
    };
  }
  HashNode** seekKey(U32 place, const Key& key) const { return seek(place, keyIsBefore(key)); }
};

}  // namespace Kiv
