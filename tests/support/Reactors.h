// What the tests of notifications share.
#pragma once

#include <kiv/entity/Entity.h>

#include <string>
#include <utility>
#include <vector>

namespace Support {

/// The callbacks that reactors have heard, oldest first.
class Journal {
 public:
  using Lines = std::vector<std::string>;

  void note(const Kiv::String8& line) { lines_.emplace_back(line.view()); }
  /// What was noted since the last call.
  Lines take() { return std::exchange(lines_, {}); }

 private:
  Lines lines_;
};

/// Binds and registers. The reactor is weak, so that it can hear its entity go.
inline void listen(Kiv::Entity::NotifieeConst& reactor,
                   const Kiv::Ptr<const Kiv::PtrInterface>& entity) {
  reactor.isWeakReferenceIs(true);
  reactor.notifierIs(entity);
  reactor.isRegisteredNotifieeIs(true);
}

/// A new reactor that listens.
template <class Reactor, class... Arguments>
Kiv::Ptr<Reactor> listener(const Kiv::Ptr<const Kiv::PtrInterface>& entity,
                           Arguments&&... arguments) {
  auto reactor = Kiv::makePtr<Reactor>(std::forward<Arguments>(arguments)...);
  listen(*reactor, entity);
  return reactor;
}

}  // namespace Support
