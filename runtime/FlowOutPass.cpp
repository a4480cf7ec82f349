// Sending what a FlowOut owes, attribute by attribute, for as long as there is room.
//
// Something that waits for an entity, or was refused, is passed over and stays owed, so that it
// holds up nothing else.

#include <runtime/StateAdapter.h>

#include <algorithm>

namespace Runtime {

AttributeId StateAdapter::handleAttrFlowOut(AttributeId resumeId) {
  const auto& attributes = type_.mutableAttributes();
  if (!owed() || attributes.empty()) return 0;
  FlowOut& flowOut = *owed();
  const auto stopAt = [&](AttributeId id) {
    flowOut.passInterrupted();
    return id;
  };
  if (!maySend() || flags_.any(AdapterFlag::quiet)) return flowOut.firstOwed();
  if (flags_.any(AdapterFlag::refusesLocalWrites)) doThrowReadOnly("the state");

  const Kiv::ScopedFlag inPass(flags_, AdapterFlag::inFlowOutPass);
  for (const AttributeId id : flowOut.takePendingAborts()) {
    sendTransactionMarker(id, AttrTransactionType::abort);
  }
  resumeId = std::max(resumeId, attributes.front()->id);
  if (!recordAttribute(resumeId)) return 0;
  if (!finishRemainder()) return stopAt(resumeId);

  for (const Attribute* attribute : attributes) {
    if (attribute->id < resumeId || !flowOut.owes(*attribute)) continue;
    if (!continueFlowOut()) return stopAt(attribute->id);
    flowOut.attrIdIs(attribute->id);
    if (attribute->isKeyed()) {
      if (!sendCollection(*attribute)) return stopAt(attribute->id);
    } else {
      const Outcome outcome = write(*attribute, nullptr, nullptr);
      settle(*attribute, nullptr, outcome);
      if (outcome == Outcome::held) return stopAt(attribute->id);
    }
  }
  return flowOut.firstOwed();
}

bool StateAdapter::finishRemainder() {
  if (!owed()->remainder()) return true;
  if (!continueFlowOut()) return false;
  const auto rest = owed()->takeRemainder();
  const Outcome outcome = writePieces(*rest->attribute, rest->key.get(), rest->position);
  settle(*rest->attribute, rest->key.get(), outcome);
  return outcome == Outcome::sent;
}

bool StateAdapter::serializeCollection(AttributeId id) {
  const Attribute& attribute = *type_.attribute(id);
  if (flags_.any(AdapterFlag::quiet)) return false;
  if (!maySend() || flags_.any(AdapterFlag::applyingInput)) return true;
  if (flags_.any(AdapterFlag::refusesLocalWrites)) doThrowReadOnly(attribute.name);

  if (!owed()) {
    const MapOps& entries = attribute.collection->entries;
    attribute.forEachEntry(entity(), [&](const PtrInterface& entry) {
      offer(attribute, entries.key(entry), entries.value(entry));
    });
    return !owed();
  }
  // A string must not overtake the abort marker that the next pass starts with.
  if (!attribute.travelsInPieces()) {
    const Kiv::ScopedFlag inPass(flags_, AdapterFlag::inFlowOutPass);
    sendCollection(attribute);
  }
  scheduleFlowOut();
  return !owed()->owes(attribute);
}

bool StateAdapter::sendCollection(const Attribute& attribute) {
  FlowOut& flowOut = *owed();
  const FlowOut::Progress* before = flowOut.findProgress(attribute);
  const bool isWalked = flowOut.bit(attribute) || (before && before->endMarkerOwed);
  if (!isWalked && !sendAllEntries(attribute)) return false;
  FlowOut::Progress* progress = flowOut.findProgress(attribute);
  return !progress || sendDirtyKeys(*progress);
}

bool StateAdapter::sendAllEntries(const Attribute& attribute) {
  if (const auto* begun = owed()->findProgress(attribute); !begun || !begun->bookmark) {
    sendTransactionMarker(attribute.id, AttrTransactionType::begin);
  }
  if (!walk(attribute, false)) return false;

  if (auto* progress = owed()->findProgress(attribute); progress && progress->leftBehind) {
    progress->endMarkerOwed = true;
  } else {
    endCollection(attribute);
  }
  return true;
}

bool StateAdapter::sendDirtyKeys(FlowOut::Progress& progress) {
  if (!progress.bookmark) progress.leftBehind = false;
  if (!walk(progress.attribute, true) || owed()->remainder()) return false;
  if (progress.endMarkerOwed && !progress.leftBehind) {
    progress.endMarkerOwed = false;
    endCollection(progress.attribute);
  }
  return true;
}

// Sends every entry, or every dirty key, from the bookmark on.
bool StateAdapter::walk(const Attribute& attribute, bool dirtyKeysOnly) {
  FlowOut& flowOut = *owed();
  FlowOut::Progress* progress = flowOut.findProgress(attribute);
  const MapOps& ops = dirtyKeysOnly ? attribute.collection->keySet : attribute.collection->entries;
  const void* map = dirtyKeysOnly ? progress->dirtyKeys.get() : attribute.storage(&entity());

  const bool resumes = progress && progress->bookmark;
  Ptr<PtrInterface> entry = resumes ? ops.seek(map, progress->bookmark.get()) : ops.first(map);
  if (resumes) progress->bookmark.reset();

  for (; entry; entry = ops.next(map, *entry)) {
    const void* key = ops.key(*entry);
    if (!continueFlowOut()) {
      attribute.key->copy(flowOut.progress(attribute).bookmark, key);
      return false;
    }
    if (dirtyKeysOnly) entity().countLookup();
    const Outcome outcome =
        write(attribute, key, dirtyKeysOnly ? lookUp(attribute, key) : ops.value(*entry));
    settle(attribute, key, outcome);
    if (outcome == Outcome::held) flowOut.needsAnotherRound();
    if (outcome == Outcome::held || outcome == Outcome::waiting) {
      flowOut.progress(attribute).leftBehind = true;
    }
  }
  return true;
}

void StateAdapter::endCollection(const Attribute& attribute) {
  sendTransactionMarker(attribute.id, AttrTransactionType::end);
  owed()->bitIs(attribute, true);
}

}  // namespace Runtime
