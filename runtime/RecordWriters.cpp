// Each kind of record. The callers have decided that it is written now.

#include <runtime/StateAdapter.h>

#include <algorithm>

namespace Runtime {

using namespace Kiv::NboAttrLog;

namespace {

// What a piece's record needs besides its characters and the bytes of its key.
constexpr size_t pieceOverhead = 33;

// A header is of fixed length only if each item of its payload is.
MsgHeader headerFor(EntityId entity, AttributeId id, const ValueOps* first,
                    const ValueOps* second) {
  const bool isFixed = (!first || first->fixedSize) && (!second || second->fixedSize);
  if (!isFixed) return {entity, id};
  const U32 length = U32{first ? first->fixedSize : U8{}} + (second ? second->fixedSize : 0);
  return {.entityId = entity, .attributeId = id, .variableLength = 0, .fixedLength = length};
}

// True if the entity is as its constructor's arguments alone would make it. Collections are looked
// at too, because `newFoo` fills them without counting.
bool isAsConstructed(const Entity& entity, const EntityDescriptor& type) {
  return entity.changeCounter() == 0 &&
         std::ranges::none_of(type.mutableAttributes(), [&](const Attribute* attribute) {
           return attribute->isKeyed() &&
                  attribute->collection->entries.size(attribute->storage(&entity)) > 0;
         });
}

}  // namespace

StateAdapter::Outcome StateAdapter::write(const Attribute& attribute, const void* key,
                                          const void* value) {
  try {
    return key ? writeEntry(attribute, key, value) : writeSingle(attribute);
  } catch (const Kiv::EntityIdUnavailableException&) {
    return Outcome::waiting;
  } catch (const Kiv::AttrLogRecordException&) {
    // Only its length makes a record fail, so to try again at once would be of no use.
    streamDemuxer()->reportOmission(*this, attribute.id);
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
                 mount());
  } else if (attribute.travelsInPieces()) {
    return writeText(attribute, key, *static_cast<const String8*>(value));
  } else if (attribute.value->entity && !adapterOf(*attribute.value->entity(value))) {
    return Outcome::waiting;  // Many may wait, and often: spare them the exception.
  } else {
    const Ptr<Out>& out = nboAttrLogOut();
    RecordWriter record(*out, headerFor(entityId(), attribute.id, attribute.key, attribute.value));
    if (!attribute.keyName) attribute.key->write(out, key);
    attribute.value->write(out, value);
    record.end();
  }
  return Outcome::sent;
}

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
  do {
    RecordWriter record(*out, {entityId(), attribute.id});
    const size_t keyStart = out->bytes().size();
    if (key) attribute.key->write(out, key);
    const size_t keySize = std::max(out->bytes().size() - keyStart, sizeof(U32)) - sizeof(U32);
    if (keySize + pieceOverhead >= Out::maxMessageSize()) {
      throw Kiv::AttrLogRecordException("the key leaves no room for a piece of its value");
    }
    writePiece(*out, position, Out::maxMessageSize() - pieceOverhead - keySize);
    record.end();
    if (position.rest().empty()) return Outcome::sent;
  } while (flags_.any(AdapterFlag::inFlowOutPass) && continueFlowOut());

  owe().remainderIs(attribute, key, std::move(position));
  return Outcome::held;
}

Ptr<Kiv::StreamAdapter> StateAdapter::writeElement(const Attribute& attribute, Entity& child,
                                                   Kiv_BitSet flags, Mount* mount) {
  Ptr<StreamAdapter> adapter = adapterOf(child);
  if (adapter) {
    adapter->notificationFlagsIs(flags);
    if (adapter->flags().any(AdapterFlag::elementKnown)) return adapter;
  }
  const Ptr<Out>& out = nboAttrLogOut();
  const EntityId id = adapter ? adapter->entityId() : streamDemuxer()->newEntityId();
  RecordWriter record(
      *out,
      {.entityId = entityId(), .attributeId = attribute.id, .elementMark = MsgHeader::element});
  writeArguments(child, attribute.parameters);
  out << id;
  record.end();

  bool needsState = syncMode() == SyncMode::syncing || flags_.any(AdapterFlag::inFlowOutPass);
  if (!adapter) {
    const EntityDescriptor& type = EntityDescriptor::of(child);
    adapter = type.newStreamAdapter(flags, child, out, mount);
    adapter->doEntityIdIs(id);
    // While anything is owed, the peer may take the record for an entity that it has from before.
    needsState = needsState || owed() || !isAsConstructed(child, type);
  }
  if (needsState) adapter->doThis(this);
  return adapter;
}

void StateAdapter::writeArguments(const Entity& entity, std::span<const Parameter> parameters) {
  const EntityDescriptor& type = EntityDescriptor::of(entity);
  for (const Parameter& parameter : parameters) {
    parameter.value->write(nboAttrLogOut(), type.argument(entity, parameter));
  }
}

void StateAdapter::doSerializeOrphan() {
  if (!streamDemuxer() || !kivNotifierEntity()) throwNotConnected();
  const Ptr<Out>& out = nboAttrLogOut();
  RecordWriter record(*out, {connectionId, RecordId::creation});
  out->currentPayloadSectionIs(PayloadSection::types);
  for (const KivType* type = &type_; type != Entity::_fwkType(); type = type->base()) {
    out << Kiv::TypeId{type->fullName()};
  }
  out->currentPayloadSectionIs(PayloadSection::arguments);
  writeArguments(entity(), type_.table().parameters);
  out->currentPayloadSectionIs(PayloadSection::entityId);
  out << entityId();
  record.end();

  if (syncMode() == SyncMode::syncing) sendSyncMode();
  doThis();
}

}  // namespace Runtime
