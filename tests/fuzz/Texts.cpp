/*
 * Lists the types that a text can be parsed as, and fills the top directory with generated trees,
 * so that a text can name entities that exist.
 */
#include <fuzz/Texts.h>
#include <kiv/entity/Dir.h>

namespace Fuzz {

using namespace Support;

std::vector<KivType*> parsedTypes() {
  std::vector<KivType*> types;
  for (const auto& [name, type] : KivType::typeNodes()) {
    if (type->hasGenericIfSupport()) types.push_back(type);
  }
  return types;
}

std::vector<Ptr<GenericIf>> fillDirectory() {
  std::vector<Ptr<GenericIf>> entities;
  Generator generator(0);
  for (const KivType* type : rootTypes()) {
    try {
      const Ptr<Kiv::Entity> root = Kiv::Dir::root().newEntity(type->fullName(), type->fullName());
      generator.fill(Kiv::wrap(root), 2);
      std::ranges::move(subtree(Kiv::wrap(root)), std::back_inserter(entities));
    } catch (const Kiv::OpNotSupportedException&) {
      // A refusal costs only this type its tree; the loop goes on with the next.
      continue;
    }
  }
  return entities;
}

}  // namespace Fuzz
