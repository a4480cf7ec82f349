// Sending what a FlowOut owes, attribute by attribute, for as long as there is room.
//
// Something that waits for an entity, or was refused, is passed over and stays owed, so that it
// holds up nothing else.

#include <kiv/log/Demuxer.h>
#include <runtime/log/StateAdapter.h>

#include <algorithm>

namespace Runtime {

AttributeId StateAdapter::handleAttrFlowOut(AttributeId resumeId) {
  const auto& attributes = type().mutableAttributes();
  if (!owed() || attributes.empty()) return 0;
  Debt& debt = *owed();
  const Kiv::KeepAlive alive(debt);
  const auto stopAt = [&](AttributeId id) {
    debt.interruptPass();
    return id;
  };
  if (!mayRunPass()) return debt.firstOwed();
  // A pass writes what is owed: of route()'s steps, only the refusal is left to take.
  if (route(false) == Route::refuse) doThrowReadOnly("the state");

  const Kiv::ScopedFlag inPass(flags_, AdapterFlag::inFlowOutPass);
  for (const AttributeId id : debt.takePendingAborts()) {
    sendTransactionMarker(id, AttrTransactionType::abort);
  }
  resumeId = std::max(resumeId, attributes.front()->id);
  if (!recordAttribute(resumeId)) return 0;
  // A string that this round has sent waits for the next one, though it may have changed again.
  const Debt::Remainder* rest = debt.remainder();
  const Attribute* finished = rest && !rest->key ? rest->attribute : nullptr;
  if (!finishRemainder()) return stopAt(resumeId);

  auto position = static_cast<size_t>(
      std::ranges::lower_bound(attributes, resumeId, {}, &Attribute::id) - attributes.begin());
  while (const Attribute* attribute = debt.nextOwed(position)) {
    if (attribute == finished) continue;
    if (!continueFlowOut()) return stopAt(attribute->id);
    debt.attrIdIs(attribute->id);
    const bool isDone = attribute->isKeyed() ? sendCollection(*attribute) : sendSingle(*attribute);
    if (!isDone) return stopAt(attribute->id);
  }
  // Done to the last attribute, even if something before the resume id is still owed, or waits:
  // the end of the round sees to that.
  return 0;
}

bool StateAdapter::sendSingle(const Attribute& attribute) {
  const Outcome outcome = write(attribute, nullptr, nullptr);
  settle(attribute, nullptr, outcome);
  return outcome != Outcome::held;
}

bool StateAdapter::finishRemainder() {
  if (!owed()->remainder()) return true;
  if (!continueFlowOut()) return false;
  const auto rest = owed()->takeRemainder();
  if (writePieces(*rest->attribute, rest->key.get(), rest->position) != Outcome::sent) return false;
  if (owed()->takeRemainderIsOutdated()) {
    owed()->askForAnotherRound();
  } else {
    settle(*rest->attribute, rest->key.get(), Outcome::sent);
  }
  return true;
}

bool StateAdapter::serializeCollection(AttributeId id) {
  const Attribute& attribute = *type().attribute(id);
  if (flags_.any(AdapterFlag::quiet)) return false;
  // While it applies input, each entry that the record changes has a record of its own.
  if (isApplyingInput()) return true;
  // Whether it goes now or waits, the entries' own offers and what is owed decide.
  const Route route = this->route(false);
  if (route == Route::drop) return true;
  if (route == Route::refuse) doThrowReadOnly(attribute.name);

  if (!owed()) {
    const MapOps& entries = attribute.collection->entries;
    attribute.forEachEntry(entity(), [&](const PtrInterface& entry) {
      offer(attribute, entries.key(entry), entries.value(entry));
    });
    return !owed();
  }
  // What is owed of it waits for the pass while the FlowOut stands at another attribute.
  if (owed()->attrId() != attribute.id) {
    scheduleFlowOut();
    return true;
  }
  // A string must not overtake the abort marker that the next pass starts with.
  if (mayRunPass() && !attribute.travelsInPieces()) {
    const Kiv::KeepAlive alive(*owed());
    const Kiv::ScopedFlag inPass(flags_, AdapterFlag::inFlowOutPass);
    sendCollection(attribute);
  }
  if (!owed()) return true;
  scheduleFlowOut();
  return !owed()->owes(attribute);
}

bool StateAdapter::sendCollection(const Attribute& attribute) {
  Debt& debt = *owed();
  const Debt::Progress* before = debt.findProgress(attribute);
  const bool isWalked = !debt.owesWhole(attribute) || (before && before->owesEndMarker());
  if (!isWalked && !sendAllEntries(attribute)) return false;
  Debt::Progress* progress = debt.findProgress(attribute);
  return !progress || sendDirtyKeys(*progress);
}

bool StateAdapter::sendAllEntries(const Attribute& attribute) {
  if (const auto* begun = owed()->findProgress(attribute); !begun || !begun->hasBookmark()) {
    sendTransactionMarker(attribute.id, AttrTransactionType::begin);
  }
  if (!walk(attribute, false)) return false;

  if (auto* progress = owed()->findProgress(attribute); progress && progress->hasGaps()) {
    progress->endMarkerOwedIs(true);
  } else {
    endCollection(attribute);
  }
  return true;
}

bool StateAdapter::sendDirtyKeys(Debt::Progress& progress) {
  if (!walk(progress.attribute(), true)) return false;
  if (progress.owesEndMarker() && !progress.hasGaps()) {
    progress.endMarkerOwedIs(false);
    endCollection(progress.attribute());
  }
  return true;
}

// Sends every entry, or every dirty key, from the bookmark on.
bool StateAdapter::walk(const Attribute& attribute, bool dirtyKeysOnly) {
  Debt& debt = *owed();
  Debt::Progress* progress = debt.findProgress(attribute);
  const MapOps& ops = dirtyKeysOnly ? attribute.collection->keySet : attribute.collection->entries;
  const void* map = dirtyKeysOnly ? progress->dirtyKeys() : attribute.storage(&entity());
  const auto stopAt = [&](const void* key, bool isDone) {
    debt.progress(attribute).stopAt(key, isDone);
    return false;
  };

  Ptr<PtrInterface> entry = progress ? progress->resume(ops, map) : ops.first(map);
  for (; entry; entry = ops.next(map, *entry)) {
    const void* key = ops.key(*entry);
    if (progress && progress->cameDuringWalk(key)) {
      if (!dirtyKeysOnly) progress->leaveBehind();
      continue;
    }
    if (!continueFlowOut()) return stopAt(key, false);
    AnyValue storage;
    const void* value = dirtyKeysOnly ? lookUpDirtyKey(attribute, key, storage) : ops.value(*entry);
    // An override of the accessor may have taken the adapter off its link.
    if (owed() != &debt || !isOnLog()) return false;
    const Outcome outcome = write(attribute, key, value);
    settle(attribute, key, outcome);
    if (outcome == Outcome::held) return stopAt(key, true);
  }
  if (progress) progress->walkEnded();
  return true;
}

const void* StateAdapter::lookUpDirtyKey(const Attribute& attribute, const void* key,
                                         AnyValue& storage) const {
  const bool isDirect = type().table().options.findsMembersDirectly && !attribute.isVirtual;
  if (isDirect) return valueInMap(attribute, key);
  if (!attribute.value->entity) entity().countLookup();
  return lookUp(attribute, key, storage);
}

void StateAdapter::endCollection(const Attribute& attribute) {
  sendTransactionMarker(attribute.id, AttrTransactionType::end);
  owed()->owesWholeIs(attribute, false);
}

}  // namespace Runtime
