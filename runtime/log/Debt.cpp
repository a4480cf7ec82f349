/*
 * Keeps what an entity still owes its peer at three grains: a bit for a whole attribute, key sets
 * for single entries, and the unsent rest of one string. Changes enter through the dirtying
 * methods and textChanged(); the adapter's pass asks nextOwed() what to send and lets a Progress
 * resume or stop each walk. A key moves between dirty and waiting, and is owed in both.
 */
#include <runtime/log/Debt.h>

#include <algorithm>

namespace Runtime {

Debt::Progress::Progress(const Attribute& of) : attribute_(of) {
  of.collection->newKeySet(dirtyKeys_);
  of.collection->newKeySet(arrivals_);
  of.collection->newKeySet(waitingKeys_);
}

PtrInterface* Debt::Progress::resume(const MapOps& ops, const void* map) {
  if (bookmark_) {
    PtrInterface* entry = ops.seek(map, bookmark_.get());
    // seek() may land on another entry than the bookmark's, so only a match is stepped over. Done
    // at 5 among 3, 5, 9, the walk goes on at 9; if 5 has gone and seek() gives 9, that is
    // returned, not skipped.
    const bool isDone =
        entry && bookmarkIsDone_ && attribute_.key->equal(ops.key(*entry), bookmark_.get());
    bookmark_.reset();
    return isDone ? ops.next(map, *entry) : entry;
  }
  // A new walk has passed over nothing yet, and none of the last one's arrivals stay.
  leftBehind_ = false;
  // This has to precede the setting of isWalking_, which it clears.
  walkEnded();
  isWalking_ = true;
  return ops.first(map);
}

void Debt::Progress::stopAt(const void* key, bool isDone) {
  attribute_.key->copy(bookmark_, key);
  bookmarkIsDone_ = isDone;
  // A walk that had no progress when it began has one now.
  isWalking_ = true;
}

void Debt::Progress::walkEnded() {
  isWalking_ = false;
  const CollectionOps& keys = *attribute_.collection;
  if (keys.keySet.size(arrivals_.get()) > 0) keys.newKeySet(arrivals_);
}

bool Debt::Progress::cameDuringWalk(const void* key) const {
  const MapOps& keys = attribute_.collection->keySet;
  return keys.find(arrivals_.get(), key) && keys.find(dirtyKeys_.get(), key);
}

void Debt::Progress::dirtyKeyIs(const void* key, bool flag) {
  const CollectionOps& ops = *attribute_.collection;
  // A key that stops waiting remains a gap until a new walk begins, which holds back the end
  // marker.
  leftBehind_ |= ops.keyDel(waitingKeys_.get(), key);
  // Asked before the key is added below, or nothing would count as an arrival. If 7 is dirty and
  // still ahead, a change to it goes out in this walk; a new 9 is left for the next.
  if (isWalking_ && !ops.keySet.find(dirtyKeys_.get(), key)) ops.keyIs(arrivals_.get(), key, true);
  ops.keyIs(dirtyKeys_.get(), key, flag);
}

bool Debt::Progress::dirtyKeyDel(const void* key) {
  if (isWalking_) attribute_.collection->keyDel(arrivals_.get(), key);
  return attribute_.collection->keyDel(dirtyKeys_.get(), key);
}

bool Debt::Progress::keyDel(const void* key) {
  return dirtyKeyDel(key) || attribute_.collection->keyDel(waitingKeys_.get(), key);
}

void Debt::Progress::waitFor(const void* key) {
  dirtyKeyDel(key);
  attribute_.collection->keyIs(waitingKeys_.get(), key, true);
}

bool Debt::Progress::owes(const void* key) const {
  const MapOps& keys = attribute_.collection->keySet;
  return keys.find(dirtyKeys_.get(), key) || keys.find(waitingKeys_.get(), key);
}

bool Debt::hasDirtyAttributes() const {
  return bits_ != type_.cleanBits() || !pendingAborts_.empty() || !hasSynced() ||
         std::ranges::any_of(progress_, &Progress::hasDirtyKeys);
}

bool Debt::hasSynced() const {
  for (size_t i = 0; i < bits_.size(); ++i) {
    // Only a collection that has yet to go out whole counts, not a dirty scalar. With clean bits
    // 100, the bits 011 leave 100 and are not synced; 111 leaves 0, though two scalars are dirty.
    if (type_.cleanBits()[i] & ~bits_[i]) return false;
  }
  return !remainder_ && std::ranges::none_of(progress_, &Progress::hasGaps);
}

bool Debt::owes(const Attribute& attribute) const {
  if (owesWhole(attribute)) return true;
  if (!attribute.isKeyed()) return false;
  const Progress* found = findProgress(attribute);
  return found && (found->hasBookmark() || found->hasDirtyKeys() || found->hasGaps());
}

// An entry whose collection is owed whole is not reported for that alone, so hearAt() asks
// owesWhole() as well.
bool Debt::owes(const Attribute& attribute, const void* key) const {
  if (!key) return owesWhole(attribute);
  const Progress* found = findProgress(attribute);
  return found && found->owes(key);
}

AttributeId Debt::firstOwed() const {
  size_t position = 0;
  const Attribute* owed = hasDirtyAttributes() ? nextOwed(position) : nullptr;
  return owed ? owed->id : 0;
}

const Attribute* Debt::nextOwed(size_t& position) const {
  const auto& attributes = type_.mutableAttributes();
  while (position < attributes.size()) {
    const Attribute* attribute = attributes[position++];
    if (owes(*attribute)) return attribute;
  }
  return nullptr;
}

void Debt::entryDirtyIs(const Attribute& attribute, const void* key, bool dirty) {
  if (dirty) {
    keyIs(attribute.id, key, true);
  } else if (!progress_.empty()) {
    keyDel(attribute.id, key);
  }
}

void Debt::waitingIs(const Attribute& attribute, const void* key) {
  waitForEntity();
  if (!key) return owesWholeIs(attribute, true);
  progress(attribute).waitFor(key);
}

void Debt::keyIs(AttributeId id, const void* key, bool flag) {
  progress(*type_.attribute(id)).dirtyKeyIs(key, flag);
}

bool Debt::keyDel(AttributeId id, const void* key) {
  Progress* keys = findProgress(*type_.attribute(id));
  return keys && keys->keyDel(key);
}

Debt::Progress* Debt::findProgress(const Attribute& collection) {
  for (Progress& progress : progress_) {
    if (&progress.attribute() == &collection) return &progress;
  }
  return nullptr;
}

Debt::Progress& Debt::progress(const Attribute& collection) {
  Progress* found = findProgress(collection);
  // A list keeps its elements in place, so a Progress that a walk holds stays valid when another
  // collection gets one.
  return found ? *found : progress_.emplace_front(collection);
}

void Debt::remainderIs(const Attribute& attribute, const void* key,
                       String8::IteratorConst position) {
  remainder_ = std::make_unique<Remainder>();
  remainder_->attribute = &attribute;
  if (key) attribute.key->copy(remainder_->key, key);
  remainder_->position = std::move(position);
}

// In the first state the old value is finished and hasAborted_ stays unset, so the first such
// change afterwards still aborts. Later ones let the rest go out, and finishRemainder() then asks
// for another round.
void Debt::textChanged(const Attribute& attribute, const void* key) {
  if (!remainder_ || remainder_->attribute != &attribute) return;
  if (key && !attribute.key->equal(key, remainder_->key.get())) return;
  // A string that is aborted each time it changes may never arrive, nor may a mount that needs it.
  if (isFirstState() || std::exchange(hasAborted_, true)) {
    remainderIsOutdated_ = true;
  } else {
    abortRemainder();
  }
}

void Debt::abortRemainder() {
  pendingAborts_.push_back(takeRemainder()->attribute->id);
  remainderIsOutdated_ = false;
}

void Debt::freeResyncState() {
  const Attribute* attribute = type_.attribute(attrId());
  if (!attribute) return;
  if (remainder_ && remainder_->attribute == attribute) abortRemainder();
  // Without a bookmark, a collection still owed whole gets a new begin marker and is walked from
  // its first entry.
  if (Progress* found = findProgress(*attribute)) found->forgetBookmark();
}

}  // namespace Runtime
