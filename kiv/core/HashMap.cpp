#include <kiv/core/HashMap.h>

#include <bit>
#include <limits>
#include <new>
#include <vector>

namespace Kiv {
namespace {

constexpr U8 initialBits = 2;
/// The table grows when it holds twice as many nodes as buckets, to a load of a half.
constexpr U32 maxLoad = 2;
/// It shrinks when it holds fewer nodes than an eighth of its buckets, to a load of a half again,
/// so that moving it back and forth takes many changes.
constexpr U32 minLoadDivisor = 8;

using Word = std::uintptr_t;
constexpr U32 wordBits = std::numeric_limits<Word>::digits;
constexpr U32 wordShift = std::countr_zero(wordBits);
/// Enough for 2^32 buckets.
constexpr int maxLevels = 6;

U32 wordsFor(U32 bits) { return (bits + wordBits - 1) >> wordShift; }

/// The words of every level of the bitmap over that many buckets. The top level is one word.
U32 bitmapWords(U32 buckets) {
  U32 total = 0;
  for (U32 bits = buckets;; bits = wordsFor(bits)) {
    total += wordsFor(bits);
    if (bits <= wordBits) return total;
  }
}

}  // namespace

U32 HashMapGeneric::priorityOf(const HashNode& node) {
  // Mixed, so that neighbouring addresses give unrelated priorities.
  U64 bits = reinterpret_cast<std::uintptr_t>(&node);
  bits = (bits ^ bits >> 33) * 0xff51afd7ed558ccdULL;
  bits = (bits ^ bits >> 33) * 0xc4ceb9fe1a85ec53ULL;
  return static_cast<U32>(bits ^ bits >> 33);
}

HashMapGeneric::TreeNode* HashMapGeneric::merge(TreeNode* before, TreeNode* after) {
  TreeNode* merged = nullptr;
  TreeNode** hole = &merged;
  while (before && after) {
    if (before->priority > after->priority) {
      *hole = before;
      hole = &before->child[1];
      before = before->child[1];
    } else {
      *hole = after;
      hole = &after->child[0];
      after = after->child[0];
    }
  }
  *hole = before ? before : after;
  return merged;
}

HashNode* HashMapGeneric::headAt(U32 bucket) const {
  HashNode* head = buckets()[bucket];
  const ChainTree* tree = treeAt(head);
  return tree ? tree->head : head;
}

HashNode* HashMapGeneric::headAtOrAfter(U32 bucket) const {
  // Up, until a word has a bit at or after the place; then down, along the lowest bits. Most often
  // the bucket itself, or one in the same word, is not empty.
  const Word* starts[maxLevels];
  const Word* start = occupancy();
  U32 place = bucket;
  int level = 0;
  for (U32 bits = bucketCount();; bits = wordsFor(bits), ++level) {
    if (place >= bits) return nullptr;
    starts[level] = start;
    if (const Word rest = start[place >> wordShift] & ~Word{0} << (place & (wordBits - 1))) {
      place = (place & ~(wordBits - 1)) | std::countr_zero(rest);
      break;
    }
    if (bits <= wordBits) return nullptr;
    start += wordsFor(bits);
    place = (place >> wordShift) + 1;
  }
  while (level-- > 0) place = place << wordShift | std::countr_zero(starts[level][place]);
  return headAt(place);
}

void HashMapGeneric::markOccupied(U32 bucket, bool occupied) {
  Word* start = occupancy();
  for (U32 bits = bucketCount();; bits = wordsFor(bits)) {
    Word& word = start[bucket >> wordShift];
    const Word bit = Word{1} << (bucket & (wordBits - 1));
    const bool wasZero = word == 0;
    word = occupied ? word | bit : word & ~bit;
    // A word that is still zero, or still not, leaves the levels above as they are.
    if (wasZero == (word == 0) || bits <= wordBits) return;
    start += wordsFor(bits);
    bucket >>= wordShift;
  }
}

void HashMapGeneric::reserveOne() {
  if (!table_) return rehash(initialBits);
  if (size_ >= bucketCount() * maxLoad) rehash(bucketBits_ + 2);
}

void HashMapGeneric::link(HashNode** place, HashNode& node) {
  node.next_ = std::exchange(*place, &node);
  node.linked_ = true;
  ++size_;
  ++stamp_;
}

void HashMapGeneric::afterRemoval(U32 bucket) {
  if (size_ == 0) {
    freeTrees();
    table_.reset();
    return;
  }
  HashNode*& head = buckets()[bucket];
  if (const ChainTree* tree = treeAt(head); tree && !tree->head) {
    delete tree;
    head = nullptr;
  }
  if (!head) markOccupied(bucket, false);
  if (bucketBits_ <= initialBits || size_ >= bucketCount() / minLoadDivisor) return;
  try {
    rehash(bucketBits_ - 2);
  } catch (const std::bad_alloc&) {
    // The larger table serves as well, and a removal has nothing to report.
  }
}

void HashMapGeneric::rehash(U8 bits) {
  // Allocated first, so that running out of memory leaves the map as it was.
  const U32 count = 1U << bits;
  const U32 words = bitmapWords(count);
  auto fresh = std::make_unique<std::byte[]>(count * sizeof(void*) + words * sizeof(Word));
  std::uninitialized_value_construct_n(reinterpret_cast<HashNode**>(fresh.get()), count);
  std::uninitialized_value_construct_n(reinterpret_cast<Word*>(fresh.get() + count * sizeof(void*)),
                                       words);

  // The chains, joined in the order of the whole map, part again into the new buckets.
  freeTrees();
  HashNode* all = nullptr;
  HashNode** tail = &all;
  for (U32 bucket = 0, oldCount = bucketCount(); bucket < oldCount; ++bucket) {
    for (*tail = buckets()[bucket]; *tail; tail = &(*tail)->next_) {
    }
  }
  table_ = std::move(fresh);
  bucketBits_ = bits;

  U32 filling = count;
  U32 length = 0;
  for (HashNode* node = all; node;) {
    HashNode* next = std::exchange(node->next_, nullptr);
    if (const U32 bucket = bucketOf(node->position_); bucket != filling) {
      if (length > longChain) index(filling);
      filling = bucket;
      length = 0;
      tail = &buckets()[bucket];
      markOccupied(bucket, true);
    }
    *tail = node;
    tail = &node->next_;
    ++length;
    node = next;
  }
  if (length > longChain) index(filling);
}

void HashMapGeneric::index(U32 bucket) {
  HashNode*& head = buckets()[bucket];
  auto* tree = new (std::nothrow) ChainTree;
  if (!tree) return;  // Without its tree, a chain is only slower.
  tree->head = head;
  try {
    // Built in order: each node climbs the right spine past those of lower priority.
    std::vector<TreeNode*> spine;
    for (HashNode* node = head; node; node = node->next_) {
      auto* added =
          new TreeNode{.node = node, .priority = priorityOf(*node), .position = node->position_};
      while (!spine.empty() && spine.back()->priority < added->priority) {
        added->child[0] = spine.back();
        spine.pop_back();
      }
      (spine.empty() ? tree->root : spine.back()->child[1]) = added;
      spine.push_back(added);
    }
  } catch (const std::bad_alloc&) {
    freeNodes(tree->root);
    delete tree;
    return;
  }
  head = tree;
}

void HashMapGeneric::freeNodes(TreeNode* root) {
  // Each node that has a left child turns right, until the leftmost has none and can go.
  while (root) {
    if (TreeNode* left = root->child[0]) {
      root->child[0] = left->child[1];
      left->child[1] = root;
      root = left;
    } else {
      delete std::exchange(root, root->child[1]);
    }
  }
}

void HashMapGeneric::freeTrees() {
  for (U32 bucket = 0, count = bucketCount(); bucket < count; ++bucket) {
    HashNode*& head = buckets()[bucket];
    const ChainTree* tree = treeAt(head);
    if (!tree) continue;
    head = tree->head;
    freeNodes(tree->root);
    delete tree;
  }
}

void HashMapGeneric::unlinkAll(void (*release)(HashNode&)) {
  if (empty()) return;
  freeTrees();
  const U32 count = bucketCount();
  const auto old = std::move(table_);
  HashNode** heads = std::launder(reinterpret_cast<HashNode**>(old.get()));
  size_ = 0;
  ++stamp_;
  for (U32 i = 0; i < count; ++i) {
    while (HashNode* node = heads[i]) {
      heads[i] = std::exchange(node->next_, nullptr);
      node->linked_ = false;
      release(*node);
    }
  }
}

}  // namespace Kiv
