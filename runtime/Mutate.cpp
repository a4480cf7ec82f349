#include <runtime/Descriptor.h>
#include <runtime/Mutate.h>

namespace Runtime {
namespace {

// A destructor has nobody to pass an exception to, and must go on.
template <class Step>
void forEachChild(Entity& owner, const KivType* type, Step step) {
  for (const Attribute& attribute : Descriptor::of(type).table().attributes) {
    if (!attribute.ownsEntities()) continue;
    attribute.forEach(owner, [&](PtrInterface& child) {
      try {
        step(attribute, static_cast<Entity&>(child));
      } catch (...) {
        Kiv::reportFailure("a reactor failed while " + owner.fullName() +
                           " went: " + Kiv::currentExceptionText());
      }
    });
  }
}

}  // namespace

void deleteChildren(Entity& owner, const KivType* type) noexcept {
  forEachChild(owner, type, [&](const Attribute& attribute, const Entity& child) {
    const void* key = attribute.isKeyed() ? attribute.collection->entries.key(child) : nullptr;
    attribute.erase(&owner, &key, nullptr);
  });
  // What reactors have added meanwhile goes unannounced, but must not name a parent that is gone.
  forEachChild(owner, type, [](const Attribute&, Entity& child) { child.holderIs(nullptr); });
}

}  // namespace Runtime
