// What ties one entity to one attribute log: its id there, its flags and its FlowOut. The records
// themselves are written and applied by Runtime::StateAdapter.
//
// The link's demuxer holds the adapter, which is therefore never made on the stack, and the adapter
// holds its entity unless it is weak. Every entity on a link has one on each side, so it is one
// allocation, and keeps nothing that the link or its type can.
//
// Its code is in a file for each subject: StreamAdapter.cpp binds it to its entity and its link,
// gives it its id and writes and reads its own records; StreamAdapterQueries.cpp finds adapters,
// and the mounts over an entity; StreamAdapterRound.cpp makes what it owes and gives it its turns;
// StreamAdapterMounts.cpp does its part in the mounts around its entity, as a relay passes values
// on and as an entity leaves its tree or is named under another parent.
#pragma once

#include <kiv/entity/Forwarding.h>
#include <kiv/log/AdapterFlags.h>
#include <kiv/log/FlowOut.h>
#include <kiv/log/In.h>
#include <kiv/log/InputScope.h>
#include <kiv/log/Mount.h>
#include <kiv/log/Out.h>

#include <array>
#include <new>

namespace Kiv::NboAttrLog {
class Answers;
class Link;
}  // namespace Kiv::NboAttrLog

namespace Kiv {

class StreamAdapter : public PtrInterface::NotifieeConst {
 public:
  enum class SyncMode : U32 { unsynced = 0, synced = 1, syncing = 2 };
  enum class AttrTransactionType : U32 { begin = 0, abort = 1, end = 2 };
  /// Reserved: no option is defined.
  struct DeserializationOptions {};

  static SyncMode SyncModeInstance(U32 number);
  /// The bits that the engine passes on from an adapter to those of its entity's members and
  /// children: all but those that concern one adapter alone, which are the input flag, the mark,
  /// notForAttachedChild, quiet and two that are reserved.
  static constexpr Kiv_BitSet inheritedFlagsMask() {
    constexpr Kiv_BitSet reserved = 0x800 | 0x1000;
    return ~(AdapterFlag::applyingInput | AdapterFlag::marked | AdapterFlag::notForAttachedChild |
             AdapterFlag::quiet | reserved);
  }

  /// An adapter for that link, which has yet to be given its id there.
  static Ptr<StreamAdapter> create(Kiv_BitSet flags, Entity& entity, Ptr<NboAttrLog::Out> out,
                                   NboAttrLog::Channel* channel);
  /// The entity's adapter on that link, or null; with a null link, its first adapter. One that
  /// sleeps is found too.
  static StreamAdapter* find(const Entity& entity, const NboAttrLog::Out* out);

  ~StreamAdapter() override { std::destroy_at(&forwarder()); }

  bool isStreamAdapter() const final { return true; }
  /// Null when bound to none.
  Entity* kivNotifierEntity() const { return forwarder().rawNotifier(); }
  /// Binds to an entity of the type that the adapter was made for; anything else unbinds.
  void notifierIs(const Ptr<const PtrInterface>& notifier);
  void isWeakReferenceIs(bool weak) final;
  /// An adapter that is inactive, as a zombie is, leaves its entity's reactors and sends nothing
  /// until it is woken. It then owes all of the entity's state, or the replica would be wrong ever
  /// after; it still hears the entity's parent and end.
  void hasNotificationActiveIs(bool active) final;
  /// Reviving an adapter puts it back among its entity's reactors, but leaves its own activity off
  /// until hasNotificationActiveIs(true): it is awake, and sends, all the same.
  void kivDoZombieReactors(bool zombie) final;
  /// True while the entity's changes reach the adapter, which is what lets it send.
  bool isAwake() const { return forwarder().hasNotificationActive(); }

  Kiv_BitSet flags() const { return flags_; }
  void flagIs(AdapterFlag flag, bool set) {
    flags_.bitsIs(flag, set);
    resumeFlowOut();
  }
  void notificationFlagsIs(Kiv_BitSet flags) {
    flags_.notificationFlagsIs(flags);
    resumeFlowOut();
  }
  /// The flags that the adapter of a member or child gets as the engine announces or applies it.
  Kiv_BitSet inheritedFlags() const { return flagsForChild(inheritedFlagsMask()); }
  /// The same for a child that a host attaches through its type's childAttrLogIs(): all but
  /// notForAttachedChild, as that bit's name says, and so the input flag too, should the host
  /// attach it while this adapter applies a record.
  Kiv_BitSet attachedChildFlags() const {
    return flagsForChild(~Kiv_BitSet(AdapterFlag::notForAttachedChild));
  }

