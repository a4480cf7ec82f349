// Applying a peer's records. Each is read and checked whole before anything changes, and then goes
// through the entity's own mutator, so that reactors hear it as they would a local change. Any
// mutator may end with this adapter off its link.

#include <kiv/log/Demuxer.h>
#include <kiv/log/OmissionText.h>
#include <runtime/catalogue/Values.h>
#include <runtime/log/StateAdapter.h>

namespace Runtime {

using namespace Kiv::NboAttrLog;

void readValue(AnyValue& to, const ValueOps& ops, In& in, Demuxer* lenient) {
  ops.read(to, in);
  if (!ops.isEnum) return;
  U32 number = 0;
  std::memcpy(&number, to.get(), sizeof number);
  if (!lenient) {
    enumFromNumber(ops.type(), number);
  } else if (!enumHasName(ops.type(), number)) {
    lenient->unknownEnumsInc(1);
  }
}

void StateAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions,
                                             unsigned length, const Ptr<In>& in) {
  const Demuxer* demuxer = streamDemuxer();
  if (!demuxer || !kivNotifierEntity()) return;
  const Kiv::KeepAlive alive(*this);
  // Given a stream of its own, the record is only answered: no scope is opened, and nothing is
  // applied.
  if (in) return readRecord(id, *in, length, nullptr);

  InputScope record = recordScope();
  refuseIfPeerOnlyReads();
  // Most records set a scalar that is one piece.
  if (const Attribute* attribute = type().attribute(id); attribute && attribute->readAndSet) {
    record.arm(flags_, {id});
    return attribute->readAndSet(entity(), *demuxer->in());
  }
  readRecord(id, *demuxer->in(), length, &record);
}

void StateAdapter::throwPeerOnlyReads() const {
  Kiv::throwInternalException(peerOnlyReads(entity().fullName()));
}

void StateAdapter::readRecord(AttributeId id, In& in, unsigned length, const InputScope* record) {
  const Kiv::KeepAlive alive(entity());
  Input input{.in = in, .record = record, .end = in.position() + length};
  const bool isWrapped = id == RecordId::wrapped || id == -RecordId::wrapped;
  if (isWrapped && !type().owningAttributes().empty()) id = unwrap(id, input);

  const Attribute* attribute = recordAttribute(id);
  if (!attribute) {
    if (id == RecordId::syncMode) return readSyncMode(input);
    if (input.answerOnly() && (id == RecordId::marker || id == RecordId::answered)) return;
    if (id == RecordId::answered) return readAnswered(input);
    return doBaseKivNboAttrLogSaMsg(id, input.in);
  }
  if (id < 0) return readRemoval(*attribute, input);
  if (attribute->ownsEntities()) return readElement(*attribute, input);
  attribute->isKeyed() ? readEntry(*attribute, input) : readScalar(*attribute, input);
}

// A wrapped record offers several attribute ids; the first that owns entities here is taken.
AttributeId StateAdapter::unwrap(AttributeId id, Input& input) const {
  In& in = input.in;
  const size_t start = in.position();
  const size_t payloadOffset = start + in.nextU16();
  if (const size_t offset = in.nextU16()) input.childIdOffset = start + offset;
  if (input.childIdOffset > in.position() + in.unread() ||
      (input.childIdOffset && input.childIdOffset < payloadOffset)) {
    throw Kiv::AttrLogRecordException("the offset of the child's id does not fit the record");
  }
  while (in.position() < payloadOffset) {
    const AttributeId candidate = in.nextint();
    if (const Attribute* found = recordAttribute(candidate); found && found->ownsEntities()) {
      id = candidate;
      break;
    }
  }
  in.skipTo(payloadOffset);
  if (id > 0) in.nextU32();
  return id;
}

void StateAdapter::readScalar(const Attribute& attribute, const Input& input) {
  AnyValue value;
  if (!attribute.travelsInPieces()) readValue(value, *attribute.value, input.in, streamDemuxer());
  const Heard heard = hearAt(attribute, nullptr, {}, input);
  if (heard == Heard::overtaken) return;
  if (!refusesReferenceToNothing(attribute, nullptr, {}, input)) {
    if (input.answerOnly()) {
      if (!value) pieceOf(input);
      changed(attribute.id);
    } else {
      value ? applyValue(attribute, nullptr, value.get()) : readPiece(attribute, nullptr, input);
    }
  }
  answerAt(attribute, nullptr, {}, heard, input);
}

