#include <runtime/FlowOut.h>

#include <algorithm>

namespace Runtime {
namespace {

bool hasDirtyKeys(const FlowOut::Progress& progress) {
  return progress.attribute.collection->keySet.size(progress.dirtyKeys.get()) > 0;
}

}  // namespace

bool FlowOut::hasDirtyAttributes() const {
  return bits_ != type_.cleanBits() || remainder_ || !pendingAborts_.empty() ||
         std::ranges::any_of(progress_, hasDirtyKeys);
}

bool FlowOut::hasSynced() const {
  for (size_t i = 0; i < bits_.size(); ++i) {
    if (type_.cleanBits()[i] & ~bits_[i]) return false;
  }
  return !remainder_;
}

bool FlowOut::owes(const Attribute& attribute) const {
  if (!attribute.isKeyed()) return bit(attribute);
  const Progress* found = const_cast<FlowOut*>(this)->findProgress(attribute);
  return !bit(attribute) || (found && (found->bookmark || hasDirtyKeys(*found)));
}

AttributeId FlowOut::firstOwed() const {
  if (!hasDirtyAttributes()) return 0;
  for (const Attribute* attribute : type_.mutableAttributes()) {
    if (owes(*attribute)) return attribute->id;
  }
  return 0;
}

void FlowOut::dirtyIs(const Attribute& attribute, const void* key, bool dirty) {
  if (!key) {
    bitIs(attribute, dirty);
  } else if (dirty) {
    keyIs(attribute.id, key, true);
  } else if (!progress_.empty()) {
    keyDel(attribute.id, key);
  }
}

void FlowOut::keyIs(AttributeId id, const void* key, bool flag) {
  const Attribute& attribute = *type_.attribute(id);
  attribute.collection->keyIs(progress(attribute).dirtyKeys.get(), key, flag);
}

bool FlowOut::keyDel(AttributeId id, const void* key) {
  const Attribute& attribute = *type_.attribute(id);
  const Progress* found = findProgress(attribute);
  return found && attribute.collection->keyDel(found->dirtyKeys.get(), key);
}

FlowOut::Progress* FlowOut::findProgress(const Attribute& collection) {
  for (Progress& progress : progress_) {
    if (&progress.attribute == &collection) return &progress;
  }
  return nullptr;
}

FlowOut::Progress& FlowOut::progress(const Attribute& collection) {
  Progress* found = findProgress(collection);
  return found ? *found : progress_.emplace_front(collection);
}

void FlowOut::remainderIs(const Attribute& attribute, const void* key,
                          String8::IteratorConst position) {
  remainder_ = std::make_unique<Remainder>();
  remainder_->attribute = &attribute;
  if (key) attribute.key->copy(remainder_->key, key);
  remainder_->position = std::move(position);
}

void FlowOut::abortRemainder(const Attribute& attribute, const void* key) {
  if (!remainder_ || remainder_->attribute != &attribute) return;
  if (key && !attribute.key->equal(key, remainder_->key.get())) return;
  pendingAborts_.push_back(attribute.id);
  remainder_.reset();
}

void FlowOut::freeResyncState() {
  const Attribute* attribute = type_.attribute(attrId());
  if (!attribute) return;
  abortRemainder(*attribute, nullptr);
  if (Progress* found = findProgress(*attribute)) found->bookmark.reset();
}

}  // namespace Runtime
