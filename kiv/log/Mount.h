// One root on one link. The link holds it until it ends, and one of ours that it unmounted until
// the peer has answered; the mount holds the root for as long as it lives.
//
// A mount moves only forwards, and only through its own transitions, which only the books of its
// link make (LinkBooks), whichever link asks; the table names what makes each move, and what holds
// in each state, as the books check, in a build with assertions, for each mount that a move touched
// as the outermost move on its link ends:
//
//   state      entered by                                                 left for
//   requested  Link::mount(), or on the publisher's side Link::serve()    syncing, refused, ended
//              On its link's books. A served one's root is in the link's trees; one of ours is
//              in none, and may have a stand-in on its replica. Not in the index.
//   syncing    bind(), from Link::bindRoot(): the root has its id, and    complete, refused, ended
//              its state is on the way
//              On the books, its root in the trees, its entry in the index with its root and
//              the parents that the root lies under now, and in the tree of omissions of the
//              path that the root has now.
//   complete   tryComplete(): on our side, from                           ended
//              StreamAdapter::syncModeReceived() as *synced* arrives; on
//              the publisher's, from endDelay() or Link::feedCompleted()
//              once no delay is left and the feed is complete
//              As syncing.
//   refused    end(refused, why), from Link::endMount()                   -
//   ended      end(ended, why), from Link::endMount(), for the event that  -
//              ends it (MountEnd, in Link.h)
//              Off the books, the trees and the index. One of ours whose unmount the peer has yet
//              to answer is among the link's unmounts in flight until it does.
#pragma once

#include <kiv/entity/Entity.h>
#include <kiv/log/AdapterFlags.h>
#include <kiv/log/MountIndex.h>
#include <kiv/log/Record.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace Kiv {
class StreamAdapter;
}

namespace Kiv::NboAttrLog {

class Link;
class LinkBooks;
class Out;

enum class Access : U8 { readOnly, writable };

/// A constructor argument that refers to an entity which is not on the link.
struct MissingArgument {
  AttributeId id = 0;
  const Entity* referent = nullptr;  ///< Null if none is missing.
};

class Mount;

/// Each side numbers the mounts that it makes from 1, so the mounts that a link makes and those
/// that it serves share numbers. Each numbering has a type of its own, as an EntityId tells the two
/// apart, so that a table of the one cannot be searched with a number of the other.
enum class Numbering { ours, peers };
template <Numbering numbering>
class MountNumber {
 public:
  constexpr explicit MountNumber(U32 wire) : wire_(wire) {}
  /// As the mount's records carry it.
  constexpr U32 wire() const { return wire_; }
  constexpr auto operator<=>(const MountNumber&) const = default;

 private:
  U32 wire_;
};
/// Of a mount that this side made.
using OwnMountNumber = MountNumber<Numbering::ours>;
/// Of a mount that the peer made, which this side serves.
using ServedMountNumber = MountNumber<Numbering::peers>;

/// What the adapters that reach one peer in one way on one link share: a mount, or a message
/// channel that the host names when it gives an entity an adapter. One that is no mount is only
/// compared.
class Channel : public PtrInterface {
 public:
  /// The channel of an adapter that is given `named` on this link: `named` itself if it is one of
  /// the link's mounts; else one that stands for `named`, or for another link's mount, on this
  /// link.
  static Ptr<Channel> on(PtrInterface* named, const Out* out);

  /// Null unless the channel is a mount.
  Mount* mount();
  /// The same for channels that stand for the same thing.
  const PtrInterface* identity() const { return identity_; }
  /// True if the channel is on the link that writes to `out`.
  bool isOn(const Out* out) const { return out_ == out; }
  /// What a mount's access forbids on this side, which it gives every adapter. None elsewhere.
  Kiv_BitSet refusals() const { return refusals_; }

 protected:
  /// Without an identity, the channel is its own, as a mount is.
  Channel(const Out* out, const PtrInterface* identity)
      : out_(out), identity_(identity ? identity : this) {}

 private:
  friend class Mount;

  const Out* out_;  ///< Only compared.
  const PtrInterface* identity_;
  Kiv_BitSet refusals_;
};

class Mount final : public Channel {
 public:
  enum State {
    requested,
    syncing,   ///< The root is bound, and its state is on the way.
    complete,  ///< The replica has had all of the state, and now follows the changes.
    refused,
    ended,  ///< By an unmount, with the link, or for a reason(). The replica stays as it is.
  };

  /// What follows on the link as one of its mounts completes, the one way in which a mount reaches
  /// its link: a served mount's peer is told, and one of ours lets the mounts that it feeds
  /// complete. The mount has changed its own state by then.
  class Completer {
   public:
    virtual void completed(Mount& mount) = 0;