void StateAdapter::readEntry(const Attribute& attribute, const Input& input) {
  AnyValue key;
  AnyValue value;
  const size_t keyStart = input.in.position();
  if (!attribute.keyName) readValue(key, *attribute.key, input.in, nullptr);
  const std::string_view keyBytes = input.in.bytesFrom(keyStart);
  const bool keySuffices = input.answerOnly() && key && type().table().options.answersByKey;
  if (!attribute.travelsInPieces() && !keySuffices) {
    readValue(value, *attribute.value, input.in, streamDemuxer());
  }
  const Heard heard = hearAt(attribute, key.get(), keyBytes, input);
  if (heard == Heard::overtaken) return;
  if (refusesReferenceToNothing(attribute, key.get(), keyBytes, input)) {
    return answerAt(attribute, key.get(), keyBytes, heard, input);
  }
  if (Entity* referent = attribute.keyName ? attribute.value->entity(value.get()) : nullptr) {
    attribute.keyOfReferent(referent, nullptr, &key);
  }
  // Only a reference that names nothing leaves no key. Its mutator refuses it.
  if (input.answerOnly()) {
    if (attribute.travelsInPieces()) pieceOf(input);
    if (key) changed(attribute.id, key.get());
  } else {
    value ? applyValue(attribute, key.get(), value.get()) : readPiece(attribute, key.get(), input);
  }
  answerAt(attribute, key.get(), keyBytes, heard, input);
}

void StateAdapter::applyValue(const Attribute& attribute, const void* key, const void* value) {
  // A value that arrives again is not swept by the end marker. Unmarked before the mutator, whose
  // reactors may delete the entry or throw; a new entry is not marked.
  if (PtrInterface* entry = key ? attribute.find(&entity(), key) : nullptr) {
    entry->kivMarkedForDeletionIs(false);
  }
  if (outlastsRecord(attribute, key, value)) return noteArrival(attribute, key);
  const std::array<const void*, 2> arguments{key, value};
  const InputScope change = changeScope({attribute.id, key});
  attribute.set(&entity(), &arguments[key && !attribute.keyName ? 0 : 1], nullptr);
  // A reference that was the same already has reached no handler.
  if (attribute.carriesReferences() && handlingFlowInFor(attribute.id)) {
    referenceReceived(attribute, key, value);
  }
  noteArrival(attribute, key);
}

bool StateAdapter::isPartial(const Attribute& attribute, const void* key) const {
  const auto* begun = static_cast<const PartialText*>(streamDemuxer()->flowIn(entityId()));
  return begun && begun->attribute == &attribute &&
         (!key || attribute.key->equal(key, begun->key.get()));
}

std::unique_ptr<StateAdapter::PartialText> StateAdapter::takePartialText(const Attribute& attribute,
                                                                         const void* key) {
  if (!isPartial(attribute, key)) return nullptr;
  return std::unique_ptr<PartialText>(
      static_cast<PartialText*>(streamDemuxer()->flowInDel(entityId()).release()));
}

std::string_view StateAdapter::pieceOf(const Input& input) {
  In& in = input.in;
  if (in.position() > input.end) throw Kiv::AttrLogRecordException("the record ends early");
  return in.nextBytes(std::min(in.unread(), input.end - in.position()));
}

void StateAdapter::readPiece(const Attribute& attribute, const void* key, const Input& input) {
  std::string_view piece = pieceOf(input);
  // A record without a piece adds nothing to a string that has begun, and is otherwise an empty
  // one.
  if (piece.empty() && isPartial(attribute, key)) return;
  const U8 place = piece.empty() ? PieceFlag::first | PieceFlag::last : piece.front();
  piece.remove_prefix(piece.empty() ? 0 : 1);

  auto begun = takePartialText(attribute, key);
  if (place & PieceFlag::first) {
    begun = nullptr;
  } else if (!begun) {
    throw Kiv::AttrLogRecordException("the piece continues no string");
  }
  if (piece.size() + (begun ? begun->text.size() : 0) > nboAttrLogOut()->limits().maxTextSize) {
    throw Kiv::AttrLogRecordException("the string is longer than the limit");
  }
  if (place & PieceFlag::last) {
    const String8 text = begun ? std::string_view(begun->text += piece) : piece;
    return applyValue(attribute, key, &text);
  }
  if (!begun) {
    begun = std::make_unique<PartialText>();
    begun->attribute = &attribute;
    if (key) attribute.key->copy(begun->key, key);
  }
  begun->text += piece;
  streamDemuxer()->flowInIs(entityId(), std::move(begun));
}

