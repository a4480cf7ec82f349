#include <kiv/core/ScopedValue.h>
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
  Forest& relay = pickChannel().replica.forest;
  addReplica(relay, anyAccess());
  writerIs(nullptr);
}

void Run::addReplica(Forest& source, Access access) {
  const std::string name = "replica" + std::to_string(forests_.size());
  step("%s follows %s, %s", name.c_str(), source.name.c_str(),
       access == Access::writable ? "writable" : "read-only");
  forests_.push_back({name, std::vector<Ptr<Entity>>(source.roots.size())});
  channels_.emplace_back(source, forests_.back(), access, limits_);
}

void Run::play() {
  if (!generator_.oneIn(4)) changer_->fill();
  for (U64 rounds = 2 + generator_.below(3); rounds > 0; --rounds) {
    storm();
    settle();
    playEpisode();
    writerIs(generator_.oneIn(3) ? &channels_.front() : nullptr);
  }
  // Everything must be freed from the middle of things too.
  if (generator_.oneIn(2)) storm();
}

void Run::writerIs(Channel* channel) {
  writingChannel_ = channel;
  changer_.emplace(channel ? channel->replica.forest : owner(), generator_);
  changer_->longTextOddsIs(longTextOdds_);
  step("%s writes", changer_->forest().name.c_str());
  for (Channel& each : channels_) {
    each.source.maySend = &each != channel;
    each.replica.maySend = false;
  }
}

// While a replica is being mounted, it is the owner that writes to it.
bool Run::mayWrite() {
  if (!writingChannel_) return true;
  if (!writingChannel_->isComplete()) return false;
  writingChannel_->replica.maySend = true;
  return true;
}

bool Run::isRelay(const Channel& channel) const {
  return std::ranges::any_of(channels_, [&](const Channel& other) {
    return &other.source.forest == &channel.replica.forest;
  });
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
// unmount: the owner might answer its next mount with a reference to what it has deleted meanwhile.
void Run::unmountSubject(Channel& channel) {
  if (&channel != writingChannel_ || owner().roots.size() == 1) channel.unmount(owner().subject());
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

void Run::drain() {
  // Far more than the largest forest needs, at a buffer for each turn.
  constexpr int mostTurns = 100'000;
  constexpr int slowTurns = 20;
  step("the bytes drain");
  for (int turn = 0; !std::ranges::all_of(channels_, &Channel::isQuiet); ++turn) {
    require(turn < mostTurns, "the log does not fall quiet");
    for (Channel& channel : channels_) {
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
  // The second time, for a replica of a replica whose source had no root the first time.
  for (int time = 0; time < 2; ++time) {
    for (Channel& channel : channels_) {
      const size_t count = owner().roots.size();
      const size_t first = generator_.below(count);
      for (size_t i = 0; i < count; ++i) channel.mount((first + i) % count);
    }
    drain();
  }
}

void Run::settle() {
  mountEverything();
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
