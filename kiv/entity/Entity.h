// The base of every entity, and of the reactors that hear its changes.
//
// An entity is made by its factory, its parent or makePtr(), never on the stack.
// A parent holds its children; a child's link back is not counted. An entity does not hold its
// reactors: whoever makes one holds it, and it holds its entity unless it is weak. A tree is used
// by one thread at a time.
#pragma once

#include <kiv/catalogue/KivType.h>
#include <kiv/entity/Notifiee.h>

namespace Kiv {

class EntityId;
namespace NboAttrLog {
class MountIndex;
struct MountRoots;
}  // namespace NboAttrLog

/// Selects the constructor of a value type that reads it from an attribute log.
struct StreamBogon {};

class Entity : public PtrInterface {
 public:
  class NotifieeConst;
  using KivNboAttrLogSa = StreamAdapter;

  /// The attributes that every entity has.
  enum : AttributeId {
    fwkKeyId = 0,
    nameId = 2,
    parentId = 3,
    fullNameId = 4,
    zeroReferencesId = 5,
    kivNboAttrLogSaForMsgChannelId = 153,
    kivHasAttrLogInterfaceId = 154,
    firstModelAttributeId = 258,
  };

  ~Entity() override;

  static KivType* _fwkType();
  KivType* fwkType() const override;

  const Name& name() const { return name_; }
  /// The path from the root, for messages.
  String8 fullName() const { return path(std::string_view::npos); }
  /// The same with long names cut, for messages that a peer can cause at will.
  String8 briefName() const { return path(200); }
  String8 attributeString(AttributeId id) const { return fwkType()->attributeString(id); }

  /// The parent that holds the entity, or that parentIs() named: its name and where it lies on a
  /// link follow this one.
  Ptr<Entity> parent() { return parent_; }
  Ptr<const Entity> parent() const { return parent_; }
  /// The parent that holds the entity, or null: one that parentIs() named holds nothing of it.
  /// What leaves a tree, what a mount sends and what ends with it follow this one.
  Ptr<Entity> holder() { return heldBy(); }
  Ptr<const Entity> holder() const { return heldBy(); }
  /// Names a parent that does not hold this entity, and so keeps that parent alive, as for a root
  /// in a directory of the host's. An entity that a parent holds, as a collection's member, stays
  /// under it until that parent lets it go: the call raises RangeException. A parent so named holds
  /// nothing of this entity's tree, and naming another, or none, is no departure from a tree.
  void parentIs(const Ptr<Entity>& parent);
  /// Names the parent that holds this entity. It must call this with null before it lets go.
  void holderIs(Entity* holder) { linkTo(holder, false); }
  AttributeId parentAttrId() const { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }

  /// Goes up with every change that had an effect, and wraps.
  U32 changeCounter() const { return changeCounter_; }
  /// Goes up with every read through an accessor, and wraps.
  U32 lookupCounter() const { return lookupCounter_; }
  void countChange() { ++changeCounter_; }
  void countLookup() const { ++lookupCounter_; }

  /// How many reactors are registered.
  U32 reactorCount() const { return reactorCount_; }

  /// Called when the last reference goes; tells the reactors, which can only be weak ones.
  virtual void zeroReferencesIs(bool zero);
  /// Reports the exception being handled, which a destructor has nobody to pass on to.
  void reportFailureInDestruction() const;

  // The entity's adapters, one for each attribute log that it is on. The log holds them.

  bool kivHasAttrLogInterface() const { return fwkType()->hasAttrLogInterface(); }
  /// With a null log: the first adapter, whichever log it is on.
  Ptr<StreamAdapter> kivNboAttrLogSa(const Ptr<const NboAttrLog::Out>& out);
  Ptr<const StreamAdapter> kivNboAttrLogSa(const Ptr<const NboAttrLog::Out>& out) const;
  /// Finds or makes the adapter, awake, and writes nothing. The number is not used. `channel` is
  /// the Mount that a new adapter belongs to, or any other object, which is only compared.
  ValidPtr<StreamAdapter> kivNboAttrLogSaIs(Kiv_BitSet flags, unsigned,
                                            const Ptr<NboAttrLog::Out>& out, PtrInterface* channel);
  /// Takes the entity and its children off the log; returns the adapter it had, or null.
  Ptr<StreamAdapter> kivNboAttrLogSaDel(const Ptr<const NboAttrLog::Out>& out) const;
  /// Another adapter that has the same channel; for one without a channel, any other.
  Ptr<StreamAdapter> kivNboAttrLogSaForMsgChannel(const Ptr<StreamAdapter>& adapter) const;
  /// Raises EntityIdUnavailableException if the entity is not on the log.
  EntityId entityId(const Ptr<NboAttrLog::Out>& out) const;

