/*
 * Describes directories to the type system and manages their entries. Creation finds the type by
 * name, lets it make the entity, stores that in the map and then sets the directory as holder;
 * deletion takes the entry out of the map first and then clears the holder. The map's Ptr keeps an
 * entry alive, while the entity's link back is not counted, so that link must be cleared before
 * the entry is let go.
 */
#include <kiv/entity/Dir.h>
#include <kiv/reflect/GenericIfEntity.h>

namespace Kiv {
namespace {

// A directory has the attributes of every entity and no others.
class DirGenericIf : public GenericIfEntity {
 public:
  DirGenericIf(const Dir* dir, bool isConst) : GenericIfEntity(isConst) {
    forwarderIs<Reactor>(dir, this);
  }

  KivType* type() const override { return Dir::_fwkType(); }

 private:
  struct Reactor : Forwarder<Entity::NotifieeConst, DirGenericIf> {
    using Forwarder::Forwarder;
    void notifierIs(const Ptr<const PtrInterface>& notifier) override {
      // Null, or an object that is no Dir, casts to null, and binding to null unlinks the reactor
      // from its former directory.
      bind(dynamic_cast<const Dir*>(notifier.get()));
    }
  };
};

class DirType : public KivType {
 public:
  DirType() : KivType("Dir", Entity::_fwkType()) {
    referencesLeak();
    isEntityIs(true);
    typeNodeIs(this, "Kiv::Dir");
    base()->derivedTypeQEnq(this);
  }

  Ptr<Entity> newEntity(const Name& name, Dir*) const override { return makePtr<Dir>(name); }

  // It holds its entries, as a collection holds its members, and they leave a tree with it.
  void appendChildren(const Entity& parent, std::vector<const Entity*>& to) const override {
    for (const auto& [name, entry] : static_cast<const Dir&>(parent).entries()) {
      to.push_back(entry.entity.get());
    }
  }

  Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const override {
    return makePtr<DirGenericIf>(dynamic_cast<Dir*>(object), isConst);
  }
};

[[maybe_unused]] const KivType* const boundAtLoad = Dir::_fwkType();

}  // namespace

KivType* Dir::_fwkType() {
  static KivType* const type = new DirType;
  return type;
}

Dir& Dir::root() {
  static Dir* const top = [] {
    auto* made = new Dir("");
    made->referencesLeak();
    return made;
  }();
  return *top;
}

Dir::~Dir() {
  while (!entries_.empty()) {
    try {
      // The entry has left the map before its reactors are told, so the loop still advances when
      // this throws.
      entryDel(entries_.begin()->first);
    } catch (...) {
      reportFailureInDestruction();
    }
  }
}

ValidPtr<Entity> Dir::newEntity(const Name& typeName, const Name& name) {
  const KivType* type = KivType::typeNode(typeName);
  if (!type) throwRangeException("no type is named " + valueToStrep(typeName));
  // Paths join names with '/', so an entry "a/b" would read like b inside a.
  if (name.empty() || name.view().find('/') != std::string_view::npos) {
    throwRangeException(valueToStrep(name) + " cannot name a directory entry");
  }
  if (entry(name)) throwNameInUseException(fullName() + "/" + name + " exists");

  const Ptr<Entity> entity = type->newEntity(name, this);
  entries_.emplace(name, Entry{entity});
  // Reactors told of the new parent can already find the entry in the map.
  entity->holderIs(this);
  return entity;
}

Dir::Entry* Dir::entry(const Name& name) {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Ptr<Entity> Dir::entryDel(const Name& name) {
  auto removed = entries_.extract(name);
  if (!removed) return nullptr;
  // The extracted node still holds a reference, so the entity outlives the callbacks that this
  // sets off.
  removed.mapped().entity->holderIs(nullptr);
  return removed.mapped().entity;
}

}  // namespace Kiv
