// What the engine of a link asks of the link, the one way in which it reaches up to it: the demuxer
// holds the link only as this, and the adapters reach their link through their demuxer so. The link
// implements it, privately; the host has no use for it.
#pragma once

#include <kiv/core/String8.h>
#include <kiv/log/Record.h>

namespace Kiv {
class Entity;
}

namespace Kiv::NboAttrLog {

class Mount;

/// What a demuxer asks of the link that owns it, the one way in which it reaches the link, as
/// Mount::Completer is a mount's.
class LinkSide {
 public:
  /// A mount's root waits its turn to start, and has it.
  virtual void takeTurn(const Entity* root) = 0;
  /// `referent` has come onto the link: the served mounts whose creation waited for it go on.
  virtual void wakeMountsAwaiting(const Entity* referent) = 0;
  /// This side could not pass on a change of `entity`'s: the other links of its tree that may have
  /// made it hear `text`.
  virtual void tellBack(const String8& text, const Entity& entity) = 0;
  /// Writes an omission to the link's peer, or holds it while the peer does not read. It goes to
  /// `about`, the entity that it names, where that has an id on the link.
  virtual void tellOmission(const String8& text, const Entity* about) = 0;
  virtual bool publishes(const Entity& root) const = 0;
  /// True if the entity, or what holds it, is published on the link to be read only.
  virtual bool isPublishedReadOnly(const Entity* entity) const = 0;
  /// The root's adapter leaves the link of its own accord: its live mount ends for `reason`.
  virtual void rootLeaves(Mount& mount, const String8& reason) = 0;
  /// The peer has said *synced* of the root of one of ours: the mount completes once it may.
  virtual void syncedArrived(Mount& own) = 0;
  /// The peer has sent the value at `place` of `entity` again, in the tree of `mount`: what the
  /// link's trees kept of it as missing is forgotten. Returns true if the mount's tree had kept it.
  virtual bool forgetOmission(Mount& mount, const Entity& entity, const String8& place) = 0;

  /// Why the mounts served of a tree end, or are refused, as it leaves a replica, or its own tree.
  static constexpr const char* leftFeedReason = "the root has left the replica that feeds it";
  static constexpr const char* leftTreeReason = "the root has left its tree";

 protected:
  ~LinkSide() = default;
};

}  // namespace Kiv::NboAttrLog
