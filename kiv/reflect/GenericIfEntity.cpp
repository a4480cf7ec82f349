/*
 * Answers reads of the attributes that entities share, and passes changes to a client at once or
 * later. A deferred change puts the object in its ActivityConfig's list and is folded into one
 * pending id, which run() or handleNotification() takes out and gives to replay(). The list holds
 * plain pointers, so an object must be in it exactly while its pending id is not nothingPending.
 */
#include <kiv/entity/EntityText.h>
#include <kiv/reflect/GenericIfEntity.h>

namespace Kiv {

void ActivityConfig::run() {
  // A client may drop the last reference to this object while it runs.
  const KeepAlive alive(*this);
  // Each object leaves the list before it replays, so the front moves on. The count taken at the
  // start keeps a client that causes new changes from looping here forever, and the test for empty
  // covers objects that a client removed meanwhile.
  for (size_t left = waiting_.size(); left > 0 && !waiting_.empty(); --left) {
    waiting_.front()->handleNotification(this);
  }
}

// Takes the object out of the list, which would otherwise keep a dangling pointer.
GenericIfEntity::~GenericIfEntity() { takePending(); }

String8 GenericIfEntity::strRep() const { return entityToStrep(kivNotifierEntity()); }

void* GenericIfEntity::addressAs(const KivType* wanted) const {
  if (!type()->derivesFrom(wanted) && wanted != PtrInterface::_fwkType()) {
    throwTypeException(type()->name());
  }
  // This must leave as an Entity*, since unwrap() casts the void* back to exactly that before
  // going down to the wanted type.
  return kivNotifierEntity();
}

Ptr<GenericIf> GenericIfEntity::clone() {
  return type()->genericIf_(kivNotifierEntity(), isConst());
}

Ptr<GenericIf> GenericIfEntity::attributeOp(const AttributeOp& op,
                                            const Ptr<const GenericIf>& index,
                                            const Ptr<GenericIf>& value) {
  // Constness is checked first: a write to the name raises ConstException on a const wrapper, and
  // OpNotSupportedException with code 128 on another.
  refuseIfConst(op);
  Entity& entity = boundEntity();
  const auto requireRead = [&](const char* name) {
    if (index) throwBadIndexAttrException(name);
    if (op.code != AttributeOp::read) throwOpNotSupportedException(name, op.code);
  };
  switch (op.id) {
    case Entity::nameId:
      requireRead("name");
      return wrap(entity.name(), isConst());
    case Entity::parentId:
      requireRead("parent");
      return wrap(entity.parent(), isConst());
    case Entity::fullNameId:
      requireRead("fullName");
      return wrap(entity.fullName(), isConst());
    case Entity::kivHasAttrLogInterfaceId:
      // It is announced as callable, so it also takes the empty argument list of a call.
      if (const auto* list = dynamic_cast<const List_*>(index.get());
          !list || !list->items().empty() || op.code != AttributeOp::read) {
        requireRead("kivHasAttrLogInterface");
      }
      return wrap(entity.kivHasAttrLogInterface(), isConst());
    case Entity::kivNboAttrLogSaForMsgChannelId:
      throwOpNotSupportedException("kivNboAttrLogSaForMsgChannel", op.code);
    default:
      return GenericIf::attributeOp(op, index, value);
  }
}

void GenericIfEntity::clientIs(Client client, Ptr<ActivityConfig> deferredTo) {
  // The order matters: with no client the replay reaches nobody, and the pending entry must leave
  // the old list before activity_ is replaced, as place_ points into that list.
  client_ = nullptr;
  handleNotification();
  activity_ = std::move(deferredTo);
  if (client) client_ = std::make_shared<Client>(std::move(client));
}

void GenericIfEntity::notifyAll() {
  const KeepAlive alive(*this);
  if (!kivOnAttribute(everythingPending)) replay(everythingPending);
}

void GenericIfEntity::handleNotification(ActivityConfig*) {
  const KeepAlive alive(*this);
  // Taken before the replay, so that a change made by the client meanwhile is queued afresh.
  const AttributeId pending = takePending();
  if (pending != nothingPending) replay(pending);
}

void GenericIfEntity::onAttribute(AttributeId id, const Ptr<const GenericIf>& key) {
  if (const auto client = client_) (*client)(id, key);
}

// An object is queued once and keeps its place while ids are folded: 5 and again 5 stays 5, a 7
// then makes it severalPending, and everythingPending overrides either.
bool GenericIfEntity::kivOnAttribute(AttributeId id) {
  if (!activity_) return false;
  if (pendingId_ == nothingPending) {
    place_ = activity_->waiting_.insert(activity_->waiting_.end(), this);
    pendingId_ = id;
  } else if (id == everythingPending || pendingId_ == everythingPending) {
    pendingId_ = everythingPending;
  } else if (id != pendingId_) {
    pendingId_ = severalPending;
  }
  return true;
}

AttributeId GenericIfEntity::takePending() {
  if (pendingId_ != nothingPending) activity_->waiting_.erase(place_);
  return std::exchange(pendingId_, nothingPending);
}

}  // namespace Kiv