   protected:
    ~Completer() = default;
  };

  /// One of ours. Without a replica, the root is the one that the peer sends. A replica that lies
  /// in a tree counts as nested from the request, as the mount feeds it from then.
  Mount(OwnMountNumber number, String8 name, Ptr<Entity> replica)
      : Channel(nullptr, nullptr),
        number_(number.wire()),
        name_(std::move(name)),
        root_(std::move(replica)) {
    countAsNested(root_ && root_->holder());
  }
  /// One that the peer asked for, which this side serves with that access.
  static Ptr<Mount> served(ServedMountNumber number, String8 name, Ptr<Entity> root,
                           Access access) {
    Ptr<Mount> mount = new Mount(number.wire(), std::move(name), std::move(root));
    mount->accessIs(access);
    return mount;
  }
  ~Mount() override;

  /// True while some live mount in the process, on any link, or one of ours that has yet to be
  /// answered, has a root that a parent holds. Until then a walk of what an entity holds finds
  /// no mount's root but its own.
  static bool anyIsNested() { return nestedMounts_.load(std::memory_order_relaxed) > 0; }

  const String8& name() const { return name_; }
  /// As the mounting side chose it, and the records carry it.
  U32 number() const { return number_; }
  /// The same, as the side that made the mount, or the side that serves it, keeps it.
  OwnMountNumber ownNumber() const;
  ServedMountNumber servedNumber() const;
  State state() const { return state_; }
  bool isComplete() const { return state_ == complete; }
  bool isLive() const { return state_ == syncing || state_ == complete; }
  /// Why the mount was refused, or has ended without being asked to.
  const String8& reason() const { return reason_; }
  /// What the publisher granted.
  Access access() const { return access_; }
  /// This is the publisher's side.
  bool isServed() const { return isServed_; }
  /// A live mount that the peer may write to, or one of ours, whose peer is the owner's side: its
  /// peer can make a change that others lack. One that may only read has no change of its own.
  bool mayBringChanges() const { return isLive() && (!isServed_ || access_ == Access::writable); }

  /// Null until the peer has answered a mount that brought no replica, and null too if the root is
  /// not a `T`.
  template <class T = Entity>
  Ptr<T> root() const {
    return dynamicCast<T>(root_);
  }
  /// The same, as the engine reads it.
  const Ptr<Entity>& rootEntity() const { return root_; }
  EntityId rootId() const { return rootId_; }

  /// What the peer said it could not send, which the replica therefore lacks until the peer sends
  /// that attribute of that entity again, or the mounts of the tree on the link end: an entity that
  /// is deleted leaves it until then. A mount of the tree on another link is told of each as it
  /// completes. One report kept for several trees is one copy.
  struct Omission {
    String8 subject;  ///< The entity's path, quoted, as the text gives it.
    String8 place;    ///< The attribute, and for an entry its key: `foo['key']`.
    String8 text;
  };
  using Omissions = std::vector<std::shared_ptr<const Omission>>;
  /// Those that the link keeps for the root's path, while the mount is live and may bring changes.
  const Omissions& omissions() const { return kept_ ? *kept_ : none_; }
  /// The root's path, quoted, as an omission names it: where the root lies now, by every parent.
  String8 rootSubject() const;
  /// What the link's mounts of the root's path share with other links. The link gives it before
  /// bind(), and while the mount is live, it is counted there, with its pairs with the mounts of
  /// other links that share its tree (MountIndex).
  const std::shared_ptr<Sharing>& sharing() const { return sharing_; }
  /// What the index keeps of the mount while it is live.
  const MountIndex::Indexed& indexed() const { return indexed_; }
  bool waitsForFeed() const { return waitsForFeed_; }
  const MissingArgument& awaited() const { return awaited_; }

 private:
  // The engine's moves. A host sees the mount's questions above, and ends it through its link's
  // unmount(); only the books of a link (LinkBooks), through these, change a mount.
  friend class LinkBooks;

  // Our side, as the publisher answers.

  /// The publisher has accepted the mount, with that access.
  void accept(Access granted) { accessIs(granted); }
  /// The root that the publisher sent, for a mount that brought no replica of its own.
  void rootIs(const Ptr<Entity>& sent) {
    if (!root_) root_ = sent;
  }

  // Both sides.

