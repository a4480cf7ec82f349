#include <kiv/entity/Dispatch.h>
#include <kiv/entity/Entity.h>

#include <array>
#include <utility>
#include <vector>

namespace Kiv {
namespace {

KivType* makeEntityType() {
  auto* type = new KivType("Entity", nullptr);
  type->referencesLeak();
  type->isEntityIs(true);
  KivType::typeNodeIs(type, "Kiv::Entity");

  const auto define = [&](const char* name, AttributeId id, KivType* valueType, U32 access) {
    const KivAttr::AttrFlags flags{KivAttr::exported | access, KivAttr::declared};
    type->attributeQEnq(type->attributeScope().attrIs(name, valueType, nullptr, flags, id));
  };
  define("name", Entity::nameId, Name::_fwkType(), KivAttr::readable);
  define("parent", Entity::parentId, type, KivAttr::readable | KivAttr::entityValued);
  define("fullName", Entity::fullNameId, Builtin<String8>::_fwkType(), KivAttr::readable);
  define("kivNboAttrLogSaForMsgChannel", Entity::kivNboAttrLogSaForMsgChannelId,
         Builtin<void*>::_fwkType(), 0);
  return type;
}

[[maybe_unused]] const KivType* const boundAtLoad = Entity::_fwkType();

// An entity that goes releases what it refers to, and a chain of references can be as long as a
// peer likes. So below some depth, entities are held until the outermost one has gone.
class Destruction {
 public:
  Destruction() {
    if (!outermost_) outermost_ = this;
    ++outermost_->depth_;
  }
  Destruction(const Destruction&) = delete;
  Destruction& operator=(const Destruction&) = delete;
  ~Destruction() {
    while (!postponed_.empty()) std::exchange(postponed_, {}).clear();
    if (--outermost_->depth_ == 0) outermost_ = nullptr;
  }

  bool postpones(Entity& entity) {
    if (outermost_->depth_ <= maxDepth) return false;
    outermost_->postponed_.emplace_back(&entity);
    return true;
  }

 private:
  static constexpr int maxDepth = 32;
  static inline thread_local Destruction* outermost_ = nullptr;

