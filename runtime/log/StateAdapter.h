// The replication engine: it writes an entity's state and changes as records, and applies a peer's,
// for every model type, driven by its table. The generated KivNboAttrLogSa classes add only names.
// An adapter is held by its link, and holds its entity unless it is weak.
//
//   StateAdapter.cpp   the adapter's life, and the decision to write, hold or drop a change
//   RecordWriters.cpp  each kind of record
//   FlowOutPass.cpp    sending what was held
//   References.cpp     references that wait for their referent, or follow it
//   RecordInput.cpp    applying a peer's records
//   Answering.cpp      the places where the publishing side answers the mounting side's writes
//   Transactions.cpp   markers, mark and sweep, and the sync mode
//
// A `key` is null for a scalar or a single child. A `value` is what MapOps::value gives for the
// entry, or null if the key is absent.
#pragma once

#include <kiv/core/ScopedValue.h>
#include <kiv/log/ReferenceTable.h>
#include <kiv/log/StreamAdapter.h>
#include <runtime/catalogue/Codec.h>
#include <runtime/catalogue/Descriptor.h>
#include <runtime/log/Debt.h>

#include <memory>
#include <string>

namespace Runtime {

using Kiv::AdapterFlag;
using Kiv::EntityId;
using Kiv::Kiv_BitSet;
using Kiv::NboAttrLog::Channel;
using Kiv::NboAttrLog::Echo;
using Kiv::NboAttrLog::InputScope;
using Kiv::NboAttrLog::Mount;

/// Reads one value. An enumeration number without a name is counted in `lenient` and kept, or if
/// that is null refused.
void readValue(AnyValue& to, const ValueOps& ops, In& in, Kiv::NboAttrLog::Demuxer* lenient);

class StateAdapter : public Kiv::StreamAdapter {
 public:
  ~StateAdapter() override;

  void doNotification(AttributeId id, const void* key) final;
  void kivInstantiateSerialize() final;
  void freeResyncState(const Ptr<Kiv::NboAttrLog::FlowOut>& flowOut) final;

  /// Gives a member or child an adapter on this link, and writes its element record.
  Ptr<StreamAdapter> childAdapterIs(AttributeId id, Kiv_BitSet flags, Entity* child,
                                    PtrInterface* channel);
  /// Takes a member or child off this link; returns the adapter it had, or null.
  Ptr<StreamAdapter> childAdapterDel(const Entity* child);

  void doSerializeOrphan() final;
  void moveTo(const Ptr<Out>& out) final;
  void syncModeIs(SyncMode mode) final;
  AttributeId handleAttrFlowOut(AttributeId resumeId) final;
  void handleAttrDeserialization(AttributeId id, DeserializationOptions options, unsigned length,
                                 const Ptr<In>& in) final;
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned count) final;
  void adoptCreation(const Entity& sent) final;
  Kiv::NboAttrLog::MissingArgument missingArgument() const final {
    return missingArgumentOf(entity());
  }
  void referentArrived(AttributeId id, const GenericIf* key) final;
  void onParent(Entity* former) final;

 protected:
  explicit StateAdapter(Kiv_BitSet flags) : StreamAdapter(flags) {}

