// What ties one entity to one attribute log: its id there, its flags and its FlowOut. The records
// themselves are written and applied by Runtime::StateAdapter.
//
// The log's demuxer holds the adapter, and the adapter holds its entity unless it is weak.
#pragma once

#include <kiv/entity/Forwarding.h>
#include <kiv/log/AdapterFlags.h>
#include <kiv/log/FlowOut.h>
#include <kiv/log/In.h>
#include <kiv/log/Mount.h>
#include <kiv/log/Out.h>

namespace Kiv {

class StreamAdapter : public ForwardedTo<PtrInterface::NotifieeConst> {
 public:
  enum class SyncMode : U32 { unsynced = 0, synced = 1, syncing = 2 };
  enum class AttrTransactionType : U32 { begin = 0, abort = 1, end = 2 };
  /// Reserved: no option is defined.
  struct DeserializationOptions {};

  static SyncMode SyncModeInstance(U32 number);
  /// All but the bits that concern one adapter alone.
  static constexpr Kiv_BitSet inheritedFlagsMask() {
    constexpr Kiv_BitSet reserved = 0x800 | 0x1000;
    return ~(AdapterFlag::applyingInput | AdapterFlag::marked | AdapterFlag::notForAttachedChild |
             AdapterFlag::quiet | reserved);
  }

  /// The entity's adapter on that log, or null; with a null log, its first adapter.
  static StreamAdapter* find(const Entity& entity, const NboAttrLog::Out* out);

  bool isStreamAdapter() const final { return true; }
  void notifierIs(const Ptr<const PtrInterface>& notifier) final;

  Kiv_BitSet flags() const { return flags_; }
  void flagIs(AdapterFlag flag, bool set) { flags_.bitsIs(flag, set); }
  void notificationFlagsIs(Kiv_BitSet flags) { flags_.notificationFlagsIs(flags); }
  /// The flags that the adapters of the entity's children get.
  Kiv_BitSet inheritedFlags() const {
    return flags_ & Kiv_BitSet::notificationBitMask() & inheritedFlagsMask();
  }

  EntityId entityId() const { return entityId_; }
  /// Enters the adapter in its log's demuxer under that id, which must be free.
  void doEntityIdIs(EntityId id);

  /// Both are null once the adapter is off its log.
  const Ptr<NboAttrLog::Out>& nboAttrLogOut() const { return out_; }
  NboAttrLog::Demuxer* streamDemuxer() const { return out_ ? out_->demuxer() : nullptr; }
  NboAttrLog::Mount* mount() const { return mount_.get(); }
  NboAttrLog::FlowOut* flowOut() const { return flowOut_.get(); }

  SyncMode syncMode() const { return syncMode_; }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }

  /// Moves the adapter to another log under a new id, or with null off its log. The children's
  /// adapters leave the old log. Raises NameInUseException if the entity is on the new one already.
  virtual void doRemountSelf(const Ptr<NboAttrLog::Out>& out);

  /// Starts sending all of the entity's state. `parent` is the adapter that has just announced it.
  void doThis(const StreamAdapter* parent = nullptr);
  /// Writes the creation record, then calls doThis().
  virtual void doSerializeOrphan() = 0;

  /// Makes a FlowOut that owes every attribute from `start` on. The adapter does not keep it.
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(AttributeId start) = 0;
  /// Sends what is owed from `resumeId` on. Returns where the next pass starts, or 0 if nothing
  /// is left.
  virtual AttributeId handleAttrFlowOut(AttributeId resumeId) = 0;

  /// Applies the record that is in the reverse log. Given `in`, it changes nothing, but reads the
  /// record from there and answers it with the entity's own state.
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                         unsigned length, const Ptr<NboAttrLog::In>& in) = 0;
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned count) = 0;
  /// Checks that `sent`, made from a creation record, is the entity that this adapter serves, and
  /// takes over its mutable constructor parameters.
  virtual void adoptCreation(const Entity& sent) = 0;
  virtual bool hasPartialText() const = 0;

  /// A member leaves the log with its place in the tree; a mounted root stays.
  void onParent() override;
  void onZeroReferences() override { doRemountSelf(nullptr); }
  /// Hands a failure inside a change handler to the link's host.
  void onNotificationException(AttributeId id) override;

 protected:
  StreamAdapter(Kiv_BitSet flags, Ptr<NboAttrLog::Out> out, NboAttrLog::Mount* mount);

  /// The first step of a remount, before any child leaves the log.
  void prepareRemount(const NboAttrLog::Out* out);

  /// False when less than one message's room is free.
  bool continueFlowOut() const { return out_ && out_->hasSufficientBuffer(); }
  /// Whether a change may be written now, rather than held for a pass.
  bool prepareImmediateTransmission() const {
    if (flags_.any(AdapterFlag::inFlowOutPass)) return true;
    return out_->hasSufficientBuffer() &&
           !(flags_.any(AdapterFlag::hold) && flags_.any(AdapterFlag::directOutput));
  }
  /// The FlowOut, made if there is none.
  NboAttrLog::FlowOut& createFlowOut();
  /// Makes sure that a whole round follows. There must be a FlowOut.
  void scheduleFlowOut();

  void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned count = 0);
  void sendSyncMode();
  /// What follows from a peer's sync-mode record, once the mode is stored.
  void syncModeReceived();
  /// Applies a record that is none of the type's own: a marker, or else an error.
  void doBaseKivNboAttrLogSaMsg(AttributeId id, NboAttrLog::In& in);
  [[noreturn]] void doThrowReadOnly(const String8& attribute) const;
  [[noreturn]] static void throwNotConnected();

  Kiv_BitSet flags_;

 private:
  friend class Entity;
  friend class NboAttrLog::Demuxer;

  template <class Matches>
  static StreamAdapter* findIf(const Entity& entity, Matches matches);

  void indexIfShared();
  void leaveIndex();
  bool isMountRoot() const { return mount_ && mount_->rootId_ == entityId_; }
  void flowOutChanged(Ptr<NboAttrLog::FlowOut> flowOut);
  /// The FlowOut no longer holds up the mount; the last one to say so completes it.
  void releaseMount();

  SyncMode syncMode_ = SyncMode::unsynced;
  EntityId entityId_;
  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::Mount> mount_;
  Ptr<NboAttrLog::FlowOut> flowOut_;
  const Entity* indexedAs_ = nullptr;  ///< Its key among the demuxer's shared entities.
};

}  // namespace Kiv
