// One run of the simulation; the seed decides all of it.
//
// It goes in rounds. A storm mixes changes, moving bytes, cuts and reactors while one side writes.
// Then the bytes drain and every replica is compared with the owner. Then comes an episode, which
// needs a calm start to know what to expect.
#pragma once

#include <simulation/Changer.h>
#include <simulation/Channel.h>
#include <simulation/Reactors.h>

#include <deque>
#include <optional>

namespace Simulation {

class Run {
 public:
  explicit Run(U64 seed);
  ~Run() { reactors_.clear(); }

  /// Returns only if all is well.
  void play();

 private:
  static constexpr size_t everything = std::string::npos;

  Forest& owner() { return forests_.front(); }
  Channel& pickChannel() { return channels_[generator_.below(channels_.size())]; }

  // Run.cpp
  void addReplica(Forest& source, Access access);
  /// The replica of that channel makes the changes from now on; with null, the owner.
  void writerIs(Channel* channel);
  bool mayWrite();
  /// True if that channel's replica is published onward, and so must keep its roots.
  bool isRelay(const Channel& channel) const;
  void storm();
  void change();
  void disturb(Channel& channel);
  void unmountSubject(Channel& channel);
  void moveSomeBytes(Channel& channel);
  size_t pickByteCount();
  void addReactor();
  Reactors::Action pickAction(Channel& channel);
  void drain();
  void mountEverything();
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
  /// Often makes the entity too large to go out in one pass.
  void enlarge(const Place& place);

  Generator generator_;
  Limits limits_;
  U64 longTextOdds_ = 0;
  std::deque<Forest> forests_;
  std::deque<Channel> channels_;  ///< A source's own channel comes before its replicas'.
  Channel* writingChannel_ = nullptr;
  std::optional<Changer> changer_;
  Reactors reactors_;
  /// How many more changes the reactors may make. None, except within a change of the writer's.
  int reactionsLeft_ = 0;
};

}  // namespace Simulation