  /// The mount's root adapter is made on the link that writes to `out`, which isOn() then asks.
  void outIs(const Out* out) { out_ = out; }
  /// The root has its id on the link, and its state is on the way. `link` completes the mount
  /// there, until it ends.
  void bind(EntityId rootId, Completer& link);
  /// The one way to complete, once it may. On the publisher's side it waits until no delay is left
  /// and the feed is complete, and then the link tells the peer; on ours, the publisher has said
  /// *synced*, and the link lets the mounts that it feeds complete too. Only a syncing mount
  /// completes.
  void tryComplete();
  /// The reason that its end is to give, told in advance, as the link's end does.
  void endsFor(const String8& reason) { reason_ = reason; }
  /// Refused or ended, and never live again, as Link::endMount() ends it. An empty reason keeps
  /// the one that was given before. A mount that has ended already keeps its state, and takes a
  /// reason only if it had none.
  void end(State state, const String8& reason);

  // The publisher's side, while it syncs.

  /// Something is under way that the mount cannot complete without; endDelay() says that it is
  /// done.
  void delayCompletion() { ++delays_; }
  void endDelay();
  /// A served mount of a replica completes only once the replica's own mount, its feed, has.
  void waitForFeed(bool waits) { waitsForFeed_ = waits; }
  /// Grants no more than `most`, as a feed that may only be read does.
  void narrowTo(Access most);
  /// What the root's creation record waits for; a null referent if nothing. Returns true if it
  /// waits.
  bool await(MissingArgument missing) {
    awaited_ = missing;
    return awaited_.referent;
  }

  // What the link keeps for the mount's tree.

  void omissionsKeptIn(const Omissions* kept) { kept_ = kept; }
  void sharingIs(std::shared_ptr<Sharing> sharing) { sharing_ = std::move(sharing); }
  /// Its link has begun, or ceased, to count the pairs of its Sharing.
  void countingChanged() { MountIndex::countingChanged(indexed_); }
  /// The root of the live mount lies under other parents now: the index forgets where it lay until
  /// reindex(), between which its link keeps its tree by the new path.
  void unindex() { MountIndex::ended(indexed_); }
  void reindex() { MountIndex::bound(indexed_, *root_, sharing_, mayBringChanges()); }

  /// A served one.
  Mount(U32 number, String8 name, Ptr<Entity> root)
      : Channel(nullptr, nullptr),
        number_(number),
        name_(std::move(name)),
        root_(std::move(root)),
        isServed_(true) {}

  static inline const Omissions none_;

  void accessIs(Access access) {
    access_ = access;
    refusals_ = access == Access::writable ? Kiv_BitSet()
                : isServed_                ? AdapterFlag::refusesPeerWrites
                                           : AdapterFlag::refusesLocalWrites;
  }
  void countAsNested(bool nested) {
    if (std::exchange(isCountedAsNested_, nested) != nested) nestedMounts_ += nested ? 1 : -1;
  }

  U32 number_;  ///< Chosen by the mounting side.
  String8 name_;
  Ptr<Entity> root_;
  EntityId rootId_;
  State state_ = requested;
  Access access_ = Access::readOnly;
  bool isServed_ = false;      ///< This is the publisher's side.
  Completer* link_ = nullptr;  ///< From bind() until the mount ends.
  /// What a served mount waits for before it completes: the first states under way, and the
  /// debts of a relay's tree as its feed completed, each a CompletionDelay that a FlowOut holds,
  /// and the other CompletionDelays of the engine.
  size_t delays_ = 0;
  bool waitsForFeed_ = false;
  bool isCountedAsNested_ = false;
  /// Atomic, as links in other threads count too.
  static inline std::atomic<ptrdiff_t> nestedMounts_ = 0;
  MissingArgument awaited_;          ///< What a served root's creation record waits for.
  const Omissions* kept_ = nullptr;  ///< The link's, for the root's path.
  std::shared_ptr<Sharing> sharing_;
  MountIndex::Indexed indexed_;
  String8 reason_;
};

/// Delays a served mount's completion while it lives. Only the books of a link make one: a host
/// cannot hold a mount back, nor let it complete before its state is all there.
class CompletionDelay {
 public:
  CompletionDelay(CompletionDelay&& other) noexcept : mount_(std::move(other.mount_)) {}
  CompletionDelay(const CompletionDelay&) = delete;
  CompletionDelay& operator=(const CompletionDelay&) = delete;
  CompletionDelay& operator=(CompletionDelay&&) = delete;
  ~CompletionDelay();

 private:
  friend class LinkBooks;

  /// Of a mount that the books have delayed.
  explicit CompletionDelay(Mount& mount) : mount_(&mount) {}

  Ptr<Mount> mount_;  ///< Null once moved from.
};

inline Mount* Channel::mount() { return identity_ == this ? static_cast<Mount*>(this) : nullptr; }

}  // namespace Kiv::NboAttrLog