  EntityId entityId() const { return entityId_; }
  /// Enters the adapter in its link's demuxer under that id, which must be free.
  void doEntityIdIs(EntityId id);

  /// Both are null once the adapter is off its link.
  const Ptr<NboAttrLog::Out>& nboAttrLogOut() const { return out_; }
  NboAttrLog::Demuxer* streamDemuxer() const { return out_ ? out_->demuxer() : nullptr; }
  /// Null unless a mount brought the adapter, or a mount's adapter made it.
  NboAttrLog::Mount* mount() const { return channel_ ? channel_->mount() : nullptr; }
  NboAttrLog::Channel* channel() const { return channel_.get(); }
  /// Null while nothing is owed.
  Ptr<NboAttrLog::FlowOut> flowOut() const { return flowOut_; }

  SyncMode syncMode() const { return syncMode_; }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }
  /// Completes the mount on the peer's side, as the link does for a served root once its mount is
  /// complete here.
  void sendSynced();

  /// Moves the adapter to another link under a new id, or with null off its link. The children's
  /// adapters leave the old link, and if this is a live mount's root, the mount ends. Raises
  /// NameInUseException if the entity is on the new link already.
  void doRemountSelf(const Ptr<NboAttrLog::Out>& out) {
    leave(out, "the root was taken off the log");
  }
  /// The same, and a live mount of which this is the root ends for `reason`.
  void leave(const Ptr<NboAttrLog::Out>& out, const String8& reason);

  /// Starts sending all of the entity's state.
  void doThis() { sendFirstState(NboAttrLog::FirstState::whole); }
  /// Writes the creation record, then calls doThis().
  virtual void doSerializeOrphan() = 0;

  /// Runs the handler of an attribute. For a collection the id may be negated.
  virtual void doNotification(AttributeId id, const void* key) = 0;
  /// Sends the members and the single children; the rest goes out through a FlowOut only.
  virtual void kivInstantiateSerialize() = 0;

  /// Makes a FlowOut that owes every attribute from `start` on. The adapter does not keep it. The
  /// other arguments are not used.
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(const Ptr<NboAttrLog::Out>&, const ConnectDesc&, bool,
                                             AttributeId start) = 0;
  /// Makes the FlowOut forget where the attribute that it is at would go on.
  virtual void freeResyncState(const Ptr<NboAttrLog::FlowOut>& flowOut) = 0;
  /// Sends what is owed from `resumeId` on. Returns where the next pass starts, or 0 if nothing
  /// is left.
  virtual AttributeId handleAttrFlowOut(AttributeId resumeId) = 0;

