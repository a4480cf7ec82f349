// A model module: how its descriptors come to be, and how it tells the catalogue of its types.
// Generated code defines one for each model file. Neither it nor a descriptor is ever freed.
#pragma once

#include <runtime/catalogue/Tables.h>

#include <span>

namespace Runtime {

class Module {
 public:
  struct Type {
    const char* name;
    KivType* (*descriptor)();
  };

  /// `types` is in registration order.
  constexpr Module(const char* nameSpace, std::span<const Type> types)
      : nameSpace_(nameSpace), types_(types) {}

  /// Announces the module, once. While the introspection reactor is off it does nothing.
  void announce();
  /// Binds every type's full name in the type tree; run when the library is loaded.
  bool load();

 private:
  const char* nameSpace_;
  std::span<const Type> types_;
  bool announced_ = false;
};

/// Makes a new descriptor immortal, and known to its base.
KivType* adoptDescriptor(KivType* descriptor);

/// The one descriptor of a type. Announcing its module asks for every descriptor again.
template <class Descriptor>
KivType* descriptor(void (*announceModule)()) {
  static KivType* slot = nullptr;
  if (slot) [[likely]] {
    return slot;
  }
  announceModule();
  if (!slot) slot = adoptDescriptor(new Descriptor);
  return slot;
}

}  // namespace Runtime
