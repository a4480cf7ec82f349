// Each kind of record. The callers have decided that it is written now.

#include <kiv/log/Demuxer.h>
#include <runtime/log/StateAdapter.h>

#include <algorithm>

namespace Runtime {

using namespace Kiv::NboAttrLog;

namespace {

// What a piece's record needs besides its characters and the bytes of its key.
constexpr size_t pieceOverhead = 33;

// A header is of fixed length only if each item of its payload is.
MsgHeader headerFor(EntityId entity, AttributeId id, const ValueOps* first,
                    const ValueOps* second) {
  // An item that is absent counts as fixed and adds nothing, while a fixedSize of 0 means that the
  // size varies. A key of 4 bytes with a value of 8 gives a fixedLength of 12; the same key with a
  // value whose fixedSize is 0 gets the header that states no fixed length.
  const bool isFixed = (!first || first->fixedSize) && (!second || second->fixedSize);
  if (!isFixed) return {entity, id};
  const U32 length = U32{first ? first->fixedSize : U8{}} + (second ? second->fixedSize : 0);
  return {.entityId = entity, .attributeId = id, .variableLength = 0, .fixedLength = length};
}

}  // namespace

StateAdapter::Outcome StateAdapter::write(const Attribute& attribute, const void* key,
                                          const void* value) {
  // A mount that waits for this record completes only after it, as `delay` goes.
  const std::shared_ptr<CompletionDelay> delay =
      attribute.carriesReferences() ? takeMountDelay(attribute, key) : nullptr;
  // This runs before the record is opened because it may write records itself: sendAhead()
  // announces a held referent through its holder's write(). The peer thus reads the element that
  // introduces an id before the reference that uses it. When the referent still has no adapter,
  // nothing is written.
  if (attribute.carriesReferences() && !noteReference(attribute, key, value)) {
    return Outcome::waiting;
  }
  if (!streamDemuxer()->answers().isEmpty() && isAnswerable(attribute)) [[unlikely]] {
    return writeAnswerable(attribute, key, value);
  }
  return writeRecord(attribute, key, value);
}

// A key without a value stands for a removal. Without a key, the value passed in is ignored and
// writeSingle() reads the present one from storage.
StateAdapter::Outcome StateAdapter::writeRecord(const Attribute& attribute, const void* key,
                                                const void* value) {
  try {
    return key ? writeEntry(attribute, key, value) : writeSingle(attribute);
  } catch (const Kiv::AttrLogRecordException&) {
    // Only its length makes a record fail, so to try again at once would be of no use.
    streamDemuxer()->reportOmission(*this, attribute.id, key ? attribute.key->print(key) : "");
    // A key too long to delete has never reached the peer.
    return key && !value ? Outcome::sent : Outcome::refused;
  }
}

StateAdapter::Outcome StateAdapter::writeSingle(const Attribute& attribute) {
  const Entity& owner = entity();
  owner.countLookup();
  const void* value = attribute.storage(&owner);
  if (attribute.travelsInPieces()) {
    return writeText(attribute, nullptr, *static_cast<const String8*>(value));
  }
  // The child may be gone by now. Its pointer is then null, and writeEntry() turns that into a
  // removal without a key.
  if (attribute.kind == Kind::child) {
    return writeEntry(attribute, nullptr, attribute.value->entity(value));
  }
  const Ptr<Out>& out = nboAttrLogOut();
  RecordWriter record(*out, headerFor(entityId(), attribute.id, attribute.value, nullptr));
  attribute.value->write(out, value);
  record.end();
  return Outcome::sent;
}

StateAdapter::Outcome StateAdapter::writeEntry(const Attribute& attribute, const void* key,
                                               const void* value) {
  if (!value) {
    writeRemoval(attribute, key);
  } else if (attribute.ownsEntities()) {
    writeElement(attribute, *static_cast<Entity*>(const_cast<void*>(value)), inheritedFlags(),
                 channel());
  } else if (attribute.travelsInPieces()) {
    return writeText(attribute, key, *static_cast<const String8*>(value));
  } else {
    const Ptr<Out>& out = nboAttrLogOut();
    RecordWriter record(*out, headerFor(entityId(), attribute.id, attribute.key, attribute.value));
    // With keyName set, the key does not travel. The peer's readEntry() takes it from the referent
    // through keyOfReferent().
    if (!attribute.keyName) attribute.key->write(out, key);
    attribute.value->write(out, value);
    record.end();
  }
  return Outcome::sent;
}

// The negated id is what marks a removal: attribute 7 goes out as -7, and readRecord() hands any
// attribute id below zero to readRemoval().
void StateAdapter::writeRemoval(const Attribute& attribute, const void* key) {
  const Ptr<Out>& out = nboAttrLogOut();
  const bool mayBeFixed = !key || attribute.value->fixedSize;
  RecordWriter record(*out, mayBeFixed
                                ? headerFor(entityId(), -attribute.id, attribute.key, nullptr)
                                : MsgHeader{entityId(), -attribute.id});
  if (key) attribute.key->write(out, key);
  record.end();
}

StateAdapter::Outcome StateAdapter::writeText(const Attribute& attribute, const void* key,
                                              const String8& text) {
  // The whole string is measured before its first piece goes out, so one that is too long fails
  // without leaving the peer a part of it. writePieces() does not test this limit.
  const size_t limit = nboAttrLogOut()->limits().maxTextSize;
  if (text.size() > limit) {
    throw Kiv::AttrLogRecordException(
        Kiv::format("the string is longer than the limit of %zu bytes", limit));
  }
  return writePieces(attribute, key, text.begin());
}

// Outside a pass it writes one piece, so that a change never costs more than one message.
StateAdapter::Outcome StateAdapter::writePieces(const Attribute& attribute, const void* key,
                                                String8::IteratorConst position) {
  const Ptr<Out>& out = nboAttrLogOut();
  // The body runs once even for an empty string, so that a string that has been cleared reaches
  // the peer too.
  do {
    RecordWriter record(*out, {entityId(), attribute.id});
    const size_t keyStart = out->bytes().size();
    if (key) attribute.key->write(out, key);
    // The first four bytes of the key are not counted, and max() keeps the unsigned subtraction
    // from wrapping. A key of 20 bytes counts as 16; no key, or one of 2 bytes, counts as 0.
    const size_t keySize = std::max(out->bytes().size() - keyStart, sizeof(U32)) - sizeof(U32);
    // This also protects the subtraction below from wrapping. The largest key that passes leaves a
    // room of exactly 1.
    if (keySize + pieceOverhead >= Out::maxMessageSize()) {
      throw Kiv::AttrLogRecordException("the key leaves no room for a piece of its value");
    }
    writePiece(*out, position, Out::maxMessageSize() - pieceOverhead - keySize);
    record.end();
    if (position.rest().empty()) return Outcome::sent;
  } while (flags_.any(AdapterFlag::inFlowOutPass) && continueFlowOut());

  // The rest is owed from the position reached, and the outcome tells the caller that the value
  // has not gone out whole.
  owe().remainderIs(attribute, key, std::move(position));
  return Outcome::held;
}

Ptr<Kiv::StreamAdapter> StateAdapter::writeElement(const Attribute& attribute, Entity& child,
                                                   Kiv_BitSet flags, Channel* channel) {
  Ptr<StateAdapter> adapter = adapterOf(child);
  if (adapter) {
    adapter->notificationFlagsIs(flags);
    // The peer has this element already, so only the flags are brought up to date and no record is
    // written.
    if (adapter->flags().any(AdapterFlag::elementKnown)) return adapter;
  }
  const Ptr<Out>& out = nboAttrLogOut();
  // An adapter that exists keeps its id, since references may have been sent with it.
  const EntityId id = adapter ? adapter->entityId() : streamDemuxer()->newEntityId();
  RecordWriter record(
      *out,
      {.entityId = entityId(), .attributeId = attribute.id, .elementMark = MsgHeader::element});
  // The arguments go first and the id last, as readElement() and applyElementRecord() take them.
  writeArguments(child, attribute.parameters);
  out << id;
  record.end();

  const EntityDescriptor& its = EntityDescriptor::of(child);
  if (!adapter) {
    adapter = Kiv::staticCast<StateAdapter>(create(flags, child, out, channel));
    adapter->doEntityIdIs(id);
    adapter->transactOnAll();
    // transactOnAll() may have taken the new adapter off its link, and the steps below need one.
    if (!adapter->streamDemuxer()) return adapter;
  }
  const bool isNew = adapter->becomesKnownToPeer();
  adapter->noteArguments();
  // Until this entity has gone out whole, the peer may take the record for one of its old members.
  if (syncMode() == SyncMode::syncing || (owed() && owed()->isWholeState())) {
    adapter->sendFirstState(FirstState::whole);
  } else if (isNew && !its.isAsConstructed(child)) {
    // The peer builds the child from its arguments, so a child that is still as constructed needs
    // no further record.
    adapter->sendFirstState(FirstState::differences);
  }
  return adapter;
}

// The keys are taken now: an entry that the peer adds from here on must not be sent back to it.
void StateAdapter::oweDifferences() {
  // The debt must exist before the call, as owed() is dereferenced here.
  Debt& debt = *owed();
  for (const Attribute* attribute : type().mutableAttributes()) {
    if (attribute->isKeyed()) {
      attribute->forEachEntry(entity(), [&](const PtrInterface& entry) {
        debt.dirtyIs(*attribute, attribute->collection->entries.key(entry), true);
      });
    } else if (!attribute->isParameter) {
      // Parameters are skipped because the element's own record carries them. An attribute without
      // an isInitial test counts as changed and is owed.
      const bool isInitial =
          attribute->isInitial && attribute->isInitial(attribute->storage(&entity()));
      debt.owesWholeIs(*attribute, !isInitial);
    }
  }
}

void StateAdapter::oweWhole(const Attribute& attribute) {
  Debt& debt = owe();
  debt.owesWholeIs(attribute, true);
  // A walk that has ended takes no new entry in.
  if (Debt::Progress* progress = debt.findProgress(attribute)) progress->endMarkerOwedIs(false);
}

void StateAdapter::oweEverything() {
  for (const Attribute* attribute : type().mutableAttributes()) oweWhole(*attribute);
}

// The values go out bare, with neither count nor ids. The order of the parameter table is
// therefore part of the format, and the reader has to walk the same table. The caller must have a
// record open.
void StateAdapter::writeArguments(const Entity& entity, std::span<const Parameter> parameters) {
  const EntityDescriptor& its = EntityDescriptor::of(entity);
  for (const Parameter& parameter : parameters) {
    parameter.value->write(nboAttrLogOut(), its.argument(entity, parameter));
  }
}

void StateAdapter::doSerializeOrphan() {
  if (!streamDemuxer() || !kivNotifierEntity()) throwNotConnected();
  const Ptr<Out>& out = nboAttrLogOut();
  RecordWriter record(*out, {connectionId, RecordId::creation});
  out->currentPayloadSectionIs(PayloadSection::types);
  // The most derived type goes first and Entity itself is left out: for C, derived from B, derived
  // from Entity, the names sent are C and B.
  for (const KivType* level = &type(); level != Entity::_fwkType(); level = level->base()) {
    out << Kiv::TypeId{level->fullName()};
  }
  out->currentPayloadSectionIs(PayloadSection::arguments);
  writeArguments(entity(), type().table().parameters);
  out->currentPayloadSectionIs(PayloadSection::entityId);
  out << entityId();
  record.end();

  noteArguments();
  // The mode follows the creation record, which has to be ended first.
  if (syncMode() == SyncMode::syncing) sendSyncMode();
  doThis();
}

}  // namespace Runtime
