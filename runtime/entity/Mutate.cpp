#include <runtime/catalogue/Descriptor.h>
#include <runtime/entity/Mutate.h>

namespace Runtime {
namespace {

// A destructor must go on, whatever a reactor throws.
template <class Step>
void forEachChild(Entity& owner, const KivType* type, Step step) {
  for (const Attribute& attribute : Descriptor::of(type).table().attributes) {
    if (!attribute.ownsEntities()) continue;
    attribute.forEach(owner, [&](PtrInterface& child) {
      try {
        step(attribute, static_cast<Entity&>(child));
      } catch (...) {
        owner.reportFailureInDestruction();
      }
    });
  }
}

}  // namespace

void deleteChildren(Entity& owner, const KivType* type) noexcept {
  forEachChild(owner, type, [&](const Attribute& attribute, const Entity& child) {
    const void* key = attribute.keyOf(child);
    attribute.erase(&owner, &key, nullptr);
  });
  // What reactors have added meanwhile goes unannounced, but must not name a parent that is gone.
  forEachChild(owner, type, [](const Attribute&, Entity& child) { child.holderIs(nullptr); });
}

}  // namespace Runtime
