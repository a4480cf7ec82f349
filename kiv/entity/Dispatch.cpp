#include <kiv/core/ScopedValue.h>
#include <kiv/entity/Dispatch.h>

#include <memory>
#include <span>

namespace Kiv {

// A snapshot of any list. A reactor that no Ptr holds, because it is on the stack or still in its
// constructor, would look dropped and then be freed, so the snapshot adopts it: it stands in for
// the holder, and is told if the reactor is destroyed all the same.
class SnapshotIterator::General {
 public:
  explicit General(const Entity& entity) : entity_(entity), running_(innermost, this) {
    const size_t count = entity.reactorCount_;
    if (count > onStack_.size()) onHeap_ = std::make_unique<Entry[]>(count);
    entries_ = {onHeap_ ? onHeap_.get() : onStack_.data(), count};

    auto entry = entries_.begin();
    for (Reactor* reactor = entity.firstReactor_; reactor; reactor = reactor->next_) {
      if (!reactor->isRegisteredNotifiee()) continue;
      *entry++ = {reactor, reactor->references() == 0};
      if (reactor->references() == 0) adoptedIs(*reactor, true);
      reactor->referencesInc();
    }
  }
  General(const General&) = delete;
  General& operator=(const General&) = delete;

  ~General() {
    for (Entry& entry : entries_) release(entry);
  }

  void forEach(void (*visit)(const void*, Reactor&), const void* context) {
    for (Entry& entry : entries_) {
      if (entry.reactor && entry.reactor->references() > 1) visit(context, *entry.reactor);
      release(entry);
    }
  }

  static void forget(const Reactor& reactor) {
    for (General* snapshot = innermost; snapshot; snapshot = snapshot->outer_) {
      for (Entry& entry : snapshot->entries_) {
        if (entry.reactor == &reactor) entry.reactor = nullptr;
      }
    }
  }

 private:
  struct Entry {
    Reactor* reactor;  ///< Null once it is released or gone.
    bool adopted;
  };

  static void adoptedIs(Reactor& reactor, bool adopted) {
    reactor.add(adopted ? 1 : -1U);
    reactor.isAdopted_ = adopted;
    reactor.isPlain_ = !adopted && reactor.isRegisteredNotifiee();
  }

  static void release(Entry& entry) {
    Reactor* reactor = std::exchange(entry.reactor, nullptr);
    if (!reactor) return;
    reactor->referencesDec();
    if (entry.adopted) adoptedIs(*reactor, false);
  }

  static inline thread_local General* innermost = nullptr;

  KeepAlive entity_;
  General* outer_ = innermost;
  ScopedValue<General*> running_;
  std::array<Entry, Room().size()> onStack_{};
  std::unique_ptr<Entry[]> onHeap_;
  std::span<Entry> entries_;
};

void SnapshotIterator::forEachInGeneral(const Entity& entity, void (*visit)(const void*, Reactor&),
                                        const void* context) {
  General(entity).forEach(visit, context);
}

void SnapshotIterator::forget(const Reactor& reactor) { General::forget(reactor); }

}  // namespace Kiv
