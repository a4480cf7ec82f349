// The options that a model file gives a type beside its attributes. The compiler reads them into
// its model of the type, and the type's table carries them as they are.
#pragma once

#include <cstdint>

namespace Runtime {

struct TypeOptions {
  /// Reflection makes a value from a list of its fields, or an entity from its parameters.
  bool hasListConstructor = false;
  /// The entity is made in a directory, by its name.
  bool livesInDirectory = false;
  /// To answer a given record of one of its maps, an adapter reads no more than the key.
  bool answersByKey = false;
  /// The lookups that a marker counts on the entity for each walk of a collection: two where it
  /// reads a map's change stamp before and after, one where it looks up the members once. A sweep
  /// that deletes walks once more, and a single child is walked too, with one more while it is
  /// held.
  std::uint8_t lookupsPerMarkerWalk = 0;
  /// The log finds a dirty key's entry, and the members that leave the log with the entity, in the
  /// map itself, not through the accessor, and so counts no lookup.
  bool findsMembersDirectly = false;
  /// childAttrLogIs() does nothing, and raises nothing, for a child whose parent is not on the log.
  bool ignoresStrayChildren = false;
};

}  // namespace Runtime
