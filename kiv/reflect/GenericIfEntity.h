// The reflection object of an entity: the attributes that every entity has, and the delivery of
// changes to a client, at once or when the host asks for them. It keeps its entity alive.
#pragma once

#include <kiv/entity/Forwarding.h>
#include <kiv/reflect/GenericIf.h>

#include <functional>
#include <list>

namespace Kiv {

class GenericIfEntity;

/// Collects reflection objects that have deferred changes. It holds none of them.
class ActivityConfig : public PtrInterface {
 public:
  bool empty() const { return waiting_.empty(); }
  /// Delivers what was pending when it was called. If a client throws, the exception passes on and
  /// the other objects stay pending.
  void run();

 private:
  friend class GenericIfEntity;

  std::list<GenericIfEntity*> waiting_;
};

class GenericIfEntity : public ForwardedTo<GenericIf> {
 public:
  /// `key` is null for a scalar, a single child, or a collection that changed as a whole.
  using Client = std::function<void(AttributeId id, const Ptr<const GenericIf>& key)>;

  /// The values of pendingAttributeId() that name no single attribute.
  enum : AttributeId {
    nothingPending = 0,
    severalPending = -1,     ///< Every scalar is reported, and the collections that changed.
    everythingPending = -2,  ///< Every scalar and every collection is reported.
  };

  ~GenericIfEntity() override;

  String8 strRep() const override;
  using GenericIf::clone;
  Ptr<GenericIf> clone() override;
  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override;

  /// Changes reach the client at once, or with `deferredTo` when that is run. Changes that were
  /// still deferred are dropped.
  void clientIs(Client client, Ptr<ActivityConfig> deferredTo = nullptr);
  /// Reports every attribute as if it had changed, which is how a new client catches up.
  void notifyAll();

  AttributeId pendingAttributeId() const { return pendingId_; }
  /// Delivers the deferred changes.
  void handleNotification(ActivityConfig* = nullptr);

  void onAttribute(AttributeId id, const Ptr<const GenericIf>& key = nullptr);

 protected:
  using ForwardedTo::ForwardedTo;

  KivType* entityType() const final { return type(); }
  /// Raises the type exception if the object is bound to no entity.
  Entity& boundEntity() const {
    Entity* entity = kivNotifierEntity();
    if (!entity) throwTypeException(type()->name());
    return *entity;
  }

  bool hasClient() const { return bool(client_); }
  /// Records the change and returns true if delivery is deferred.
  bool kivOnAttribute(AttributeId id);
  /// Reports what `pending` stands for.
  virtual void replay(AttributeId /*pending*/) {}

 private:
  /// The entity as an Entity*, for its own type or any base.
  void* addressAs(const KivType* wanted) const override;
  AttributeId takePending();

  /// Shared, so that a client can replace itself while it runs.
  std::shared_ptr<Client> client_;
  Ptr<ActivityConfig> activity_;
  AttributeId pendingId_ = nothingPending;
  std::list<GenericIfEntity*>::iterator place_;  ///< In activity_, while something is pending.
};

}  // namespace Kiv
