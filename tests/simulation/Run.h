// One run of the simulation; the seed decides all of it.
//
// The owner's trees are replicated directly and through relays, in a chain that is sometimes longer
// and a star around the relay. It goes in rounds. A storm mixes changes, moving bytes, cuts and
// reactors while one host writes: the owner, or a replica that may write all the way to it. Then
// the bytes drain, every replica is compared with the owner, and the owner with what the writer
// wrote unless its host heard why that might be lost. Then comes an episode, which needs a calm
// start to know what to expect. While an episode keeps the owner still, each mount is compared with
// the owner the moment that it completes, however many hops away it is.
#pragma once

#include <simulation/Changer.h>
#include <simulation/Channel.h>
#include <simulation/Reactors.h>
#include <simulation/Slots.h>

#include <deque>
#include <optional>

namespace Simulation {

class Run {
 public:
  explicit Run(U64 seed);
  ~Run();

  /// Returns only if all is well.
  void play();

 private:
  static constexpr size_t everything = std::string::npos;

  Forest& owner() { return forests_.front(); }
  Channel& pickChannel() { return channels_[generator_.below(channels_.size())]; }

  // Run.cpp
  void addReplica(Forest& source, Access access);
  /// The channel, then the one that feeds its source, and so on up to the owner.
  std::vector<Channel*> pathOf(Channel& channel);
  /// The channels whose replicas can write all the way to the owner, over `hops` hops or more.
  std::vector<Channel*> writers(size_t hops = 1);
  /// A channel whose replica can write all the way to the owner.
  Channel* pickWriter();
  /// The replica of that channel makes the changes from now on; with null, the owner.
  void writerIs(Channel* channel);
  bool mayWrite();
  /// True if the writing replica's host has been told of nothing that could lose its writes.
  bool writerHeardNothing() const;
  /// True if that channel's replica is published onward, and so must keep its roots.
  bool isRelay(const Channel& channel) const;
  /// The channel, and every one that its replica feeds, however far along.
  std::vector<Channel*> fedBy(Channel& feed);
  /// Fails unless a mount that has just completed holds the owner's state, while that is still.
  void checkCompletion(Channel& channel, size_t tree);
  void storm();
  void change();
  void disturb(Channel& channel);
  void unmountSubject(Channel& channel);
  void moveSomeBytes(Channel& channel);
  size_t pickByteCount();
  void addReactor();
  Reactors::Action pickAction(Channel& channel);
  /// Moves bytes until all is quiet, but none of `leftAlone`'s.
  void drain(const Channel* leftAlone = nullptr);
  void mountEverything();
  /// The writer's host deletes the members that it has heard wait on the way for a referent that
  /// it has deleted.
  void deleteMembersThatWait();
  bool allComplete() const;
  void settle();

  // Episodes.cpp
  void playEpisode();
  void remountUnchanged();
  void changeCollectionUnderWay();
  void answerChanges();
  void mountReferentsLate();
  void mountReferentsAgain();
  void writeToReadOnlyReplica();
  void writeTooMuch();
  void mountInVain();
  void mountOntoWrongReplica();

  // LoadEpisodes.cpp
  void writeOnBothSides();
  void readTooSlowly();
  void completeMountUnderChanges();
  void reportOmissionsToNonReader();
  /// Often makes the entity too large to go out in one pass.
  void enlarge(const Place& place);

  // RelayEpisodes.cpp
  void remountFeedUnderLeaves();
  void omitOnOneHop();
  void followMemberOnward();
  void unmountFeedOfMemberAsItLeaves();
  void unmountWhileEndComes();
  void ownRootBesideRelayed();

  // ReferenceEpisodes.cpp
  void setReferencesAsReferentsEnd();
  void deleteReferentOfHeldMember();
  void crossReferencesWithOwnersChanges();

  Generator generator_;
  Limits limits_;
  U64 longTextOdds_ = 0;
  std::deque<Forest> forests_;
  std::deque<Channel> channels_;  ///< A source's own channel comes before its replicas'.
  Channel* writingChannel_ = nullptr;
  std::vector<Channel*> writerPath_;
  /// What the writer's host had heard, and how often its link was disturbed, as it began.
  size_t writerHeard_ = 0;
  std::optional<Changer> changer_;
  Reactors reactors_;
  /// The owner's trees while it changes nothing and all that it has changed is on its way. Empty
  /// at other times, when a mount may complete with an earlier state.
  std::vector<Contents> stillOwner_;
  /// How many more changes the reactors may make. None, except within a change of the writer's.
  int reactionsLeft_ = 0;
};

}  // namespace Simulation
