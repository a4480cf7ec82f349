// One root on one link. The link holds it until it ends; it holds the root for as long as it lives.
//
// A mount moves only forwards, and only through its own transitions:
//
//   state      entered by                                                left for
//   requested  Link::mount(), or on the publisher's side the request     syncing, refused, ended
//   syncing    bind(): the root has its id, and its state is on the way  complete, refused, ended
//   complete   finishSyncing(): the publisher said *synced*, or, on its  ended
//              own side, no hold is left and the feed is complete
//   refused    end(refused, why)                                         -
//   ended      end(ended, why): an unmount, the link's end, or a reason  -
#pragma once

#include <kiv/entity/Entity.h>
#include <kiv/log/AdapterFlags.h>
#include <kiv/log/Record.h>

#include <atomic>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog {

class Out;

enum class Access : U8 { readOnly, writable };

/// A constructor argument that refers to an entity which is not on the log.
struct MissingArgument {
  AttributeId id = 0;
  const Entity* referent = nullptr;  ///< Null if none is missing.
};

class Mount;

/// What the adapters that reach one peer in one way on one log share: a mount, or a message channel
/// that the host names when it gives an entity an adapter. One that is no mount is only compared.
class Channel : public PtrInterface {
 public:
  /// The channel of an adapter that is given `named` on this log: `named` itself if it is one of
  /// the log's mounts; else one that stands for `named`, or for another log's mount, on this log.
  static Ptr<Channel> on(PtrInterface* named, const Out* out);

  /// Null unless the channel is a mount.
  Mount* mount();
  /// The same for channels that stand for the same thing.
  const PtrInterface* identity() const { return identity_; }

 protected:
  /// Without an identity, the channel is its own, as a mount is.
  Channel(const Out* out, const PtrInterface* identity)
      : out_(out), identity_(identity ? identity : this) {}

 private:
  friend class Mount;
  friend class Link;
  friend class Kiv::StreamAdapter;

  const Out* out_;  ///< Only compared.
  const PtrInterface* identity_;
  /// What a mount's access forbids on this side, which it gives every adapter. None elsewhere.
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

  Mount(U32 number, String8 name, Ptr<Entity> root)
      : Channel(nullptr, nullptr),
        number_(number),
        name_(std::move(name)),
        root_(std::move(root)) {}
  ~Mount() override { countAsNested(false); }

  /// True while some live mount in the process, on any link, has a root that is not a tree's
  /// root. Until then two mounts overlap only if they have the same root.
  static bool anyIsNested() { return nestedMounts_.load(std::memory_order_relaxed) > 0; }

  const String8& name() const { return name_; }
  State state() const { return state_; }
  bool isComplete() const { return state_ == complete; }
  /// Why the mount was refused, or has ended without being asked to.
  const String8& reason() const { return reason_; }
  /// What the publisher granted.
  Access access() const { return access_; }
  /// This is the publisher's side.
  bool isServed() const { return isServed_; }
  bool isLive() const { return state_ == syncing || state_ == complete; }

  /// Null until the peer has answered a mount that brought no replica.
  template <class T = Entity>
  Ptr<T> root() const {
    return dynamicCast<T>(root_);
  }

 private:
  friend class Demuxer;
  friend class Link;
  friend class Kiv::StreamAdapter;

  void bind(EntityId rootId) {
    rootId_ = rootId;
    state_ = syncing;
    countAsNested(root_->parent() != nullptr);
  }
  /// True if it was syncing, and is complete now.
  bool finishSyncing() {
    if (state_ != syncing) return false;
    state_ = State::complete;
    return true;
  }
  /// The reason that its end is to give, told in advance, as the link's end does.
  void endsFor(const String8& reason) { reason_ = reason; }
  /// An empty reason keeps the one that was given before.
  void end(State state, const String8& reason) {
    state_ = state;
    omissions_.clear();
    if (!reason.empty()) reason_ = reason;
    countAsNested(false);
  }
  void countAsNested(bool nested) {
    if (std::exchange(isCountedAsNested_, nested) != nested) nestedMounts_ += nested ? 1 : -1;
  }
  /// On the publisher's side: nothing is left to hold up its completion.
  bool mayComplete() const { return holds_ == 0 && !waitsForFeed_ && state_ == syncing; }

  U32 number_;  ///< Chosen by the mounting side.
  String8 name_;
  Ptr<Entity> root_;
  EntityId rootId_;
  State state_ = requested;
  Access access_ = Access::readOnly;
  bool isServed_ = false;  ///< This is the publisher's side.
  /// The first states under way of a served mount, each held by its FlowOut or by a MountHold.
  size_t holds_ = 0;
  /// A served mount of a replica completes only once the replica's own mount has.
  bool waitsForFeed_ = false;
  bool isCountedAsNested_ = false;
  /// Atomic, as links in other threads count too.
  static inline std::atomic<ptrdiff_t> nestedMounts_ = 0;
  MissingArgument awaited_;  ///< What a served root's creation record waits for.
  /// What the peer said it could not send, which the replica therefore lacks until the peer sends
  /// that attribute of that entity again, or the entity leaves the log. A mount of the tree on
  /// another link is told of each as it completes.
  struct Omission {
    const Entity* entity;  ///< Only compared, and dropped as the entity's adapter leaves.
    String8 attribute;
    String8 text;
  };
  std::vector<Omission> omissions_;
  String8 reason_;
};

inline Mount* Channel::mount() { return identity_ == this ? static_cast<Mount*>(this) : nullptr; }

}  // namespace Kiv::NboAttrLog
