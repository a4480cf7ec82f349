// The one loop that tells an entity's reactors of a change.
#pragma once

#include <kiv/entity/Entity.h>

#include <array>

namespace Kiv {

/// Walks a counted copy of an entity's registered reactors, so that a callback may change the list,
/// drop its own reactor, or drop the entity. A reactor that only the copy still holds when its turn
/// comes is passed over.
class SnapshotIterator {
 public:
  using Reactor = Entity::NotifieeConst;

  template <class Visit>
  [[gnu::always_inline]] static void forEach(const Entity& entity, const Visit& visit) {
    Room room;
    Reactor** const end = takePlain(entity, room);
    if (!end) [[unlikely]] {
      const auto erased = [](const void* context, Reactor& reactor) {
        (*static_cast<const Visit*>(context))(reactor);
      };
      const Visit copy = visit;  // The original can then stay in registers.
      return forEachInGeneral(entity, erased, &copy);
    }
    for (PlainRest rest{entity, room.data(), end}; rest.next != end; ++rest.next) {
      Reactor& reactor = **rest.next;
      if ((reactor.word_ & Reactor::countMask) > 1) [[likely]] {
        visit(reactor);
      }
      releasePlain(reactor);
    }
  }

  /// Takes a reactor that is being destroyed out of this thread's snapshots.
  static void forget(const Reactor& reactor);

 private:
  using Room = std::array<Reactor*, 16>;
  class General;

  // What is still held if a callback's exception ends the walk.
  struct PlainRest {
    const Entity& entity;
    Reactor** next;
    Reactor** end;

    [[gnu::always_inline]] ~PlainRest() {
      for (; next != end; ++next) releasePlain(**next);
      releasePlain(entity);
    }
  };

  /// The usual case: plain counts, and a few reactors that are each registered and held by a Ptr.
  /// Returns the end of the copy, or null with nothing taken in any other case.
  [[gnu::always_inline]] static Reactor** takePlain(const Entity& entity, Room& room) {
    if (VFPtrInterface::enableThreadSafePointers || entity.reactorCount_ > room.size() ||
        (entity.word_ & Entity::countMask) == 0) [[unlikely]] {
      return nullptr;
    }
    Reactor** end = room.data();
    for (Reactor* reactor = entity.firstReactor_; reactor; reactor = reactor->next_) {
      const U32 word = reactor->word_;
      if (!reactor->isPlain_ || (word & Reactor::countMask) == 0) [[unlikely]] {
        while (end != room.data()) --(*--end)->word_;
        return nullptr;
      }
      reactor->word_ = word + 1;
      *end++ = reactor;
    }
    ++entity.word_;
    return end;
  }

  [[gnu::always_inline]] static void releasePlain(const PtrInterface& object) {
    if ((--object.word_ & PtrInterface::countMask) == 0) [[unlikely]] {
      const_cast<PtrInterface&>(object).lastReferenceGone();
    }
  }

  static void forEachInGeneral(const Entity& entity, void (*visit)(const void*, Reactor&),
                               const void* context);
};

/// Hands the exception being handled to the reactor whose callback threw it.
[[gnu::cold]] void dispatchFailure(const Entity& entity, AttributeId id,
                                   Entity::NotifieeConst& reactor);

/// Calls `callback` with each of the entity's reactors, as a `Reactor`.
template <class Reactor, class Callback>
[[gnu::always_inline]] inline void dispatch(const Entity& entity, AttributeId id,
                                            Callback callback) {
  if (entity.reactorCount() == 0) return;
  const auto tell =
      [&entity, id, callback ](Entity::NotifieeConst & reactor) __attribute__((always_inline)) {
    try {
      if constexpr (Reactor::sharesListWithBase) {
        if (auto* own = dynamic_cast<Reactor*>(&reactor)) callback(*own);
      } else {
        callback(static_cast<Reactor&>(reactor));
      }
    } catch (...) {
      dispatchFailure(entity, id, reactor);
    }
  };
  SnapshotIterator::forEach(entity, tell);
}

}  // namespace Kiv
