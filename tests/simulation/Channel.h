// What joins a replica to its source: one connection after another, and the mounts on each.
#pragma once

#include <simulation/Forest.h>
#include <simulation/Wire.h>

#include <algorithm>
#include <functional>

namespace Simulation {

using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Error;
using Kiv::NboAttrLog::Limits;
using Kiv::NboAttrLog::Mount;

/// What a mount is doing, for a message.
const char* nameOf(Mount::State state);

/// What a tree is published as.
inline std::string treeName(size_t tree) { return "tree" + std::to_string(tree); }

class Channel {
 public:
  /// One side of the connection, and what it has sent.
  struct End {
    Forest& forest;
    Ptr<Link> link = nullptr;
    Wire sent = {};
    /// While this is false, an entity's record from this side is an echo.
    bool maySend = false;
    /// A relay's end that passes on what a replica further along writes. A new connection does
    /// not change that, as it does `maySend` for the writer's own.
    bool relaysWrites = false;
    /// The kinds of error that do not fail the run, and those of them that have come.
    std::vector<Error::Kind> tolerated = {};
    std::vector<Error::Kind> reported = {};
    /// Of an onward channel, whose mounts end when those of its source do.
    bool followsAReplica = false;
    /// Every error that it has heard, tolerated or not.
    size_t heard = 0;
    /// Since it connected, a mount on its link has ended with the mount of its source. Until its
    /// peer hears of it, what it sends may name what has gone with it.
    bool heardEndOfSource = false;
    /// Of a replica published read-only, which has made no change that could have gone no
    /// further.
    bool mayOnlyRead = false;
    /// While no hop before it leaves out a change, it may hear only omissions told back.
    bool lacksNothing = false;
    /// It has heard that a reference which it wrote waits at a relay, for a referent that is not
    /// mounted on the way. A member's fixed one, whose referent has gone, waits there for good,
    /// until the host deletes the member.
    bool heardWaitOnTheWay = false;
    /// It has heard that a mount waits for an entity that its own host deleted, to which a
    /// reference of its tree still leads.
    bool heardLostReferent = false;
    /// It unmounts trees and mounts them again: a reference of its peer's into such a tree that
    /// crosses the unmount names nothing as it arrives, and is read as null, until the peer sends
    /// it again with the new mount.
    bool remountsReferents = false;
    /// It has refused a reference of its peer's that named nothing here. From then on, on this
    /// connection, it answers the peer's writes of that place with its own value.
    bool answersWrites = false;
    /// It has heard that its peer refused a reference of its that named nothing there. From then
    /// on, on this connection, its writes of that place are answered, and until the answer to its
    /// last write arrives its replica may hold the answer to an earlier one.
    bool isAnswered = false;
  };

  /// `onward` if `from` is itself a replica.
  Channel(Forest& from, Forest& to, Access access, const Limits& limits, bool onward)
      : source{from}, replica{to}, access_(access), limits_(limits) {
    source.followsAReplica = replica.followsAReplica = onward;
    replica.mayOnlyRead = access == Access::readOnly;
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  Access access() const { return access_; }
  /// They apply from the next connection.
  void limitsAre(const Limits& limits) { limits_ = limits; }
  /// What a tree's mount is doing, for a message.
  std::string stateOf(size_t tree) const;
  bool isConnected() const { return bool(source.link); }
  bool isComplete(size_t tree) const;
  bool isComplete() const;
  bool hasEnded(size_t tree) const;
  /// True if the tree's mount is asked for, syncing or complete.
  bool follows(size_t tree) const;
  /// True if an onward mount on this link has ended with the mount of its source.
  bool hasEndedWithSource() const;
  bool isQuiet() const;

  /// Asks for a tree, connecting first if need be, or anew if an onward mount has ended with its
  /// source's. Does nothing if it has been asked for, or if the source lacks it as yet.
  void mount(size_t tree);
  void unmount(size_t tree);
  /// Moves bytes from that end: at most `taken` onto the wire, at most `delivered` off it.
  void move(End& from, size_t taken, size_t delivered);
  /// Closes the replica's link, which complains if a reference still waits.
  void closeReplica();
  /// Loses what is on the wire, and tells both sides. Returns true if either complained.
  bool cut();

  /// Fails if an adapter on this connection still has a FlowOut.
  void requireNothingOwed() const;
  /// Notes which of the source's entities each of the replica's stands for. Until the mount ends,
  /// it must stand for no other: what the source has made anew is new in the replica too.
  void noteIdentities();
  void requireSameIdentities();
  /// How often the replica's link was cut or closed, or one of its mounts given up.
  size_t disturbances() const { return disturbances_; }
  /// True if no channel that feeds this one's source, however far up, has been disturbed since the
  /// tree was asked for. A relay whose feed ends meanwhile may complete the mount with its replica
  /// as it has it, and end it once the feed begins again.
  bool hasSteadyFeed(size_t tree) const;
  /// True if the tree's mount completed with a steady feed, while every hop further up followed
  /// its own and had completed so too, if it had completed. A relay that has no feed completes a
  /// mount with its replica as it has it, and ends it once its feed begins; until that end arrives,
  /// what is mounted from that replica onward is no newer.
  bool completedWithFeed(size_t tree) const { return completedWithFeed_[tree]; }
  /// True if each relay on the way had asked for its feed of the tree as it was asked for the tree,
  /// and its feed has not been disturbed since, so that none could complete the mount before the
  /// feed.
  bool askedAfterFeed(size_t tree) const {
    return !feed || (fedAtMount_[tree] && hasSteadyFeed(tree) && feed->askedAfterFeed(tree));
  }

  End source;
  End replica;
  /// The channel whose replica is this one's source, if that is not the owner.
  Channel* feed = nullptr;
  /// Hears each tree whose mount has turned complete as bytes move.
  std::function<void(Channel&, size_t tree)> completed;

 private:
  void connect();
  size_t disturbancesUpstream() const;
  bool hasFollowedFeed(size_t tree) const;
  /// Fails if a mount that had its feed asked for before it ended as if that feed had started anew.
  void requireTrueEnd(size_t tree) const;
  bool hangUp(End& end, const Wire& incoming);

  Access access_;
  Limits limits_;
  std::vector<bool> published_;
  std::vector<Ptr<Mount>> mounts_;
  std::vector<bool> wasComplete_;
  std::vector<bool> completedWithFeed_;
  std::vector<size_t> upstreamAtMount_;
  /// The feed was asked for, or under way, as the tree was asked for, so that only a feed that
  /// starts anew mounts the relay's replica anew.
  std::vector<bool> fedAtMount_;
  std::vector<std::pair<Ptr<Entity>, Kiv::EntityId>> identities_;
  size_t disturbances_ = 0;
};

/// Lets one end of a channel hear errors of one kind until the end of the scope.
class Expectation {
 public:
  Expectation(Channel::End& end, Error::Kind kind) : end_(end), kind_(kind) {
    end.tolerated.push_back(kind);
  }
  Expectation(const Expectation&) = delete;
  Expectation& operator=(const Expectation&) = delete;
  ~Expectation() {
    std::erase(end_.tolerated, kind_);
    std::erase(end_.reported, kind_);
  }

  bool isMet() const { return std::ranges::count(end_.reported, kind_) > 0; }

 private:
  Channel::End& end_;
  Error::Kind kind_;
};

}  // namespace Simulation