void StateAdapter::readRemoval(const Attribute& attribute, const Input& input) {
  AnyValue key;
  const size_t keyStart = input.in.position();
  if (attribute.isKeyed()) readValue(key, *attribute.key, input.in, nullptr);
  const std::string_view keyBytes = input.in.bytesFrom(keyStart);
  const Heard heard = hearAt(attribute, key.get(), keyBytes, input);
  if (heard == Heard::overtaken) return;
  // A string of that key that is still arriving stays. The pieces that follow were sent after the
  // removal, so the entry that the last one makes holds what the peer sent last.
  if (!input.answerOnly()) {
    applyRemoval(attribute, key.get());
    return answerAt(attribute, key.get(), keyBytes, heard, input);
  }
  key ? changed(attribute.id, key.get()) : changed(attribute.id);
}

// An entry, or its removal, whose omission the mount may keep. The link tells of the rest.
void StateAdapter::noteArrival(const Attribute& attribute, const void* key) {
  if (key && keepsOmissions()) valueArrived(attribute.id, key, attribute.key->print(key));
}

void StateAdapter::applyRemoval(const Attribute& attribute, const void* key) {
  const InputScope change = changeScope({attribute.id, key});
  attribute.erase(&entity(), &key, nullptr);
  noteArrival(attribute, key);
}

// For a removal that is one step of several: a reactor that throws must not stop the others.
void StateAdapter::removeAndGoOn(const Attribute& attribute, const void* key) {
  Demuxer* demuxer = streamDemuxer();
  if (!isOnLog()) return;
  try {
    applyRemoval(attribute, key);
  } catch (...) {
    if (!streamDemuxer()) throw;
    demuxer->reportCurrentException(Error::refusedRecord, this, attribute.id);
  }
}

// Whether an element record with this id is of another entity than the one that is in its place.
bool StateAdapter::isOutdatedBy(const Entity& present, EntityId id) const {
  if (streamDemuxer()->checkEphemeralEntityDeletion(present, id)) return true;
  // From now on the peer sends only what differs from a new entity.
  return mount() && mount()->isComplete() && !adapterOf(present) &&
         !EntityDescriptor::of(present).isAsConstructed(present);
}

void StateAdapter::reportUnsentChanges(const Entity& replaced) {
  const bool owes = anyAtOrBelow(replaced, [&](const Entity& each) {
    const StateAdapter* adapter = adapterOf(each);
    return adapter && adapter->owesBeyondAnswers();
  });
  if (!owes) return;
  streamDemuxer()->report(Error::refusedWrite, Kiv::valueToStrep(replaced.briefName()) +
                                                   " was replaced before its changes were sent");
}

void StateAdapter::readElement(const Attribute& attribute, const Input& input) {
  Demuxer& demuxer = *streamDemuxer();
  Arguments arguments;
  for (const Parameter& parameter : attribute.parameters) {
    arguments.add([&](AnyValue& value) { readValue(value, *parameter.value, input.in, &demuxer); });
  }
  if (input.childIdOffset) input.in.skipTo(input.childIdOffset);
  const void* key = attribute.isKeyed() ? arguments.get()[attribute.keyPosition] : nullptr;
  const std::string keyBytes = elementKeyBytes(attribute, key, input);
  const Heard heard = hearAt(attribute, key, keyBytes, input);
  if (heard == Heard::overtaken) return passOver(input);
  if (refusesReferenceToNothing(attribute, key, keyBytes, input)) {
    return answerAt(attribute, key, keyBytes, heard, input);
  }
  if (input.answerOnly()) {
    key ? changed(attribute.id, key) : changed(attribute.id);
    return;
  }
  applyElementRecord(attribute, key, arguments, input);
  answerAt(attribute, key, keyBytes, heard, input);
}

