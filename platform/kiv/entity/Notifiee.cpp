/*
 * Switches a reactor's notifications off and on, and reports what it throws.
 */
#include <kiv/entity/Notifiee.h>

namespace Kiv {

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  bitIs(notificationActive, active);
  if (!active) {
    // Saved before the registration is withdrawn, so that switching on again does not register a
    // reactor that was unregistered before.
    wasRegistered_ = isRegistered_;
    isRegisteredNotifieeIs(false);
  } else if (wasRegistered_) {
    isRegisteredNotifieeIs(true);
  }
}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId id) {
  reportFailure(format("a reactor failed on attribute %d: ", id) + currentExceptionText());
}

}  // namespace Kiv
