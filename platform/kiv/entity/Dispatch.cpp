#include <kiv/entity/Dispatch.h>

#include <algorithm>
#include <vector>

namespace Kiv {

// The reactors of one snapshot that nobody counted, each with one more reference.
struct SnapshotIterator::Uncounted {
  static thread_local Uncounted* innermost;

  Uncounted* outer;
  SnapshotIterator* snapshot;
  std::vector<Reactor*> reactors;
};

thread_local SnapshotIterator::Uncounted* SnapshotIterator::Uncounted::innermost = nullptr;

void SnapshotIterator::adoptUncounted() {
  uncounted_ = new Uncounted{Uncounted::innermost, this, {}};
  Uncounted::innermost = uncounted_;
  // A nested snapshot finds such a reactor counted by this one, and must be reachable all the same.
  for (Reactor** place = position_; place != end_; ++place) {
    if ((*place)->references() > 1) continue;
    uncounted_->reactors.push_back(*place);
    (*place)->add(1);
    (*place)->isAdopted_ = true;
  }
}

void SnapshotIterator::releaseRest() noexcept {
  for (; position_ != end_; ++position_) {
    if (*position_) (*position_)->referencesDec();
  }
  if (!uncounted_) return;
  for (Reactor* reactor : uncounted_->reactors) {
    reactor->add(-1U);
    reactor->isAdopted_ = false;
  }
  Uncounted::innermost = uncounted_->outer;
  delete uncounted_;
}

void SnapshotIterator::forget(const Reactor& reactor) {
  for (Uncounted* level = Uncounted::innermost; level; level = level->outer) {
    std::erase(level->reactors, &reactor);
    std::replace<Reactor**, Reactor*>(level->snapshot->position_, level->snapshot->end_,
                                      const_cast<Reactor*>(&reactor), nullptr);
  }
}

}  // namespace Kiv