 protected:
  explicit Entity(Name name = {}) : name_(std::move(name)) {}

 private:
  friend class SnapshotIterator;
  friend class StreamAdapter;
  friend class NboAttrLog::MountIndex;

  void lastReferenceGone() noexcept override;
  Entity* heldBy() const { return holdsParent_ ? nullptr : parent_; }
  void linkTo(Entity* parent, bool counted);
  /// The entity has left `former`, which held it, as at every departure: what is published of it,
  /// or of what it holds, has lost its root; the mounts at and below it share nothing more with
  /// those above; the mounts served of it, or of what it holds, end; and if `former` lies in a
  /// log's replica, the entity is a copy that nothing fills from then on. This is once a departure,
  /// and not once for each of its log adapters, which are as many as its peers. Defined with the
  /// adapters.
  void leftTree(const Entity& former) const;
  /// The entity has another parent, or none, by any of the two relations, while live mounts lie
  /// at or below it: they lie under the new parent on their links, their trees are kept by where
  /// their roots lie now, and each ends where another mount of its link lies above it now. Defined
  /// with the adapters.
  void moved() const;
  /// A log adapter that sleeps hears no change, but still leaves the log with its entity's place or
  /// with the entity: `call` reaches the forwarders that are not registered.
  template <class Call>
  void tellSleepingAdapters(AttributeId id, Call call);
  String8 path(size_t maxNameSize) const;
  /// Lets go of mountRoots_, as the entity goes. Defined with the index of mounts.
  void freeMountRoots() const;

  U32 changeCounter_ = 0;
  Name name_;
  Entity* parent_ = nullptr;
  /// Every bound reactor, log adapters first. The unregistered ones are here too, so that a weak
  /// one can be unbound when the entity goes.
  NotifieeConst* firstReactor_ = nullptr;
  U32 reactorCount_ = 0;
  mutable U32 lookupCounter_ = 0;
  AttributeId parentAttrId_ = 0;
  // Bits, so that the count of departures fits beside them in the bytes of one word.
  bool holdsParent_ : 1 = false;
  /// A log's mount has fed the tree below this entity: the tree is a replica.
  bool isReplicaRoot_ : 1 = false;
  /// The entity has left a replica, and so is a copy that nothing fills, as is what it holds.
  mutable bool hasLeftAReplica_ : 1 = false;
  /// How often the entity has left the parent that held it, or its feed lost it upstream: a
  /// publication of it, or of what it holds, that was made before has lost its root. It comes
  /// round to a count that a publication holds only after 2^29 departures.
  mutable U32 departures_ : 29 = 0;
  /// The live mounts whose root is this entity or lies below it, which the index of the logs'
  /// mounts keeps here; null if there are none, as for most entities.
  mutable NboAttrLog::MountRoots* mountRoots_ = nullptr;
};

/// A reactor hears an entity while it is both bound, by notifierIs(), and registered, by
/// isRegisteredNotifieeIs(true). It unlinks itself when it is destroyed.
class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  /// True for the reactors of a derived entity type: its list may hold reactors of its base too.
  static constexpr bool sharesListWithBase = false;

  ~NotifieeConst() override;

  /// Binds to an entity of the reactor's own type; anything else unbinds.
  virtual void notifierIs(const Ptr<const PtrInterface>& notifier) = 0;
  void isRegisteredNotifieeIs(bool registered) const override;
  void isWeakReferenceIs(bool weak) override;

  Entity* rawNotifier() const { return entity_; }
  /// The bound entity's name, or the empty text.
  Name name() const { return entity_ ? entity_->name() : Name(); }

  virtual void onParent() {}
  virtual void onVersion() {}

  /// Leads to onParent(). A reactor that only forwards passes the former parent on.
  virtual void kivOnParent(Entity* /*former*/) { onParent(); }
  /// Tells a reactor that only forwards that its owner is going.
  virtual void kivReactorAdapterDel() {}

 protected:
  NotifieeConst() = default;

  /// Dispatch trusts that the entity is of the type that this reactor class was made for.
  void bind(const Entity* entity);

 private:
  friend class Entity;
  friend class SnapshotIterator;
  friend class StreamAdapter;

  void lastReferenceGone() noexcept override;
  void link();
  void unlink();

  /// No Ptr holds it, and a running dispatch stands in for one; see SnapshotIterator.
  bool isAdopted_ = false;
  bool isPlain_ = false;  ///< Registered and not adopted: one test for the hot path.
  /// It lies within the log adapter that it forwards to, which is freed when both are let go of.
  bool isEmbedded_ = false;
  Entity* entity_ = nullptr;
  NotifieeConst* next_ = nullptr;
  NotifieeConst* previous_ = nullptr;  ///< In the first reactor: the last one.
};

}  // namespace Kiv
