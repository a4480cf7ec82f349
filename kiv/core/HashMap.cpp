#include <kiv/core/HashMap.h>

#include <algorithm>

namespace Kiv {

HashNode* HashMapGeneric::firstNode() const {
  if (empty()) return nullptr;
  while (!buckets_[firstUsedBucket_]) ++firstUsedBucket_;
  return buckets_[firstUsedBucket_];
}

HashNode* HashMapGeneric::findNextBucket(U32 bucket) const {
  const U32 count = bucketCount();
  for (U32 next = std::max(bucket + 1, firstUsedBucket_); next < count; ++next) {
    if (buckets_[next]) return buckets_[next];
  }
  return nullptr;
}

void HashMapGeneric::reserveOne() {
  constexpr U8 initialBits = 2;
  constexpr U32 maxLoad = 2;
  const U32 oldCount = bucketCount();
  if (size_ < oldCount * maxLoad) return;

  const U8 bits = buckets_ ? bucketBits_ + 2 : initialBits;
  const auto old = std::exchange(buckets_, std::make_unique<HashNode*[]>(size_t{1} << bits));
  bucketBits_ = bits;
  firstUsedBucket_ = 0;

  // A sorted chain falls into consecutive runs, one for each of the buckets that replace its own.
  for (U32 i = 0; i < oldCount; ++i) {
    HashNode* previous = nullptr;
    for (HashNode* node = old[i]; node; previous = node, node = node->next_) {
      HashNode*& head = buckets_[bucketOf(node->position_)];
      if (head) continue;
      head = node;
      if (previous) previous->next_ = nullptr;
    }
  }
}

void HashMapGeneric::link(HashNode** place, HashNode& node, U32 position) {
  node.position_ = position;
  node.next_ = std::exchange(*place, &node);
  node.linked_ = true;
  firstUsedBucket_ = std::min(firstUsedBucket_, bucketOf(position));
  ++size_;
  ++stamp_;
}

void HashMapGeneric::unlink(HashNode& node) {
  HashNode** place = seek(node.position_, [&](HashNode& other) { return &other != &node; });
  *place = std::exchange(node.next_, nullptr);
  node.linked_ = false;
  ++stamp_;
  if (--size_ == 0) buckets_.reset();
}

void HashMapGeneric::unlinkAll(void (*release)(HashNode&)) {
  if (empty()) return;
  const U32 count = bucketCount();
  const auto old = std::move(buckets_);
  size_ = 0;
  ++stamp_;
  for (U32 i = 0; i < count; ++i) {
    while (HashNode* node = old[i]) {
      old[i] = std::exchange(node->next_, nullptr);
      node->linked_ = false;
      release(*node);
    }
  }
}

}  // namespace Kiv
