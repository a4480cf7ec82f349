// The state that every observer has, be it a reactor, a reflection object or a log adapter:
// whether it is registered, active, weak or a zombie.
#pragma once

#include <kiv/core/Ptr.h>

namespace Kiv {

class Kiv_BitSet;

class PtrInterface::NotifieeConst : public PtrInterface {
 public:
  using Kiv_BitSet = Kiv::Kiv_BitSet;

  bool isRegisteredNotifiee() const { return isRegistered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const { isRegistered_ = registered; }

  /// An inactive observer hears nothing. Activating it restores the registration it had.
  bool hasNotificationActive() const { return word() & notificationActive; }
  virtual void hasNotificationActiveIs(bool active);

  /// A weak observer does not keep its entity alive, and ends unbound if it outlives it.
  bool isWeakReference() const { return isWeak_; }
  virtual void isWeakReferenceIs(bool weak) { isWeak_ = weak; }

  virtual void kivDoZombieReactors(bool zombie) { kivMarkedForDeletionIs(zombie); }

  /// Called while the exception that a callback threw is being handled. By default it reports the
  /// failure, and the other reactors still hear the change. If it throws, they do not.
  virtual void onNotificationException(AttributeId id);
  /// The entity's last reference has gone; its destructor runs next.
  virtual void onZeroReferences() {}

  /// The object that really observes: this one, unless it only forwards to an owner.
  Ptr<NotifieeConst> kivReactor() const { return kivRawReactor(); }
  virtual NotifieeConst* kivRawReactor() const { return const_cast<NotifieeConst*>(this); }
  virtual bool isStreamAdapter() const { return false; }

 protected:
  NotifieeConst() : PtrInterface(notificationActive) {}

 private:
  // One byte, so that derived classes can fill the word that the reference count leaves.
  mutable bool isRegistered_ : 1 = false;
  bool wasRegistered_ : 1 = false;  ///< When it was last deactivated.
  bool isWeak_ : 1 = false;
};

}  // namespace Kiv