  /// Applies the record of `length` bytes that is in the reverse log. Given `in`, it changes
  /// nothing, but reads the record from there and answers it with the entity's own state.
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                         unsigned length, const Ptr<NboAttrLog::In>& in) = 0;
  /// Reports a peer's record to an entity that the peer may only read, and returns true. The
  /// handler would raise for it; the link asks this first, as a throw costs far more than a record.
  bool refusedPeerRecord(AttributeId id) const {
    return refusesPeerWrites() && reportRefusedPeerRecord(id);
  }
  /// True while a received change of that attribute has yet to reach its handler.
  bool handlingFlowInFor(AttributeId id) const {
    const NboAttrLog::Echo* armed = isApplyingInput() ? echo() : nullptr;
    return armed && armed->attribute == id;
  }
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned count) = 0;
  /// Checks that `sent`, made from a creation record, is the entity that this adapter serves, and
  /// takes over its mutable constructor parameters.
  virtual void adoptCreation(const Entity& sent) = 0;
  /// What keeps the entity's creation record from being written.
  virtual NboAttrLog::MissingArgument missingArgument() const = 0;
  /// Sends a reference, whose referent has come onto the link for the first time or anew.
  virtual void referentArrived(AttributeId id, const GenericIf* key) = 0;
  /// True if a live mount feeds the entity, or anything that holds it or that it holds.
  static bool isFed(const Entity& entity);
  /// A mount feeds the tree below `root` from now on, as the peer has sent its root: it is a
  /// replica for good, whatever the mount does later, and no longer a copy that nothing fills.
  static void isReplicaRootIs(Entity& root) {
    root.isReplicaRoot_ = true;
    root.hasLeftAReplica_ = false;
  }
  /// True if the entity, or what holds it, has left a replica: it is a copy that nothing fills,
  /// whatever the replica's feed was doing when it left, or does now.
  static bool hasLeftAReplica(const Entity& entity);
  /// True if the entity, or what holds it, has left a replica, and no mount of ours has been asked
  /// for since to fill it: a mount of it cannot follow an owner, and is refused, or ends.
  static bool isUnfilledCopy(const Entity& entity);
  /// True if what holds the entity, or the entity itself, is a replica, or a copy that has left
  /// one.
  static bool liesInAReplica(const Entity& entity);
  /// Changes, round, each time that the entity, or what holds it, leaves the parent that held it,
  /// or a feed loses it upstream: a publication that saw another count has lost its root.
  static U32 departures(const Entity& entity);
  /// The feed of `root` was refused, or has ended, as its root left its tree upstream: the tree is
  /// a copy that nothing fills, as if it had left a replica here, and the mounts served of it, or
  /// of what it holds, end.
  static void leftAReplica(const Entity& root);
  /// The root adapters of the live mounts, on any link, of the entity and of what holds it, and if
  /// `below`, also of what it holds. With `requested`, also those of our own mounts that have yet
  /// to be answered and bring such an entity as their replica: they stand on it from the request.
  static std::vector<Ptr<StreamAdapter>> mountRootsHolding(const Entity& entity, bool below,
                                                           bool requested = false) {
    return mountRootsAlong(entity, false, below, requested);
  }
  /// The root adapters of the live mounts, on any link, of the entity and of every parent above
  /// it, named ones too, under which it lies on a link, and if `below`, of what it holds.
  static std::vector<Ptr<StreamAdapter>> mountRootsOver(const Entity& entity, bool below) {
    return mountRootsAlong(entity, true, below, false);
  }
  /// The root adapters of the live mounts, on any link, of the entity and of what it holds.
  static std::vector<Ptr<StreamAdapter>> mountRootsAtOrBelow(const Entity& entity);

  /// Delays this root's served mount until each adapter of the tree on this link has sent what it
  /// owes now, so that the sync mode which completes the mount cannot overtake it.
  void delayCompletionForDebts();

  /// True while the mount keeps what its peer said was missing, which a value that arrives may
  /// end: otherwise, an arrival costs this one test.
  bool keepsOmissions() const { return mount() && !mount()->omissions().empty(); }
  /// The one way in for a value that the peer has sent, once it is applied: of the attribute `id`,
  /// and for an entry, of the key `key`, whose printed form is `printedKey`. What the mount kept
  /// of it as missing is forgotten, by every tree of the link that kept that text, and the value
  /// goes on through the entity's adapters on other links, even if it changed nothing here, so that
  /// what they told of it as missing is forgotten there too.
  void valueArrived(AttributeId id, const void* key = nullptr, const String8& printedKey = {});

  /// True if `matches` holds for `top` or for anything that it owns; the walk stops there.
  template <class Matches>
  static bool anyAtOrBelow(const Entity& top, Matches matches) {
    for (std::vector<const Entity*> rest{&top}; !rest.empty();) {
      const Entity& each = *rest.back();
      rest.pop_back();
      if (matches(each)) return true;
      each.fwkType()->appendChildren(each, rest);
    }
    return false;
  }

  /// A member leaves the link with its place in the tree; a mounted root stays.
  virtual void onParent(Entity* former) = 0;
  void onZeroReferences() override { doRemountSelf(nullptr); }
  /// Hands a failure inside a change handler to the link's host.
  void onNotificationException(AttributeId id) override;

 protected:
  explicit StreamAdapter(Kiv_BitSet flags)
      : flags_(flags | AdapterFlag::enabled | AdapterFlag::directOutput) {}

  virtual KivType* entityType() const = 0;
  /// The most derived constructor calls this first.
  template <class Reactor, class Owner>
  void forwarderIs(const Entity* entity, Owner* owner) {
    static_assert(sizeof(Reactor) <= sizeof forwarder_);
    (new (forwarder_.data()) Reactor(nullptr, nullptr))->serve(entity, owner);
    adoptForwarder();
  }

  /// The last step of making an adapter by hand: it enters the link under a new id. If the entity
  /// has an adapter there already, this one stays off the link.
  void enterLog(const Ptr<NboAttrLog::Out>& out, PtrInterface* channel);
  /// While it applies input, the sync mode begins or ends a transaction over all the collections.
  virtual void transactOnAll() = 0;

  NboAttrLog::FlowOut* rawFlowOut() const { return flowOut_.get(); }
  bool isMountRoot() const { return mount() && mount()->rootId() == entityId_; }
  /// True on the publisher's side of a mount, and for an adapter that belongs to no mount, which is
  /// the host's own.
  bool isOnPublishersSide() const { return !mount() || mount()->isServed(); }
  /// True while a served mount is not complete.
  bool isMounting() const {
    return mount() && mount()->isServed() && mount()->state() == NboAttrLog::Mount::syncing;
  }
  bool delaysCompletion() const { return flowOut_ && flowOut_->delaysCompletion(); }
  /// If this is the root of a live mount, that ends as its root leaves the link, and the host hears
  /// why; so does the peer of a served one. The adapter stays.
  void giveUpMount(const String8& reason);
  /// The move itself, after what the adapter's leaving ends: the children's adapters leave the old
  /// link with it. The link, ending a mount, moves the root's adapter off so.
  virtual void moveTo(const Ptr<NboAttrLog::Out>& out);

  bool refusesLocalWrites() const { return hasRefusal(AdapterFlag::refusesLocalWrites); }
  bool refusesPeerWrites() const {
    return hasRefusal(AdapterFlag::refusesPeerWrites) ||
           (!(mount() && mount()->isLive()) && isPublishedReadOnly());
  }
  /// While this is false, changes are dropped.
  bool maySend() const {
    return !flags_.any(AdapterFlag::marked | AdapterFlag::muted) &&
           flags_.any(AdapterFlag::enabled) && entityId_ != EntityId() && streamDemuxer() &&
           kivNotifierEntity();
  }
  bool mayRunPass() const { return maySend() && isAwake() && !flags_.any(AdapterFlag::quiet); }
  /// False when less than one message's room is free.
  bool continueFlowOut() const { return out_ && out_->hasSufficientBuffer(); }

  void sendFirstState(NboAttrLog::FirstState extent);
  /// Makes the FlowOut owe what differs from a newly constructed entity.
  virtual void oweDifferences() = 0;
  /// Makes the FlowOut owe every attribute, and every collection whole.
  virtual void oweEverything() = 0;
  /// The scope of a record that is applied to this adapter. It refuses nested input.
  NboAttrLog::InputScope recordScope() { return {out_, *this, flags_}; }
  /// The scope of a change that a record makes, which passes over `echo`.
  NboAttrLog::InputScope changeScope(const NboAttrLog::Echo& echo) {
    return {out_, *this, flags_, &echo};
  }
  /// Null unless one is armed for this adapter.
  NboAttrLog::Echo* echo() const {
    return out_ ? NboAttrLog::InputScope::echo(*out_, *this) : nullptr;
  }
  bool isApplyingInput() const { return flags_.any(AdapterFlag::applyingInput); }
  /// The received change has reached this adapter's writer, which sent nothing for it. What comes
  /// after it, a reactor's answer among them, is sent.
  void endApplyingInput() { flags_.bitsIs(AdapterFlag::applyingInput, false); }

  /// The FlowOut, made if there is none.
  NboAttrLog::FlowOut& createFlowOut() { return flowOut_ ? *flowOut_ : makeFlowOut(); }
  /// Makes sure that a whole round follows, and the FlowOut if there is none.
  void scheduleFlowOut();

  void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned count = 0);
  void sendSyncMode();
  /// What follows from a peer's sync-mode record, once the mode is stored.
  void syncModeReceived();
  /// Applies a record that is none of the type's own: a marker, or else an error.
  void doBaseKivNboAttrLogSaMsg(AttributeId id, NboAttrLog::In& in);
  [[noreturn]] void doThrowReadOnly(const String8& attribute) const;
  /// Why a record from a peer that may only read is refused, naming the entity so.
  String8 peerOnlyReads(const String8& entityName) const;
  /// The same, appended to `text`.
  void appendPeerOnlyReads(std::string& text, std::string_view entityName) const;
  [[noreturn]] static void throwNotConnected();

  /// A record has told the peer of the entity under its id, or the peer has told us: the peer
  /// knows it from now on. Returns true if it did not before.
  bool becomesKnownToPeer() { return !std::exchange(isKnownToPeer_, true); }

  Kiv_BitSet flags_;  ///< Each bit's meaning is at its declaration, in AdapterFlags.h.

 private:
  friend class Entity;
  friend class NboAttrLog::Answers;
  friend class NboAttrLog::Demuxer;
  friend class NboAttrLog::Link;

  /// The first of the entity's adapters that matches. findIf() sees only those that are on a link
  /// under an id.
  template <class Matches>
  static StreamAdapter* findAnyIf(const Entity& entity, Matches matches);
  template <class Matches>
  static StreamAdapter* findIf(const Entity& entity, Matches matches);
  /// `departed` has left `former`: the mounts served of it, or of what it holds, no longer follow
  /// what the peer mounted, and end, and their publications have lost their root. If `former` lies
  /// in a replica, the departed is also a copy that nothing fills. If a mount's root leaves with
  /// it, what the links share has changed.
  static void entityLeft(const Entity& departed, const Entity& former);
  /// `entity` has another parent, or none, by either relation: what the links share, and where
  /// their roots lie, follow it.
  static void entityMoved(const Entity& entity);
  /// Ends the mounts served of `top`, or of what it holds, for `reason`.
  static void endMountsServedOf(const Entity& top, const char* reason);
  /// Those at and above the entity, by every parent if `named`, else by those that hold it, and
  /// those at or below it if `below`, as mountRootsHolding() and mountRootsOver() say.
  static std::vector<Ptr<StreamAdapter>> mountRootsAlong(const Entity& entity, bool named,
                                                         bool below, bool requested);
  /// Appends to `roots` what mountRootsHolding() finds at `entity`, or at and below it.
  static void collectMountRoots(const Entity& entity, bool requested,
                                std::vector<Ptr<StreamAdapter>>& roots);
  static void collectMountRootsAtOrBelow(const Entity& entity, bool requested,
                                         std::vector<Ptr<StreamAdapter>>& roots);
  /// True while a mount of ours that brings `replica` has yet to be answered.
  static bool isAskedFor(const Entity& replica);

  /// The notification bits of this adapter's flags that `mask` lets a child's adapter have.
  Kiv_BitSet flagsForChild(Kiv_BitSet mask) const {
    return flags_ & Kiv_BitSet::notificationBitMask() & mask;
  }
  Entity::NotifieeConst& forwarder() const {
    return *std::launder(reinterpret_cast<Entity::NotifieeConst*>(forwarder_.data()));
  }
  void adoptForwarder();
  void lastReferenceGone() noexcept final;
  void indexIfShared();
  void leaveIndex();
  bool hasRefusal(AdapterFlag refusal) const {
    return flags_.any(refusal) || (channel_ && channel_->refusals().any(refusal));
  }
  bool isPublishedReadOnly() const;
  /// Reports a record that the peer may not write, unless the adapter has left its link. True if it
  /// did.
  bool reportRefusedPeerRecord(AttributeId id) const;
  void resumeFlowOut() {
    if (flowOut_) scheduleFlowOut();
  }
  /// Ends the FlowOut's first state, if it has one, and the delay that it held.
  void endFirstState() {
    if (flowOut_) flowOut_->endFirstState();
  }
  void flowOutChanged(Ptr<NboAttrLog::FlowOut> flowOut);
  /// Ends the delays that its references hold on their referents' mounts (ReferenceTable).
  void holdUpNoMount() const;
  void passOnArrival(AttributeId id, const void* key);
  NboAttrLog::FlowOut& makeFlowOut();

  SyncMode syncMode_ : 8 = SyncMode::unsynced;  ///< Of the entity's state, as this link has it.
  /// A record has told the peer, or the peer has told us, of the entity under this id.
  bool isKnownToPeer_ = false;
  bool isIndexed_ = false;            ///< Among the demuxer's shared entities.
  EntityId entityId_;                 ///< None until the link gives it one.
  Ptr<NboAttrLog::Out> out_;          ///< Its link; null once it is off it.
  Ptr<NboAttrLog::Channel> channel_;  ///< The mount, or the host's channel, that it serves.
  Ptr<NboAttrLog::FlowOut> flowOut_;
  /// The generated forwarder, which is a reactor and a pointer to this adapter.
  alignas(void*) mutable std::array<std::byte,
                                    sizeof(Entity::NotifieeConst) + sizeof(void*)> forwarder_;
};

// Here, as each of the adapter's sources finds adapters so.

template <class Matches>
StreamAdapter* StreamAdapter::findAnyIf(const Entity& entity, Matches matches) {
  for (const auto* reactor = entity.firstReactor_; reactor; reactor = reactor->next_) {
    auto* observer = reactor->kivRawReactor();
    if (!observer) continue;
    if (!observer->isStreamAdapter()) break;
    if (auto* adapter = static_cast<StreamAdapter*>(observer); matches(*adapter)) return adapter;
  }
  return nullptr;
}

template <class Matches>
StreamAdapter* StreamAdapter::findIf(const Entity& entity, Matches matches) {
  return findAnyIf(entity, [&](StreamAdapter& adapter) {
    return adapter.entityId_.namesEntity() && adapter.streamDemuxer() && matches(adapter);
  });
}

}  // namespace Kiv
