// The books of one link: the mounts that it serves, those that it made, its unmounts that the peer
// has yet to answer, the mount whose root comes next, and the served mounts whose root waits for a
// referent. The books alone move a mount, each move with what it changes of them, so that each
// rule of the books has one place; what delays a completion asks them for the delay.
//
// Only the engine includes this header: a host reaches a mount's moves through none of it.
#pragma once

#include <kiv/log/Mount.h>
#include <kiv/log/StreamAdapter.h>

#include <map>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog {

class KeptOmissions;
class MountedTrees;

class LinkBooks {
 public:
  /// One of ours. One that brings a replica has, until its root's creation record is applied or it
  /// ends, a root adapter that stands on the replica, off the link, so that the replica's onward
  /// mounts wait for the feed from the moment that it is asked for.
  struct OwnMount {
    Ptr<Mount> mount;
    Ptr<StreamAdapter> standIn;
  };
  /// One of ours that we unmounted, until the peer answers. Until it does, it may still send
  /// records for entities that have left, which are dropped, and the end of such a mount, which is
  /// reported: the peer may have refused what was written to the mount before the unmount.
  struct Unmounted {
    Ptr<Mount> mount;
    bool endIsHeard = false;  ///< The peer's end of it, sent before it heard, has arrived.
  };

  /// The link's trees and what it keeps for them, which the check of the books compares.
  LinkBooks(const MountedTrees& trees, const KeptOmissions& kept) : trees_(trees), kept_(kept) {}
  LinkBooks(const LinkBooks&) = delete;
  LinkBooks& operator=(const LinkBooks&) = delete;

  /// A move of mounts on the books begins, or ends: in a build with assertions, the books are
  /// checked as the outermost ends, for each mount that the moves touched, and now and then whole.
  /// Each move of the books is one, and so is Link::Move.
  void beginMove() {
#ifndef NDEBUG
    ++movesUnderWay_;
#endif
  }
  void endMove() {
#ifndef NDEBUG
    if (--movesUnderWay_ == 0) checkMoves();
#endif
  }

  // The mounts on the books, and those off them that the peer may still answer.

  const std::map<ServedMountNumber, Ptr<Mount>>& served() const { return served_; }
  const std::map<OwnMountNumber, OwnMount>& own() const { return mounts_; }
  /// Ours, and then those served.
  std::vector<Ptr<Mount>> all() const;
  /// It has not ended yet, and the link holds it.
  bool holds(const Mount& mount) const;
  /// One of ours that is still requested: the peer has yet to answer it, or has accepted it and
  /// its root's creation record has yet to arrive.
  Mount* awaited(OwnMountNumber number) const;
  Unmounted* unmountInFlight(OwnMountNumber number);
  bool hasUnmountsInFlight() const { return !unmountsInFlight_.empty(); }

  // Ours, as the publisher answers.

  /// Asks for the root under `name`, into `replica` if it is given.
  OwnMount& request(const String8& name, const Ptr<Entity>& replica);
  /// The publisher has accepted the mount, with that access: its root's creation comes next.
  void accept(Mount& mount, Access granted);
  /// The publisher has accepted a mount that we had unmounted: the creation that comes next is
  /// dropped.
  void acceptUnmounted() { acceptedUnmounted_ = true; }
  /// The mount whose root's creation comes next, or null; it is so only once.
  Ptr<Mount> takeAccepted() { return std::exchange(accepted_, nullptr); }
  /// True once if the creation that comes next is of a mount that we unmounted.
  bool takeAcceptedUnmounted() { return std::exchange(acceptedUnmounted_, false); }
  /// The root that the publisher sent, for a mount that brought no replica of its own.
  void rootIs(Mount& mount, const Ptr<Entity>& sent);
  /// The mount's root is about to be bound: what stood on its replica meanwhile goes.
  void standInGoes(const Mount& mount) { mounts_.at(mount.ownNumber()).standIn = nullptr; }
  /// The peer has answered our unmount. Returns false if none of that number was in flight.
  bool unmountAnswered(OwnMountNumber number);

  // Served ones.

  /// Serves the peer's mount under a number that must be free.
  Ptr<Mount> serve(ServedMountNumber number, const String8& name, const Ptr<Entity>& root,
                   Access access);
  /// The served mount's root waits for `missing`, unless its referent is null. Returns true if it
  /// waits.
  bool await(Mount& served, MissingArgument missing);
  /// `referent` has come onto the link: the served mounts that waited for it no longer do.
  std::vector<Ptr<Mount>> wakeAwaiting(const Entity* referent);
  /// What follows the feed: it grants no more than `most`, and waits for the feed, or not.
  void follow(Mount& served, Access most);
  void waitForFeed(Mount& served, bool waits);
  /// Holds back the completion of `served` for as long as the delay lives: the one way in which
  /// the engine delays one.
  static CompletionDelay delay(Mount& served) {
    served.delayCompletion();
    return CompletionDelay(served);
  }
  /// The end of a delay, which CompletionDelay calls.
  static void endDelay(Mount& served) { served.endDelay(); }