  // Used in the outermost only.
  int depth_ = 0;
  std::vector<Ptr<Entity>> postponed_;
};

}  // namespace

KivType* Entity::_fwkType() {
  static KivType* const type = makeEntityType();
  return type;
}

KivType* Entity::fwkType() const { return _fwkType(); }

Entity::~Entity() {
  if (mountRoots_) freeMountRoots();
  for (NotifieeConst* reactor = firstReactor_; reactor;) {
    reactor->entity_ = nullptr;
    reactor->previous_ = nullptr;
    reactor = std::exchange(reactor->next_, nullptr);
  }
  if (holdsParent_) parent_->referencesDec();
}

// In one buffer, sized once: a peer's records may each need a path. One walk up measures the steps,
// and a second writes them from the end back, so that the depth of a tree costs no stack. The
// attributes of the levels nearest the entity are kept from the first walk; those above are looked
// up again. A parent that only names the entity holds it in no attribute.
String8 Entity::path(size_t maxNameSize) const {
  const auto attributeOf = [](const Entity& entity) {
    const Entity* holder = entity.heldBy();
    return holder ? holder->attributeString(entity.parentAttrId_) : String8();
  };
  std::array<String8, 8> kept;
  size_t size = 0;
  size_t level = 0;
  for (const Entity* entity = this; entity; entity = entity->parent_, ++level) {
    String8 attribute = attributeOf(*entity);
    // Below the root, each step that is not empty follows a '/'.
    for (const std::string_view step :
         {attribute.view(), entity->name_.view().substr(0, maxNameSize)}) {
      if (!step.empty()) size += step.size() + (entity->parent_ ? 1 : 0);
    }
    if (level < kept.size()) kept[level] = std::move(attribute);
  }
  std::string text(size, '/');
  level = 0;
  for (const Entity* entity = this; entity; entity = entity->parent_, ++level) {
    const String8 attribute = level < kept.size() ? std::move(kept[level]) : attributeOf(*entity);
    for (const std::string_view step :
         {entity->name_.view().substr(0, maxNameSize), attribute.view()}) {
      if (step.empty()) continue;
      size -= step.size();
      step.copy(text.data() + size, step.size());
      if (entity->parent_) --size;
    }
  }
  return text;
}

void Entity::parentIs(const Ptr<Entity>& parent) {
  if (parent_ && !holdsParent_) {
    throwRangeException(fullName() + " is held by its parent, which alone lets it go");
  }
  for (const Entity* above = parent.get(); above; above = above->parent_) {
    if (above == this) throwRangeException("an entity cannot be its own ancestor");
  }
  if (parent != parent_) linkTo(parent.get(), bool(parent));
}

template <class Call>
void Entity::tellSleepingAdapters(AttributeId id, Call call) {
  std::vector<Ptr<NotifieeConst>> sleeping;
  for (NotifieeConst* reactor = firstReactor_; reactor; reactor = reactor->next_) {
    const PtrInterface::NotifieeConst* observer = reactor->kivRawReactor();
    if (!observer || !observer->isStreamAdapter()) break;  // They stand first.
    if (!reactor->isRegisteredNotifiee()) sleeping.emplace_back(reactor);
  }
  for (const Ptr<NotifieeConst>& each : sleeping) {
    try {
      call(*each);
    } catch (...) {
      dispatchFailure(*this, id, *each);
    }
  }
}

void Entity::linkTo(Entity* parent, bool counted) {
  Entity* former = std::exchange(parent_, parent);
  const Ptr<Entity> named = holdsParent_ ? former : nullptr;
  holdsParent_ = counted;
  if (named) named->referencesDec();
  if (counted) parent->referencesInc();
  // Whatever moved it, the live mounts at and below it lie elsewhere now, which their links know
  // before anything else follows.
  if (mountRoots_) moved();
  // A parent that was only named did not hold it, and so had it in no tree.
  if (former && !parent && !named) leftTree(*former);
  const auto tell = [former](NotifieeConst& reactor) { reactor.kivOnParent(former); };
  tellSleepingAdapters(parentId, tell);
  dispatch<NotifieeConst>(*this, parentId, tell);
}

void Entity::zeroReferencesIs(bool) {
  const auto tell = [](NotifieeConst& reactor) { reactor.onZeroReferences(); };
  tellSleepingAdapters(zeroReferencesId, tell);
  dispatch<NotifieeConst>(*this, zeroReferencesId, tell);
}

void Entity::reportFailureInDestruction() const {
  reportFailure("a reactor failed while " + fullName() + " went: " + currentExceptionText());
}

void Entity::lastReferenceGone() noexcept {
  Destruction destruction;
  // NOLINTNEXTLINE(clang-analyzer-core.StackAddressEscape): the outermost one clears the pointer.
  if (destruction.postpones(*this)) return;
  bitIs(pinned, true);
  try {
    zeroReferencesIs(true);
  } catch (...) {
    reportFailureInDestruction();
  }
  if (references() == pinned) {
    delete this;
  } else {
    bitIs(pinned, false);  // A reactor has taken a new reference.
  }
}

Entity::NotifieeConst::~NotifieeConst() {
  if (isAdopted_) SnapshotIterator::forget(*this);
  bind(nullptr);
}

void Entity::NotifieeConst::lastReferenceGone() noexcept {
  if (isEmbedded_) return delete kivRawReactor();
  // A derived class's destructor, or a member's, may change or release the entity. By then the
  // reactor is partly destroyed, and must not be called.
  NotifieeConst::isRegisteredNotifieeIs(false);
  PtrInterface::lastReferenceGone();
}

void Entity::NotifieeConst::bind(const Entity* entity) {
  if (entity == entity_) return;
  Entity* former = entity_;
  const bool counted = !isWeakReference();
  if (former) unlink();
  entity_ = const_cast<Entity*>(entity);
  if (entity_) link();
  if (entity_ && counted) entity_->referencesInc();
  if (former && counted) former->referencesDec();
}

void Entity::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == isRegisteredNotifiee()) return;
  auto& self = const_cast<NotifieeConst&>(*this);  // Its place in the list is the entity's state.
  if (entity_) self.unlink();
  PtrInterface::NotifieeConst::isRegisteredNotifieeIs(registered);
  self.isPlain_ = registered && !isAdopted_;
  if (entity_) self.link();
}

void Entity::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == isWeakReference()) return;
  PtrInterface::NotifieeConst::isWeakReferenceIs(weak);
  if (entity_) weak ? entity_->referencesDec() : entity_->referencesInc();
}

void Entity::NotifieeConst::link() {
  NotifieeConst*& first = entity_->firstReactor_;
  const PtrInterface::NotifieeConst* observer = kivRawReactor();
  if (!first) {
    first = previous_ = this;
  } else if (previous_ = std::exchange(first->previous_, this);
             observer && observer->isStreamAdapter()) {
    next_ = std::exchange(first, this);
  } else {
    previous_->next_ = this;
  }
  if (isRegisteredNotifiee()) ++entity_->reactorCount_;
}

void Entity::NotifieeConst::unlink() {
  NotifieeConst*& first = entity_->firstReactor_;
  (next_ ? next_ : first)->previous_ = previous_;
  (first == this ? first : previous_->next_) = next_;
  next_ = previous_ = nullptr;
  if (isRegisteredNotifiee()) --entity_->reactorCount_;
}

}  // namespace Kiv
