// How an object that is not a typed reactor hears an entity. Reflection objects and log adapters
// each own a small typed reactor that forwards every callback to them.
//
// The owner holds the forwarder and the entity; the forwarder holds neither. A log adapter keeps
// its forwarder within itself; see StreamAdapter.
#pragma once

#include <kiv/entity/Entity.h>

namespace Kiv {

/// The forwarder's half. `Notifiee` is the entity type's reactor class.
template <class Notifiee, class Owner>
class Forwarder : public Notifiee {
 public:
  Forwarder(const Entity* entity, Owner* owner) {
    Notifiee::isWeakReferenceIs(true);
    Notifiee::isRegisteredNotifieeIs(true);
    serve(entity, owner);
  }

  void serve(const Entity* entity, Owner* owner) {
    owner_ = owner;
    this->bind(entity);
  }

  Ptr<Owner> kivReactorAdapter() const { return owner_; }
  void kivReactorAdapterIs(const Ptr<Owner>& owner) { owner_ = owner.get(); }
  void kivReactorAdapterDel() override { owner_ = nullptr; }
  PtrInterface::NotifieeConst* kivRawReactor() const override { return owner_; }

  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Notifiee::hasNotificationActiveIs(active);
    if (owner_ && !this->kivMarkedForDeletion()) owner_->hasNotificationActiveIs(active);
  }

  void kivDoZombieReactors(bool zombie) override {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->rawNotifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

  void onNotificationException(AttributeId id) override {
    if (!owner_) return Notifiee::onNotificationException(id);  // The callback has dropped it.
    forward([&](Owner& owner) { owner.onNotificationException(id); });
  }
  void kivOnParent(Entity* former) override {
    forward([&](Owner& owner) { owner.onParent(former); });
  }
  void onZeroReferences() override {
    forward([](Owner& owner) { owner.onZeroReferences(); });
    hasNotificationActiveIs(false);
  }

 protected:
  template <class Call>
  [[gnu::always_inline]] void forward(Call call) {
    if (!owner_) return;
    const KeepAlive alive(*owner_);
    call(*owner_);
  }

 private:
  Owner* owner_ = nullptr;
};

/// The half of an owner that is a reflection object.
template <class Base>
class ForwardedTo : public Base {
 public:
  ~ForwardedTo() override {
    if (!forwarder_) return;
    forwarder_->notifierIs(nullptr);
    forwarder_->kivReactorAdapterDel();
  }

  /// Null when bound to none.
  Entity* kivNotifierEntity() const { return forwarder_ ? forwarder_->rawNotifier() : nullptr; }

  /// Binds to an entity of the type that the object was made for; anything else unbinds.
  virtual void notifierIs(const Ptr<const PtrInterface>& notifier) {
    const bool fits = notifier && notifier->fwkType()->derivesFrom(entityType());
    forwarder_->notifierIs(fits ? notifier : nullptr);
    holdEntity();
  }

  void isWeakReferenceIs(bool weak) override {
    Base::isWeakReferenceIs(weak);
    holdEntity();
  }

  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(active);
    forwarder_->hasNotificationActiveIs(active);
  }

  void kivDoZombieReactors(bool zombie) override {
    if (zombie == this->kivMarkedForDeletion()) return;
    forwarder_->kivDoZombieReactors(zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

  virtual void onParent(Entity* /*former*/) {}

 protected:
  using Base::Base;

  virtual KivType* entityType() const = 0;

  /// The most derived constructor calls this once. No Ptr may count the owner as yet.
  template <class Reactor, class Owner>
  void forwarderIs(const Entity* entity, Owner* owner) {
    Ptr<Reactor> forwarder = makePtr<Reactor>(nullptr, nullptr);
    forwarder->serve(entity, owner);
    forwarder_ = std::move(forwarder);
    holdEntity();
  }

 private:
  void holdEntity() { held_ = this->isWeakReference() ? nullptr : kivNotifierEntity(); }

  Ptr<Entity> held_;
  Ptr<Entity::NotifieeConst> forwarder_;
};

}  // namespace Kiv
