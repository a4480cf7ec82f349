// Directories: where roots are created by type name, and found again by their own.
#pragma once

#include <kiv/entity/Entity.h>

#include <map>

namespace Kiv {

/// Holds its entries. A directory is itself an entity, of the type "Kiv::Dir".
class Dir : public Entity {
 public:
  struct Entry {
    /// A root is local until a mount has made it a complete replica.
    enum State { local = 0, replicated = 3 };

    Ptr<Entity> entity;
    State state = local;
  };

  explicit Dir(Name name) : Entity(std::move(name)) {}
  ~Dir() override;

  static KivType* _fwkType();
  KivType* fwkType() const override { return _fwkType(); }

  /// The process's top directory, from which textual forms are resolved. It is never freed.
  static Dir& root();

  /// Creates a root of the named type. The name must be free and not empty, and hold no '/'.
  ValidPtr<Entity> newEntity(const Name& typeName, const Name& name);
  /// Null if there is none. Valid until that entry is deleted.
  Entry* entry(const Name& name);
  /// Returns the root that was there, or null.
  Ptr<Entity> entryDel(const Name& name);
  const std::map<Name, Entry>& entries() const { return entries_; }

 private:
  std::map<Name, Entry> entries_;
};

}  // namespace Kiv