  // What the link keeps for a live mount's tree, which KeptOmissions gives it and changes.

  static void keptIn(Mount& mount, const Mount::Omissions* omissions,
                     std::shared_ptr<Sharing> sharing) {
    mount.omissionsKeptIn(omissions);
    if (sharing) mount.sharingIs(std::move(sharing));
  }
  /// Its link has begun, or ceased, to count the pairs of its Sharing.
  static void countingChanged(Mount& mount) { mount.countingChanged(); }
  /// The live mount's root lies elsewhere now, or what lies above it does: its entry in the index,
  /// and the tree that `kept` keeps it in, follow where it lies.
  void moved(Mount& mount, KeptOmissions& kept);

  // Both sides.

  /// The mount's root adapter is made on the link that writes to `out`.
  void outIs(Mount& mount, const Out* out);
  /// The root has its id on the link, and its state is on the way.
  void bind(Mount& mount, EntityId rootId, Mount::Completer& link);
  /// Completes the mount once it may.
  void tryComplete(Mount& mount);
  /// The mount has completed, as a delay that ended let it: the check looks at it too.
  void completed(const Mount& mount) { touch(mount, Mount::syncing); }
  /// Gives each mount the reason that its end with the link is to give.
  void explainEnd(const String8& reason);
  /// Ends the mount refused or ended, and takes it off the books unless it had left them already
  /// as an unmount in flight. Returns true if it was one of ours that was to fill a replica and
  /// had not had its root.
  bool end(Mount& mount, Mount::State state, const String8& reason);
  /// Our unmount of `mount` is on its way to the peer.
  void unmounting(Mount& mount);
  /// The link ends: the books are empty from now on, and what they held is returned, to be
  /// released once the link is.
  std::pair<std::vector<Ptr<Mount>>, std::map<OwnMountNumber, Unmounted>> clear();

  /// What is wrong of the books about `mount`, which was `before` as the move began: null if they
  /// agree with it. It costs what the mount's own entries do.
  const char* faultOf(const Mount& mount, Mount::State before) const;
  /// The same of the whole books, and of the link's trees and what it keeps for them.
  const char* fault() const;

 private:
  class Move {
   public:
    explicit Move(LinkBooks& books) : books_(books) { books_.beginMove(); }
    ~Move() { books_.endMove(); }
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;

   private:
    LinkBooks& books_;
  };

  /// Notes that the move under way touches `mount`, which was `before`.
  void touch([[maybe_unused]] const Mount& mount, [[maybe_unused]] Mount::State before) {
#ifndef NDEBUG
    if (isTouched_.insert(&mount).second) touched_.emplace_back(&mount, before);
#endif
  }
  void touch(const Mount& mount) { touch(mount, mount.state()); }
  /// Checks what the moves touched, and the whole books once in as many checks as they hold.
  void checkMoves();
  /// What faultOf() finds of one of ours, and of a live mount.
  const char* faultOfOwn(const Mount& mount) const;
  const char* faultOfLive(const Mount& mount) const;

  const MountedTrees& trees_;
  const KeptOmissions& kept_;
#ifndef NDEBUG
  int movesUnderWay_ = 0;
  /// What the moves under way touched, with the state that each had before, held until the check.
  std::vector<std::pair<Ptr<const Mount>, Mount::State>> touched_;
  std::unordered_set<const Mount*> isTouched_;
  /// Moves checked since the whole books last were: they are, once as many as they hold.
  size_t checksSinceWhole_ = 0;
#endif
  std::map<ServedMountNumber, Ptr<Mount>> served_;
  std::map<OwnMountNumber, OwnMount> mounts_;
  U32 lastMountNumber_ = 0;  ///< Of our latest mount.
  /// The served mounts whose creation record waits for an entity that it refers to.
  std::set<std::pair<const Entity*, ServedMountNumber>> awaitingMounts_;
  Ptr<Mount> accepted_;  ///< The mount whose creation record comes next.
  /// The peer accepted a mount that we had unmounted: its creation record comes next, and is
  /// dropped.
  bool acceptedUnmounted_ = false;
  /// Our unmounts that the peer has yet to answer, by our numbers.
  std::map<OwnMountNumber, Unmounted> unmountsInFlight_;
};

}  // namespace Kiv::NboAttrLog
