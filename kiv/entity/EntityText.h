// The textual form of a reference to an entity: its root's place under Dir::root(), then the way
// down, with each key in its own textual form.
//
//     Entity('/lab/config').child.collection['key']
//
// A null reference is None. A root outside Dir::root() prints as Unlisted('name'), and cannot be
// found again.
#pragma once

#include <kiv/entity/Entity.h>
#include <kiv/text/Text.h>

namespace Kiv {

String8 entityToStrep(const Entity* entity);

/// Raises RangeException if the text names no entity.
Ptr<Entity> sequenceToValueOfPtr(TextIterator& it, const TextIterator& end);

[[noreturn]] void cannotConvert(const Entity& entity, const KivType& wanted);

/// The same as sequenceToValueOfPtr(), for an entity that must be of the given type.
Ptr<Entity> readEntityText(TextIterator& it, const TextIterator& end, const KivType& type);

template <std::derived_from<Entity> T>
String8 valueToStrep(const Ptr<T>& entity) {
  return entityToStrep(entity.get());
}

template <std::derived_from<Entity> T>
Ptr<T> sequenceToValue(TextIterator& it, const TextIterator& end, Ptr<T>*) {
  return staticCast<T>(readEntityText(it, end, *T::_fwkType()));
}

}  // namespace Kiv
