#include <kiv/core/ScopedValue.h>
#include <kiv/entity/Dispatch.h>
#include <kiv/entity/Notifiee.h>

namespace Kiv {
namespace {

// The entity whose change a reactor has just failed on. The reactor itself cannot say: its callback
// may have bound it to another, or to none.
thread_local const Entity* failedOn = nullptr;

String8 describeChange(const Entity* entity, AttributeId id) {
  if (!entity) return format("attribute %d", id);
  const String8 attribute =
      id == Entity::zeroReferencesId ? "zeroReferences" : entity->attributeString(id);
  return attribute + " of " + entity->fwkType()->fullName() + " " +
         valueToStrep(entity->briefName());
}

}  // namespace

void dispatchFailure(const Entity& entity, AttributeId id, Entity::NotifieeConst& reactor) {
  const ScopedValue<const Entity*> failing(failedOn, &entity);
  reactor.onNotificationException(id);
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  bitIs(notificationActive, active);
  if (!active) {
    wasRegistered_ = isRegistered_;
    isRegisteredNotifieeIs(false);
  } else if (wasRegistered_) {
    isRegisteredNotifieeIs(true);
  }
}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId id) {
  reportFailure("a reactor failed on " + describeChange(failedOn, id) + ": " +
                currentExceptionText());
}

}  // namespace Kiv