  // The handlers. Each returns true if nothing of the change is left to send.
  bool changed(AttributeId id) { return offer(*type().attribute(id), nullptr, nullptr); }
  bool changed(AttributeId id, const void* key);
  /// The same for a scalar, with short cuts for a number that nothing stands in the way of, and for
  /// the echo of a record.
  template <class Owner, class T>
  [[gnu::always_inline]] bool changed(AttributeId id, T (Owner::*get)() const) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      // Most changes meet none of these, which one test of the flags tells.
      constexpr Kiv_BitSet obstacles =
          AdapterFlag::quiet | AdapterFlag::applyingInput | AdapterFlag::hold;
      if (!flags_.any(obstacles) && !owed() && route(false) == Route::write) [[likely]] {
        constexpr U8 size = fixedSizeOf<T>;
        Kiv::NboAttrLog::RecordWriter record(*nboAttrLogOut(), {entityId(), id, size == 0, size});
        Runtime::write(nboAttrLogOut(), (static_cast<const Owner&>(entity()).*get)());
        record.end();
        return true;
      }
    }
    if (!Kiv::EntityPtr<T> && usesUpScalarEcho(id)) return true;
    return changed(id);
  }
  bool serializeEntry(AttributeId id, const void* key, const void* value) {
    return offer(*type().attribute(id), key, value);
  }
  bool serializeMember(AttributeId id, const void* key, const Entity* member) {
    return serializeEntry(id, key, member);
  }
  bool serializeCollection(AttributeId id);

 private:
  enum class Outcome {
    sent,
    held,     ///< For lack of room, wholly or in part.
    waiting,  ///< For an entity that is not on the link yet.
    refused,  ///< It cannot be written, and that has been reported.
  };
  /// What a peer's record is at a place that may be answered.
  enum class Heard {
    plain,      ///< Nothing answers there, or the record is the answer to this side's last write.
    answered,   ///< A write of the peer's, which this side answers.
    overtaken,  ///< An answer to a write of this side's that a later one has overtaken.
  };

  /// A string that has begun to arrive.
  struct PartialText : Kiv::NboAttrLog::FlowIn {
    const Attribute* attribute;
    AnyValue key;
    std::string text;
  };

  /// A record being read.
  struct Input {
    In& in;
    /// The scope of the record being applied. Without one, it is read, and answered with our own
    /// state in place of being applied.
    const InputScope* record;
    size_t end;  ///< The position at which the payload ends.
    /// Where the child's id stands in a wrapped record; 0 for right after the parameters.
    size_t childIdOffset = 0;

    bool answerOnly() const { return !record; }
  };

  const EntityDescriptor& type() const { return static_cast<EntityDescriptor&>(*entityType()); }
  Entity& entity() const { return *kivNotifierEntity(); }
  /// Any reactor or override can end that.
  bool isOnLog() const { return streamDemuxer() && kivNotifierEntity(); }
  Debt* owed() const { return static_cast<Debt*>(rawFlowOut()); }
  Debt& owe() { return static_cast<Debt&>(createFlowOut()); }
  StateAdapter* adapterOf(const Entity& child) const {
    const Out* out = nboAttrLogOut().get();
    return out ? static_cast<StateAdapter*>(find(child, out)) : nullptr;
  }
  /// What becomes of a local change that is neither an echo nor heard while the sync mode changes.
  enum class Route {
    drop,    ///< Nothing can be sent: the adapter is off its link, marked or muted.
    refuse,  ///< The replica is read-only: the change is reported, and not sent.
    hold,    ///< It waits for a pass: for room, behind what is owed, or as changes are held back.
    write,   ///< It is written at once.
  };
  /// Whether a change may be written now, rather than held for a pass: route()'s last step.
  bool prepareImmediateTransmission() const {
    if (flags_.any(AdapterFlag::inFlowOutPass)) return true;
    return nboAttrLogOut()->takesChanges() && isAwake() && !flags_.any(AdapterFlag::hold);
  }
  /// The one decision to write a change now, which offer(), the typed fast path and a collection's
  /// writer take. The first piece of a string needs more room, and waits behind whatever is owed;
  /// it is not held. A pass, and what writes ahead of one, have decided already: they write what is
  /// owed, for as long as there is room.
  [[gnu::always_inline]] Route route(bool inPieces) const {
    if (!maySend()) return Route::drop;
    if (refusesLocalWrites()) return Route::refuse;
    if (!inPieces) return prepareImmediateTransmission() ? Route::write : Route::hold;
    const Out& out = *nboAttrLogOut();
    const bool hasRoom = out.takesChanges() && out.freeSpace() >= Out::roomForFirstPiece;
    return !owed() && isAwake() && hasRoom ? Route::write : Route::hold;
  }
  /// True if this is the echo of the scalar record being applied, which the change then uses up.
  [[gnu::always_inline]] bool usesUpScalarEcho(AttributeId id) {
    if (flags_.any(AdapterFlag::quiet) || !handlingFlowInFor(id)) return false;
    endApplyingInput();
    return true;
  }
  /// The mutable attribute that a record with this id concerns, be it a removal or not.
  const Attribute* recordAttribute(AttributeId id) const;

  // StateAdapter.cpp
  bool offer(const Attribute& attribute, const void* key, const void* value);
  bool usesUpEcho(const Attribute& attribute, const void* key, const void* value);
  void settle(const Attribute& attribute, const void* key, Outcome outcome);
  void hold(const Attribute& attribute, const void* key);
  /// An entity is looked up through the accessor, which counts that, and which a subclass may have
  /// overridden to do anything. `held` then keeps the result.
  const void* lookUp(const Attribute& attribute, const void* key, AnyValue& storage) const;
  /// What the map holds under the key, found in the map itself, which counts no lookup.
  const void* valueInMap(const Attribute& attribute, const void* key) const;
  void lookUpInPassing(const Attribute& attribute, const void* key);
  StateAdapter* holderOf(const Entity& child, const Entity* parent) const;
  void leaveLog(const Entity* parent, const Ptr<Out>& out);
  bool detach(const Ptr<Out>& out);

  // RecordWriters.cpp
  Outcome write(const Attribute& attribute, const void* key, const void* value);
  Outcome writeRecord(const Attribute& attribute, const void* key, const void* value);
  Outcome writeSingle(const Attribute& attribute);
  Outcome writeEntry(const Attribute& attribute, const void* key, const void* value);
  void writeRemoval(const Attribute& attribute, const void* key);
  Outcome writeText(const Attribute& attribute, const void* key, const String8& text);
  Outcome writePieces(const Attribute& attribute, const void* key, String8::IteratorConst position);
  Ptr<StreamAdapter> writeElement(const Attribute& attribute, Entity& child, Kiv_BitSet flags,
                                  Kiv::NboAttrLog::Channel* channel);
  void writeArguments(const Entity& entity, std::span<const Parameter> parameters);
  void oweDifferences() final;
  void oweEverything() final;

  // References.cpp
  Kiv::NboAttrLog::MissingArgument missingArgumentOf(const Entity& subject) const;
  Kiv::NboAttrLog::ReferenceTable::Place placeOf(const Attribute& attribute, const void* key) const;
  /// What the reference at the place holds up of its referent's mount, which is to complete only
  /// once its record is written; null if nothing.
  std::shared_ptr<Kiv::NboAttrLog::CompletionDelay> takeMountDelay(const Attribute& attribute,
                                                                   const void* key) const;
  /// Notes what the record of this value would refer to. False if that is not on the link.
  bool noteReference(const Attribute& attribute, const void* key, const void* value);
  /// `member` is the entity whose fixed argument `referent` is, if the member has yet to go out.
  bool noteReferent(const Attribute& attribute, const void* key, const Entity* referent,
                    const Entity* member = nullptr);
  bool sendAhead(const Entity& referent);
  void noteArguments();
  bool outlastsRecord(const Attribute& attribute, const void* key, const void* value) const;
  void referenceReceived(const Attribute& attribute, const void* key, const void* value);

  // Answering.cpp
  static bool isAnswerable(const Attribute& attribute);
  /// Refuses a writing peer's record whose reference names nothing here, and begins to answer the
  /// place; or, on the writer's side, drops an answer that names nothing. Returns true if it did.
  bool refusesReferenceToNothing(const Attribute& attribute, const void* key,
                                 std::string_view keyBytes, const Input& input);
  /// True if this side answers the peer's writes at the place.
  bool answersAt(const Attribute& attribute, const void* key) const;
  /// The key of an element record as the log carries it, where it may name an answered place.
  std::string elementKeyBytes(const Attribute& attribute, const void* key,
                              const Input& input) const;
  /// Drops what follows an element record that hearAt() passed over.
  void passOver(const Input& input);
  /// The key as the log carries it, empty for none.
  std::string keyBytes(const Attribute& attribute, const void* key) const;
  /// write() at a place that may be answered, on a link where some are.
  Outcome writeAnswerable(const Attribute& attribute, const void* key, const void* value);
  /// True if what this side owes the peer at the place is only an answer to the peer's write.
  bool owesOnlyAnswerAt(const Attribute& attribute, const void* key) const;
  /// True if this side is a relay whose feed is yet to answer its last write at the place.
  bool awaitsAnswerUpstream(const Attribute& attribute, const void* key) const;
  /// A change of this side's at the place, which is owed from now on, is more than an answer.
  void hostChangedAt(const Attribute& attribute, const void* key);
  /// Counts the peer's record, whose key is `bytes` as it arrived, and says what it is.
  Heard hearAt(const Attribute& attribute, const void* key, std::string_view bytes,
               const Input& input);
  /// Once the record has been applied or refused: answers it, or begins to answer there.
  void answerAt(const Attribute& attribute, const void* key, std::string_view bytes, Heard heard,
                const Input& input);
  void readAnswered(const Input& input);
  bool owesBeyondAnswers() const;

  // FlowOutPass.cpp. Each returns false if it stopped for lack of room.
  bool sendSingle(const Attribute& attribute);
  bool finishRemainder();
  bool sendCollection(const Attribute& attribute);
  bool sendAllEntries(const Attribute& attribute);
  bool sendDirtyKeys(Debt::Progress& progress);
  bool walk(const Attribute& attribute, bool dirtyKeysOnly);
  /// As lookUp(), but a value counts a lookup too, unless the type finds its members directly.
  const void* lookUpDirtyKey(const Attribute& attribute, const void* key, AnyValue& storage) const;
  void endCollection(const Attribute& attribute);

  // RecordInput.cpp
  void refuseIfPeerOnlyReads() const {
    if (refusesPeerWrites()) throwPeerOnlyReads();
  }
  [[noreturn]] void throwPeerOnlyReads() const;
  void readRecord(AttributeId id, In& in, unsigned length, const InputScope* record);
  AttributeId unwrap(AttributeId id, Input& input) const;
  void readScalar(const Attribute& attribute, const Input& input);
  void readEntry(const Attribute& attribute, const Input& input);
  void readRemoval(const Attribute& attribute, const Input& input);
  /// Reads the rest of the record, which is a piece of a string.
  static std::string_view pieceOf(const Input& input);
  void readPiece(const Attribute& attribute, const void* key, const Input& input);
  void reportUnsentChanges(const Entity& replaced);
  bool isOutdatedBy(const Entity& present, EntityId id) const;
  void readElement(const Attribute& attribute, const Input& input);
  /// The element record, from its child's id on, once the record is known to be applied.
  void applyElementRecord(const Attribute& attribute, const void* key, const Arguments& arguments,
                          const Input& input);
  void applyValue(const Attribute& attribute, const void* key, const void* value);
  void applyElement(const Attribute& attribute, const void* key, const Arguments& arguments,
                    EntityId id, Entity* present);
  void applyRemoval(const Attribute& attribute, const void* key);
  /// Returns true if the mount had kept the entry as missing.
  void noteArrival(const Attribute& attribute, const void* key);
  /// Owes the attribute whole: a collection goes between markers, and sweeps what the peer holds
  /// beyond it.
  void oweWhole(const Attribute& attribute);
  void removeAndGoOn(const Attribute& attribute, const void* key);
  StateAdapter& attach(Entity& child, EntityId id);
  /// Whether a string of that attribute, and with a key of that entry, has begun to arrive.
  bool isPartial(const Attribute& attribute, const void* key) const;
  std::unique_ptr<PartialText> takePartialText(const Attribute& attribute, const void* key);

  // Transactions.cpp
  void readSyncMode(const Input& input);
  void transactOnAll() final;
  void transact(const Attribute& attribute, AttrTransactionType type);
  void mark(const Attribute& attribute);
  void sweep(const Attribute& attribute);
};

}  // namespace Runtime
