/*
 * Grows entity trees, offers them over a link or mounts a peer's, and changes them at random or by
 * the records it feeds to a link. Grown roots and mounted ones are seen as one list, on which
 * describing, publishing and picking entities all rest. Entities that can hold writable references
 * are noted whenever they may change, and the destructor empties them.
 */
#include <fuzz/Input.h>
#include <fuzz/Trees.h>
#include <kiv/log/Demuxer.h>

#include <algorithm>

namespace Fuzz {

using namespace Support;

namespace {

const std::vector<KivType*>& allRootTypes() {
  static const std::vector<KivType*> types = rootTypes();
  return types;
}

bool isMutableReference(const Ptr<KivAttr>& attribute) {
  return isReference(*attribute) && attribute->is(KivAttr::writable);
}

// Members go too, for the references that their constructors took.
void dropEntities(GenericIf& object) {
  for (const KivAttr* attribute : storedAttributes(*object.type())) {
    if (!attribute->is(KivAttr::entityValued) || !attribute->is(KivAttr::writable)) continue;
    if (attribute->is(KivAttr::keyed)) {
      for (auto it = object.attributeIteratorConst(attribute->id()); it; ++it) {
        object.attributeOp({attribute->id(), Op::erase}, it.key(), nullptr);
      }
    } else if (!attribute->is(KivAttr::owning)) {
      // An owning attribute without keys is left as it is; only a plain reference is set to null.
      object.attributeOp({attribute->id(), Op::write}, nullptr, nullptr);
    }
  }
}

}  // namespace

size_t Trees::choices() { return allRootTypes().size(); }

Trees::~Trees() {
  // References between entities may form a ring that would keep its members alive, so they are cut
  // before the pointers go.
  for (const Ptr<Entity>& referrer : referrers_) dropEntities(*Kiv::wrap(referrer));
}

void Trees::grow(size_t choice) {
  const Ptr<GenericIf> root = generator_.newRoot(*allRootTypes()[choice % choices()]);
  grown_.push_back(Kiv::unwrap<Ptr<Entity>>(root));
  // While there is room, each request for a referent first adds a root of the first type that
  // fits. The pick is then made among all entities, so it need not be the new root.
  generator_.referent = [this](const KivType& wanted) {
    for (KivType* type : allRootTypes()) {
      if (grown_.size() == maxRoots || !type->derivesFrom(&wanted)) continue;
      grown_.push_back(Kiv::unwrap<Ptr<Entity>>(generator_.newRoot(*type)));
      break;
    }
    return someEntity(wanted);
  };
  generator_.fill(root, 2);
  for (const auto& entity : entities()) noteChangeOf(*Kiv::unwrap<Ptr<Entity>>(entity));
}

void Trees::publish(Link& link, Access access) const {
  const auto all = roots();
  // The name of a root is its place in the list, "0", "1" and so on, which is what mount() asks
  // for.
  for (size_t i = 0; i < all.size(); ++i) link.publish(Kiv::format("%zu", i), all[i], access);
}

void Trees::mount(Link& link) {
  for (size_t i = 0; i < maxRoots; ++i) {
    mounts_.push_back(link.mount(Kiv::format("%zu", i), i < grown_.size() ? grown_[i] : nullptr));
  }
}

void Trees::change() {
  // This replaces the referent set by grow(), so changes add no more roots.
  generator_.referent = [this](const KivType& wanted) { return someEntity(wanted); };
  const Ptr<GenericIf> object = someEntity(*Entity::_fwkType());
  if (!object) return;
  const auto attributes = storedAttributes(*object->type());
  if (attributes.empty()) return;
  noteChangeOf(*Kiv::unwrap<Ptr<Entity>>(object));
  const KivAttr& attribute = *attributes[generator_.below(attributes.size())];
  generator_.oneIn(3) ? generator_.erase(*object, attribute) : generator_.write(*object, attribute);
}

void Trees::receive(Link& link, const std::string& record, size_t pieceSize) {
  if (!link.isOpen()) return;
  // The peer writes ids from its own side, hence the mirroring. The lookup precedes delivery
  // because the record itself may remove the entity.
  if (const auto* target = link.out()->demuxer()->adapterOf(headerOf(record).entityId.mirrored())) {
    noteChangeOf(*target->kivNotifierEntity());
  }
  // A record of 30 bytes in pieces of 7 arrives as 7, 7, 7, 7 and 2. The piece size must not be 0
  // unless the record is empty.
  for (size_t done = 0; done < record.size(); done += pieceSize) {
    // A buffer of just this size, so that reading past a record is caught.
    const std::string_view piece = std::string_view(record).substr(done, pieceSize);
    const std::vector<char> copy(piece.begin(), piece.end());
    link.receive({copy.data(), copy.size()});
  }
}

// Only these are held: holding the others would hide a use after their deletion.
void Trees::noteChangeOf(Entity& entity) {
  if (std::ranges::any_of(entity.fwkType()->attributeQ(), isMutableReference)) {
    referrers_.emplace_back(&entity);
  }
}

std::string Trees::describe() const {
  std::string text;
  for (const Ptr<Entity>& root : roots()) text += Support::describe(*root) + "\n";
  return text;
}

std::vector<Ptr<Entity>> Trees::roots() const {
  std::vector<Ptr<Entity>> all = grown_;
  // The first mounts were given the grown roots, which are in the list already. With 2 grown
  // roots, mounts 2 and up are added, if they have a root.
  for (size_t i = grown_.size(); i < mounts_.size(); ++i) {
    if (mounts_[i]->root()) all.push_back(mounts_[i]->root());
  }
  return all;
}

std::vector<Ptr<GenericIf>> Trees::entities() const {
  std::vector<Ptr<GenericIf>> all;
  for (const Ptr<Entity>& root : roots()) {
    std::ranges::move(subtree(Kiv::wrap(root)), std::back_inserter(all));
  }
  return all;
}

Ptr<GenericIf> Trees::someEntity(const KivType& type) {
  auto all = entities();
  std::erase_if(all, [&](const auto& entity) { return !entity->type()->derivesFrom(&type); });
  // Null when no entity fits, so callers must allow for it.
  return all.empty() ? nullptr : all[generator_.below(all.size())];
}

}  // namespace Fuzz
