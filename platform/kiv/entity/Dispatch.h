// The one loop that tells an entity's reactors of a change.
#pragma once

#include <kiv/entity/Entity.h>

#include <array>
#include <memory>

namespace Kiv {

/// A counted copy of an entity's registered reactors, so that a callback may change the list, drop
/// its own reactor, or drop the entity.
class SnapshotIterator {
 public:
  using Reactor = Entity::NotifieeConst;

  [[gnu::always_inline]] explicit SnapshotIterator(const Entity& entity) : entity_(entity) {
    if (entity.reactorCount_ > onStack_.size()) [[unlikely]] {
      onHeap_ = std::make_unique<Reactor*[]>(entity.reactorCount_);
      position_ = onHeap_.get();
    }
    Reactor** last = position_;
    bool anyUncounted = false;
    for (Reactor* reactor = entity.firstReactor_; reactor; reactor = reactor->next_) {
      if (!reactor->isRegisteredNotifiee()) continue;
      anyUncounted |= (reactor->add(1) & Reactor::countMask) == 1 || reactor->isAdopted_;
      *last++ = reactor;
    }
    end_ = last;
    if (anyUncounted) [[unlikely]]
      adoptUncounted();
  }

  SnapshotIterator(const SnapshotIterator&) = delete;
  SnapshotIterator& operator=(const SnapshotIterator&) = delete;

  [[gnu::always_inline]] ~SnapshotIterator() {
    if (position_ != end_ || uncounted_) [[unlikely]]
      releaseRest();
  }

  /// Calls `visit` with each reactor that somebody besides the snapshot still holds.
  template <class Visit>
  [[gnu::always_inline]] void forEach(Visit visit) {
    Reactor** const end = end_;
    for (Reactor** place = position_; place != end; position_ = ++place) {
      if (*place && (*place)->references() > 1) visit(**place);
      if (*place) (*place)->referencesDec();
    }
  }

  /// Takes a reactor that is being destroyed out of this thread's snapshots.
  static void forget(const Reactor& reactor);

 private:
  struct Uncounted;

  /// A reactor that no Ptr holds, because it is on the stack or still in its constructor, would
  /// look dropped and then be freed. The snapshot stands in for its holder.
  void adoptUncounted();
  void releaseRest() noexcept;

  KeepAlive entity_;
  std::array<Reactor*, 16> onStack_;
  std::unique_ptr<Reactor*[]> onHeap_;
  Reactor** position_ = onStack_.data();
  Reactor** end_;
  Uncounted* uncounted_ = nullptr;  ///< Owned.
};

/// Calls `callback` with each of the entity's reactors, as a `Reactor`.
template <class Reactor, class Callback>
[[gnu::always_inline]] inline void dispatch(const Entity& entity, AttributeId id,
                                            Callback callback) {
  if (entity.reactorCount() == 0) return;
  SnapshotIterator snapshot(entity);
  snapshot.forEach([&](Entity::NotifieeConst& reactor) {
    try {
      if constexpr (Reactor::sharesListWithBase) {
        if (auto* own = dynamic_cast<Reactor*>(&reactor)) callback(*own);
      } else {
        callback(static_cast<Reactor&>(reactor));
      }
    } catch (...) {
      reactor.onNotificationException(id);
    }
  });
}

}  // namespace Kiv
