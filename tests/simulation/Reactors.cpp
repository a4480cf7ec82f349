/*
 * Hangs callbacks on entities: reflective ones that run an action and drop out after a set number
 * of changes, and typed ones whose exceptions pass through to whoever made the change. Two lists
 * own them until they expire or `clear` is called.
 */
#include <mirroring/Mirroring.h>
#include <simulation/Reactors.h>
#include <simulation/Report.h>

namespace Simulation {
namespace {

template <class Type>
struct Rethrowing : Type::NotifieeConst {
  void onParent() override { throw PlannedFailure(); }
  // A bare `throw` passes on the exception being handled, so this relies on being called while one
  // is.
  void onNotificationException(Kiv::AttributeId) override { throw; }
};

struct ConfigReactor : Rethrowing<Mirroring::Config> {
  void onSession(Kiv::Name) override { throw PlannedFailure(); }
  void onDefaultSessionConfig() override { throw PlannedFailure(); }
};

struct SessionReactor : Rethrowing<Mirroring::Session> {
  void onSrcIntf(Kiv::Name) override { throw PlannedFailure(); }
  void onSessionAcl() override { throw PlannedFailure(); }
};

struct HwStatusReactor : Rethrowing<Mirroring::HwStatus> {
  void onMirrorDeviceName(Kiv::String8) override { throw PlannedFailure(); }
  void onTruncationSizesSupported() override { throw PlannedFailure(); }
};

// Compares exact types and returns null for others, which `addRethrowing` takes as nothing to do.
Ptr<Entity::NotifieeConst> newRethrowing(const KivType* type) {
  if (type == Mirroring::Config::_fwkType()) return Kiv::makePtr<ConfigReactor>();
  if (type == Mirroring::Session::_fwkType()) return Kiv::makePtr<SessionReactor>();
  if (type == Mirroring::HwStatus::_fwkType()) return Kiv::makePtr<HwStatusReactor>();
  return nullptr;
}

const KivAttr& attributeOf(const KivType& type, Kiv::AttributeId id) {
  for (const KivAttr* attribute : storedAttributes(type)) {
    if (attribute->id() == id) return *attribute;
  }
  fail("a reactor heard of an attribute that stores nothing");
}

}  // namespace

void Reactors::add(const Place& place, Action action, U64 lifetime, bool isWeak) {
  const auto reactor = Kiv::dynamicCast<Kiv::GenericIfEntity>(place.object->clone());
  // The callback needs its own position to erase itself; iterators of a `std::list` stay valid as
  // other reactors come and go.
  const auto position = reflecting_.insert(reflecting_.end(), reactor);
  reactor->isWeakReferenceIs(isWeak);
  reactor->clientIs([=, this, self = reactor.get(), tree = place.tree](
                        Kiv::AttributeId id, const Ptr<const GenericIf>& key) mutable {
    // Ignores changes heard after the last one counted, and all of them if the lifetime began at
    // zero.
    if (lifetime == 0) return;
    const Event event{{self->clone(), tree}, attributeOf(*self->type(), id), key};
    // With a lifetime of 2, the first change leaves 1; the second leaves 0 and erases the reactor,
    // yet still runs the action. The event is built beforehand, as it reads `self`.
    if (--lifetime == 0) reflecting_.erase(position);
    action(event);
  });
}

void Reactors::addRethrowing(const Place& place) {
  const auto reactor = newRethrowing(place.object->type());
  if (!reactor) return;
  reactor->notifierIs(&place.entity());
  reactor->isRegisteredNotifieeIs(true);
  typed_.push_back(reactor);
}

void Reactors::clear() {
  // An entity that goes with one reactor tells the others, which must not touch the list then.
  for (const auto& reactor : reflecting_) reactor->clientIs(nullptr);
  reflecting_.clear();
  typed_.clear();
}

}  // namespace Simulation
