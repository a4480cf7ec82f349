#include <kiv/core/ScopedValue.h>
#include <simulation/Processes.h>
#include <simulation/Report.h>
#include <simulation/Run.h>

#include <algorithm>

namespace Simulation {
namespace {

template <class T>
T pickOne(Generator& generator, std::initializer_list<T> choices) {
  return choices.begin()[generator.below(choices.size())];
}

}  // namespace

Run::Run(U64 seed) : generator_(seed) {
  generator_.variety = pickOne<U64>(generator_, {3, 6, 6, 20});
  generator_.namePadding = pickOne<size_t>(generator_, {0, 0, 300, 3000});
  longTextOdds_ = pickOne<U64>(generator_, {0, 20, 5, 2});
  limits_.bufferSize = pickOne<size_t>(generator_, {49152, 49152, 60000, Limits().bufferSize});
  limits_.maxTextSize = limits_.maxRecordSize = 256 * 1024;

  const std::vector<KivType*> types = rootTypes();
  forests_.push_back({"owner", {}});
  owner().plant(*types[seed % types.size()], generator_);

  const auto anyAccess = [&] { return generator_.oneIn(2) ? Access::writable : Access::readOnly; };
  addReplica(owner(), Access::writable);
  addReplica(owner(), Access::readOnly);
  if (generator_.oneIn(4)) addReplica(owner(), anyAccess());
  // A chain, sometimes of up to four hops, and sometimes a star around the relay.
  Forest& relay = pickChannel().replica.forest;
  addReplica(relay, anyAccess());
  if (generator_.oneIn(3)) addReplica(relay, anyAccess());
  if (generator_.oneIn(3)) addReplica(channels_.back().replica.forest, anyAccess());
  if (generator_.oneIn(3)) addReplica(channels_.back().replica.forest, anyAccess());
  writerIs(nullptr);
}

// An onward channel may hold an error from its source's end as yet unheard: the end of a link
// that it had not been given, which its host would hear on the next turn of its loop. Without a
// handler it would go to the standard error stream. So each hears what it holds, and goes before
// its source, whose end would give it another.
Run::~Run() {
  reactors_.clear();
  for (; !channels_.empty(); channels_.pop_back()) {
    for (Channel::End* end : {&channels_.back().source, &channels_.back().replica}) {
      if (end->link) end->link->output();
    }
  }
}

void Run::addReplica(Forest& source, Access access) {
  const std::string name = "replica" + std::to_string(forests_.size());
  step("%s follows %s, %s", name.c_str(), source.name.c_str(),
       access == Access::writable ? "writable" : "read-only");
  forests_.push_back({name, std::vector<Ptr<Entity>>(source.roots.size())});
  channels_.emplace_back(source, forests_.back(), access, limits_, &source != &owner());
  for (Channel& other : channels_) {
    if (&other.replica.forest == &source) channels_.back().feed = &other;
  }
  channels_.back().completed = [this](Channel& channel, size_t tree) {
    checkCompletion(channel, tree);
  };
}

std::vector<Channel*> Run::pathOf(Channel& channel) {
  std::vector<Channel*> path{&channel};
  while (path.back()->feed) path.push_back(path.back()->feed);
  return path;
}

std::vector<Channel*> Run::writers(size_t hops) {
  std::vector<Channel*> writable;
  for (Channel& channel : channels_) {
    const auto path = pathOf(channel);
    const auto isWritable = [](const Channel* hop) { return hop->access() == Access::writable; };
    if (path.size() >= hops && std::ranges::all_of(path, isWritable)) writable.push_back(&channel);
  }
  return writable;
}

Channel* Run::pickWriter() {
  const std::vector<Channel*> writable = writers();
  return writable[generator_.below(writable.size())];
}

void Run::play() {
  if (!generator_.oneIn(4)) changer_->fill();
  for (U64 rounds = 2 + generator_.below(3); rounds > 0; --rounds) {
    storm();
    settle();
    playEpisode();
    writerIs(generator_.oneIn(3) ? pickWriter() : nullptr);
  }
  if (generator_.oneIn(8)) playThreeProcesses(generator_);
  // Everything must be freed from the middle of things too.
  if (generator_.oneIn(2)) storm();
}

// The changes go up the writer's path to the owner, and from each host on it down every other. A
// relay also passes on to the writer what its own source sends as it is mounted anew.
void Run::writerIs(Channel* channel) {
  writingChannel_ = channel;
  writerPath_ = channel ? pathOf(*channel) : std::vector<Channel*>();
  changer_.emplace(channel ? channel->replica.forest : owner(), generator_);
  changer_->longTextOddsIs(longTextOdds_);
  step("%s writes", changer_->forest().name.c_str());
  for (Channel& each : channels_) {
    each.source.maySend = &each != channel || writerPath_.size() > 1;
    each.replica.relaysWrites = &each != channel && std::ranges::count(writerPath_, &each) > 0;
    each.replica.maySend = each.replica.relaysWrites;
  }
  writerHeard_ = channel ? channel->replica.heard + channel->disturbances() : 0;
}

// While a replica is being mounted, it is the owner that writes to it.
bool Run::mayWrite() {
  if (!writingChannel_) return true;
  if (!writingChannel_->isComplete()) return false;
  writingChannel_->replica.maySend = true;
  return true;
}

bool Run::writerHeardNothing() const {
  if (!writingChannel_ || !writingChannel_->isComplete()) return false;
  return writingChannel_->replica.heard + writingChannel_->disturbances() == writerHeard_;
}

bool Run::isRelay(const Channel& channel) const {
  return std::ranges::any_of(channels_, [&](const Channel& other) {
    return &other.source.forest == &channel.replica.forest;
  });
}

std::vector<Channel*> Run::fedBy(Channel& feed) {
  std::vector<Channel*> fed;
  for (Channel& channel : channels_) {
    if (std::ranges::count(pathOf(channel), &feed) > 0) fed.push_back(&channel);
  }
  return fed;
}

// Each hop along the way says what its mount was doing, which tells a relay that completed its own
// mount too early from one that passed on too little. A relay whose feed has ended, or was refused,
// serves the replica as it has it, and the mount of it ends once the feed begins again. One that
// asked for its feed before it heard of the mount completes the mount only with the feed.
void Run::checkCompletion(Channel& channel, size_t tree) {
  if (!channel.completedWithFeed(tree)) return;
  const std::vector<Channel*> path = pathOf(channel);
  std::string hops;
  for (const Channel* hop : path) {
    if (hop != &channel) hops += "; " + hop->replica.forest.name + "'s is " + hop->stateOf(tree);
  }
  const std::string mount =
      channel.replica.forest.name + "'s mount of tree " + std::to_string(tree);
  const auto isComplete = [&](const Channel* hop) { return hop->isComplete(tree); };
  if (channel.askedAfterFeed(tree) && !std::ranges::all_of(path, isComplete)) {
    fail(mount + " completed before its feed" + hops);
  }
  if (stillOwner_.empty()) return;
  const Forest& replica = channel.replica.forest;
  requireSame(stillOwner_[tree], contentsOf(Site{{Kiv::wrap(replica.roots[tree]), tree}, "/"}),
              mount + " completed with a stale state" + hops);
}

void Run::storm() {
  const U64 changeOdds = pickOne<U64>(generator_, {2, 2, 4});
  const U64 disturbanceOdds = pickOne<U64>(generator_, {10, 40, 400});
  const U64 steps = 50 + generator_.below(400);
  std::vector<U64> stalledUntil(channels_.size());

  for (U64 now = 0; now < steps; ++now) {
    const size_t number = generator_.below(channels_.size());
    Channel& channel = channels_[number];
    if (generator_.oneIn(changeOdds) && mayWrite()) {
      change();
    } else if (generator_.oneIn(disturbanceOdds)) {
      disturb(channel);
    } else if (generator_.oneIn(40)) {
      stalledUntil[number] = now + generator_.below(steps / 2);
    } else if (generator_.oneIn(10)) {
      addReactor();
    } else if (now >= stalledUntil[number]) {
      for (size_t tree = 0; tree < owner().roots.size(); ++tree) {
        if (generator_.oneIn(3)) channel.mount(tree);
      }
      moveSomeBytes(channel);
    }
  }
  reactors_.clear();
}

void Run::change() {
  const Kiv::ScopedValue reactions(reactionsLeft_, 4);
  changer_->changeAnything();
}

void Run::disturb(Channel& channel) {
  if (generator_.oneIn(4)) return unmountSubject(channel);
  moveSomeBytes(channel);
  channel.cut();

  Forest& replica = channel.replica.forest;
  if (generator_.oneIn(5) && &channel != writingChannel_ && !isRelay(channel)) {
    step("%s starts afresh", replica.name.c_str());
    std::ranges::fill(replica.roots, nullptr);
  }
}

// The other trees stay mounted, since references lead into them. Nor does a writer with such trees
// unmount, or a relay between it and the owner: the owner might answer that hop's next mount with a
// reference to what the writer has deleted meanwhile.
void Run::unmountSubject(Channel& channel) {
  const bool isOnWritersPath = std::ranges::count(writerPath_, &channel) > 0;
  if (!isOnWritersPath || owner().roots.size() == 1) channel.unmount(owner().subject());
}

void Run::moveSomeBytes(Channel& channel) {
  for (Channel::End* end : {&channel.replica, &channel.source}) {
    const size_t taken = pickByteCount();
    channel.move(*end, taken, generator_.oneIn(2) ? everything : pickByteCount());
  }
}

size_t Run::pickByteCount() {
  return generator_.below(pickOne<size_t>(generator_, {30, 300, 5000, 40'000, 300'000}));
}

void Run::addReactor() {
  Channel& channel = pickChannel();
  const Forest& forest = generator_.oneIn(2) ? changer_->forest() : channel.replica.forest;
  const size_t tree = generator_.below(forest.roots.size());
  if (!forest.roots[tree]) return;
  const Place place = forest.pick(tree, generator_);
  if (generator_.oneIn(8)) return reactors_.addRethrowing(place);
  const U64 lifetime = 1 + generator_.below(12);
  const bool isWeak = generator_.oneIn(4);
  reactors_.add(place, pickAction(channel), lifetime, isWeak);
}

Reactors::Action Run::pickAction(Channel& channel) {
  const auto changing = [this](auto change) {
    return [=, this](const Event& event) {
      if (reactionsLeft_ == 0 || !changer_->forest().holds(event.place.entity())) return;
      --reactionsLeft_;
      step("  a reactor answers:");
      change(*changer_, event);
    };
  };
  switch (generator_.below(12)) {
    case 0:
      return [&channel](const Event&) {
        step("  a reactor closes the link of %s", channel.replica.forest.name.c_str());
        channel.closeReplica();
      };
    case 1:
      return [this, &channel](const Event&) { unmountSubject(channel); };
    case 2:
    case 3:
      return [](const Event&) { throw PlannedFailure(); };
    case 4:
    case 5:
      return changing([](Changer& by, const Event& event) { by.remove(event.place.entity()); });
    case 6:
    case 7:
    case 8:
      return changing([](Changer& by, const Event& event) {
        by.rewrite(event.place, event.attribute, event.key);
      });
    default:
      return changing([](Changer& by, const Event&) { by.changeAnything(); });
  }
}

void Run::drain(const Channel* leftAlone) {
  // Far more than the largest forest needs, at a buffer for each turn.
  constexpr int mostTurns = 100'000;
  constexpr int slowTurns = 20;
  step("the bytes drain");
  const auto isQuiet = [&](const Channel& channel) {
    return &channel == leftAlone || channel.isQuiet();
  };
  for (int turn = 0; !std::ranges::all_of(channels_, isQuiet); ++turn) {
    require(turn < mostTurns, "the log does not fall quiet");
    for (Channel& channel : channels_) {
      if (&channel == leftAlone) continue;
      if (turn < slowTurns) {
        moveSomeBytes(channel);
      } else {
        channel.move(channel.replica, everything, everything);
        channel.move(channel.source, everything, everything);
      }
    }
  }
}

void Run::mountEverything() {
  // Again, for a replica of a replica whose source had no root the time before, or whose mount
  // ended as its source's mount began. Each time reaches one hop further.
  for (size_t time = 0; time < 2 || (time <= channels_.size() && !allComplete()); ++time) {
    for (Channel& channel : channels_) {
      const size_t count = owner().roots.size();
      const size_t first = generator_.below(count);
      for (size_t i = 0; i < count; ++i) channel.mount((first + i) % count);
    }
    drain();
    deleteMembersThatWait();
  }
}

// Nothing else ends such a wait, nor lets a mount of the member's tree complete: the host deletes
// the member even before its own mount is complete. It does so on the link on which it heard, or
// on the next, whose mount waits for the member and so hears again.
void Run::deleteMembersThatWait() {
  Channel* writer = writingChannel_;
  if (!writer || !writer->isConnected() || !writer->replica.link->isOpen()) return;
  if (!std::exchange(writer->replica.heardWaitOnTheWay, false)) return;
  step("%s's host deletes what waits on the way", writer->replica.forest.name.c_str());
  writer->replica.maySend = true;
  changer_->dropDanglingReferences(true);
  drain();
}

bool Run::allComplete() const {
  return std::ranges::all_of(channels_,
                             [](const Channel& channel) { return channel.isComplete(); });
}

void Run::settle() {
  deleteMembersThatWait();
  // A replica's host that hears nothing, and whose own link is not cut, loses no write: not even
  // once the end of a mount further up, which may have been on its way, has arrived. What refers
  // to nothing cannot go out, and is dropped first.
  std::optional<std::string> written;
  // What a writer whose writes are answered has written is what it holds once the answers to its
  // last writes have come back.
  if (writingChannel_ && writingChannel_->replica.isAnswered) drain();
  if (writerHeardNothing()) {
    changer_->dropDanglingReferences();
    written = changer_->forest().describe();
  }
  mountEverything();
  if (written && writerHeardNothing() && owner().describe() != *written) {
    requireSame(*written, owner());
    fail("a replica's write was swept, and nobody was told");
  }
  // A cut may have left the owner with a dangling reference, which holds up the writer's mount.
  if (!mayWrite()) writerIs(nullptr);
  changer_->dropDanglingReferences();
  drain();

  const std::string expected = owner().describe();
  for (Channel& channel : channels_) {
    if (!channel.isComplete()) fail(channel.replica.forest.name + " has an incomplete mount");
    requireSame(expected, channel.replica.forest);
    channel.requireNothingOwed();
    channel.requireSameIdentities();
    // Not always: to note an entity keeps it alive, and its destruction is worth testing too.
    if (generator_.oneIn(2)) channel.noteIdentities();
  }
  step("all are equal");
}

}  // namespace Simulation
