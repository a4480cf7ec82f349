// What the engine of a link asks of the link. The link implements it, privately; the host has no
// use for it. The demuxer also hands the link itself on, to the adapters and to the link's relays,
// which reach it so.
#pragma once

#include <kiv/core/String8.h>
#include <kiv/log/Record.h>

namespace Kiv {
class Entity;
}

namespace Kiv::NboAttrLog {

class Mount;

/// What a demuxer asks of the link that owns it, as Mount::Completer is what a mount asks.
class LinkSide {
 public:
  /// A mount's root waits its turn to start, and has it.
  virtual void takeTurn(const Entity* root) = 0;
  /// `referent` has come onto the link: the served mounts whose creation waited for it go on.
  virtual void wakeMountsAwaiting(const Entity* referent) = 0;
  /// This side could not pass on a change of `entity`'s: the other links of its tree that may have
  /// made it hear `text`.
  virtual void tellBack(const String8& text, const Entity& entity) = 0;
  /// Writes an omission to the link's peer, or holds it while the peer does not read.
  virtual void tellOmission(const String8& text) = 0;
  virtual bool publishes(const Entity& root) const = 0;

 protected:
  ~LinkSide() = default;
};

}  // namespace Kiv::NboAttrLog
