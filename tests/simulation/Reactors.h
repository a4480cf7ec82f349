// Reactors that do what a host's might, at the worst moments.
#pragma once

#include <kiv/reflect/GenericIfEntity.h>
#include <simulation/Forest.h>

#include <list>

namespace Simulation {

/// A change, as a reactor hears it.
struct Event {
  Place place;
  const KivAttr& attribute;
  Ptr<const GenericIf> key;
};

class Reactors {
 public:
  using Action = std::function<void(const Event&)>;

  /// Runs `action` for the changes of an entity, until it has heard `lifetime` of them. It then
  /// unregisters, and so destroys, itself from within its callback.
  void add(const Place& place, Action action, U64 lifetime = ~U64{0}, bool isWeak = false);
  /// A reactor whose exception is not caught by the dispatch but leaves the mutator. Only a typed
  /// reactor can ask for that, so this does nothing for most types.
  void addRethrowing(const Place& place);
  void clear();

 private:
  std::list<Ptr<Kiv::GenericIfEntity>> reflecting_;
  std::vector<Ptr<Entity::NotifieeConst>> typed_;
};

}  // namespace Simulation