void StateAdapter::applyElementRecord(const Attribute& attribute, const void* key,
                                      const Arguments& arguments, const Input& input) {
  Demuxer& demuxer = *streamDemuxer();
  const EntityId id = input.in.nextEntityId();
  AnyValue storage;
  if (key) lookUp(attribute, key, storage);
  if (!isOnLog()) return;
  // The accessor's answer serves, unless an override has given it.
  const Ptr<Entity> present = key && !attribute.isVirtual ? attribute.value->entity(storage.get())
                                                          : attribute.owned(entity(), key);
  demuxer.checkClaim(id, present.get());
  const bool isOutdated = present && isOutdatedBy(*present, id);
  if (isOutdated) reportUnsentChanges(*present);
  // A single child with other arguments is replaced by its mutator, which reactors hear only once.
  if (!isOutdated || !key) {
    try {
      applyElement(attribute, key, arguments, id, present.get());
      if (!present || !isOnLog() || attribute.owned(entity(), key) != present.get()) return;
      // The mutator has kept what was there, and so told no handler to look it up.
      if (key) return lookUpInPassing(attribute, key);
      entity().countLookup();
      if (!isOutdated) return entity().countLookup();
    } catch (const Kiv::NameInUseException&) {
      // A fixed parameter differs, so this is another entity.
    }
  }
  removeAndGoOn(attribute, key);
  if (isOnLog()) applyElement(attribute, key, arguments, id, attribute.owned(entity(), key));
}

void StateAdapter::applyElement(const Attribute& attribute, const void* key,
                                const Arguments& arguments, EntityId id, Entity* present) {
  // A member that arrives again is kept. The begin marker marked its adapter, which attach()
  // unmarks, as this link's alone. The member's own mark for deletion, which only a host sets on an
  // entity, is cleared as the model's input step says.
  if (present && key) present->kivMarkedForDeletionIs(false);
  const Ptr<StateAdapter> kept = present ? &attach(*present, id) : nullptr;
  // A member that is there is only updated; a single child that is there may yet be replaced.
  const InputScope change =
      kept && key ? kept->changeScope({Echo::parameters}) : changeScope({attribute.id, key, id});
  attribute.set(&entity(), arguments.get(), nullptr);
  // The echo is still armed after a mutator whose notification has not reached the handler.
  if (!kept && handlingFlowInFor(attribute.id) && isOnLog()) {
    if (Entity* child = attribute.owned(entity(), key)) attach(*child, id);
  }
  noteArrival(attribute, key);
}

StateAdapter& StateAdapter::attach(Entity& child, EntityId id) {
  Ptr<StateAdapter> adapter = adapterOf(child);
  if (!adapter) {
    adapter =
        Kiv::staticCast<StateAdapter>(create(inheritedFlags(), child, nboAttrLogOut(), channel()));
  }
  adapter->doEntityIdIs(id);
  adapter->becomesKnownToPeer();
  adapter->noteArguments();
  adapter->flagIs(AdapterFlag::marked, false);
  return *adapter;
}

void StateAdapter::adoptCreation(const Entity& sent) {
  const Kiv::KeepAlive alive(*this);
  const Ptr<Entity> own = &entity();
  const auto isMutable = [&](const Parameter& parameter) {
    const Attribute* attribute = type().attribute(parameter.id);
    return attribute && attribute->isMutable();
  };
  for (const Parameter& parameter : type().table().parameters) {
    const void* theirs = type().argument(sent, parameter);
    const void* ours = type().argument(*own, parameter);
    if (isMutable(parameter) || parameter.value->equal(theirs, ours)) continue;
    Kiv::throwRangeException(String8("the root's ") + parameter.name + " is " +
                             parameter.value->print(theirs) + ", the replica's " +
                             parameter.value->print(ours));
  }
  for (const Parameter& parameter : type().table().parameters) {
    if (!isMutable(parameter) || !isOnLog()) continue;
    applyValue(*type().attribute(parameter.id), nullptr, type().argument(sent, parameter));
  }
}

}  // namespace Runtime
