// The tables that modelc emits for each type, and that drive registration, reflection, the textual
// form and the attribute log. They are constants, ready before any code runs.
//
// An `owner` is the Kiv::Entity* of an entity, or the address of a value. Every other void pointer
// is the address of a value of the type that the table gives for it.
#pragma once

#include <kiv/entity/Entity.h>
#include <runtime/catalogue/AnyValue.h>
#include <runtime/catalogue/TypeOptions.h>

#include <algorithm>
#include <span>

namespace Runtime {

using Kiv::AttributeId;
using Kiv::Entity;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::PtrInterface;
using Kiv::String8;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Out;

/// What can be done with a value of one type. A reference to an entity is such a value too.
struct ValueOps {
  KivType* (*type)();
  /// Its size on the log if a header calls it fixed, or else 0.
  U8 fixedSize;
  bool isEnum;
  bool isText;
  /// Null unless the value is a reference.
  Entity* (*entity)(const void* value);
  void (*copy)(AnyValue& to, const void* value);
  void (*assign)(void* to, const void* value);
  bool (*equal)(const void* a, const void* b);
  String8 (*print)(const void* value);
  void (*parse)(AnyValue& to, Kiv::TextIterator& it, const Kiv::TextIterator& end);
  void (*write)(const Ptr<Out>& out, const void* value);
  /// Takes any number for an enumeration; see readValue().
  void (*read)(AnyValue& to, In& in);
  Ptr<GenericIf> (*wrap)(const void* value, bool isConst);
  void (*unwrap)(AnyValue& to, const GenericIf* wrapper);
};

/// How to read one type of map. Entries are returned as plain pointers, null for none.
struct MapOps {
  U32 (*size)(const void* map);
  U32 (*stamp)(const void* map);
  PtrInterface* (*first)(const void* map);
  PtrInterface* (*find)(const void* map, const void* key);
  /// The entry with that key, or else the one that would follow it.
  PtrInterface* (*seek)(const void* map, const void* key);
  PtrInterface* (*next)(const void* map, const PtrInterface& entry);
  const void* (*key)(const PtrInterface& entry);
  /// The mapped value; of a member, its Kiv::Entity*.
  const void* (*value)(const PtrInterface& entry);
};

/// A collection, and the sets of dirty keys that go with it.
struct CollectionOps {
  MapOps entries;
  MapOps keySet;
  void (*newKeySet)(AnyValue& to);
  void (*keyIs)(void* keySet, const void* key, bool flag);
  bool (*keyDel)(void* keySet, const void* key);
  /// Reads whatever a key prints as, even an enumeration number without a name.
  void (*parseKey)(AnyValue& to, Kiv::TextIterator& it, const Kiv::TextIterator& end);
};

/// Calls a member function, or a constructor. `result` may be null.
using Call = void (*)(void* owner, const void* const* arguments, AnyValue* result);

/// A parameter of a constructor or of a function.
struct Parameter {
  static constexpr size_t maxCount = 8;

  const char* name;
  const char* typeText;
  const ValueOps* value;
  /// The attribute that holds it; 0 for a function's.
  AttributeId id = 0;
};

/// Arguments on their way into a Call.
class Arguments {
 public:
  /// Fills the next argument by `fill(AnyValue&)`.
  template <class Fill>
  void add(Fill fill) {
    fill(values_[count_]);
    pointers_[count_] = values_[count_].get();
    ++count_;
  }
  const void* const* get() const { return pointers_.data(); }

 private:
  std::array<AnyValue, Parameter::maxCount> values_;
  std::array<const void*, Parameter::maxCount> pointers_{};
  size_t count_ = 0;
};

enum class Kind : U8 {
  scalar,  ///< Stored, with a mutator.
  fixed,   ///< Stored, and set by the constructor alone.
  constant,
  derived,  ///< Computed by hand-written code.
  function,
  key,      ///< fwkKey.
  map,      ///< Values or references under keys.
  members,  ///< Owned entities under keys.
  child,    ///< One owned entity.
};

struct Attribute {
  const char* name;
  AttributeId id;
  Kind kind;
  bool isParameter = false;
  bool isVirtual = false;
  /// Its bit in a FlowOut, counted across the words.
  U8 dirtyBit = 0;
  /// The value, the mapped value, a reference to the member, or the result. Null for no result.
  const ValueOps* value = nullptr;
  const ValueOps* key = nullptr;
  /// The attribute of the member or the referent that is the key, if the key is not given apart.
  const char* keyName = nullptr;
  /// The members are named by their key, so to compare keys is to compare names.
  bool isNamedByKey = false;
  /// The key's place among the parameters.
  int keyPosition = -1;
  /// What a member or child is created from, or a function is called with.
  std::span<const Parameter> parameters = {};
  const CollectionOps* collection = nullptr;
  /// Reading through it counts no lookup.
  const void* (*storage)(const void* owner) = nullptr;
  /// The public operations: the lookup or function, `fooIs` and `fooDel`.
  Call get = nullptr;
  Call set = nullptr;
  Call erase = nullptr;
  /// Given a referent, reads its key.
  Call keyOfReferent = nullptr;
  /// For a scalar other than a string or a reference, the short cut of reading it and calling
  /// `set`.
  void (*readAndSet)(Entity& owner, In& in) = nullptr;
  /// Whether an entity's scalar or single child is as the constructor leaves it. Null for a
  /// parameter, and for a child that the constructor makes.
  bool (*isInitial)(const void* value) = nullptr;

  bool isKeyed() const { return collection; }
  bool ownsEntities() const { return kind == Kind::members || kind == Kind::child; }
  /// Such an attribute has a callback, a dirty bit and records.
  bool isMutable() const { return kind == Kind::scalar || kind == Kind::map || ownsEntities(); }
  bool travelsInPieces() const { return value->isText; }
  /// True if its records name entities that it does not own: as values, or as arguments.
  bool carriesReferences() const {
    if (!ownsEntities()) return value->entity;
    return std::ranges::any_of(parameters, [](const Parameter& it) { return it.value->entity; });
  }

  PtrInterface* find(const void* owner, const void* wanted) const {
    return collection->entries.find(storage(owner), wanted);
  }
  /// What a single reference leads to, or the single child.
  Entity* referent(const Entity& owner) const { return value->entity(storage(&owner)); }
  /// The member with that key, or the single child.
  Entity* owned(const Entity& owner, const void* wanted) const {
    return isKeyed() ? static_cast<Entity*>(find(&owner, wanted)) : referent(owner);
  }
  /// Counts the lookup that reading an entry's key is, where that is an entity's attribute.
  void countKeyRead(const PtrInterface& entry) const {
    if (!keyName || isNamedByKey || std::string_view(keyName) == "name") return;
    const void* mapped = collection->entries.value(entry);
    (ownsEntities() ? static_cast<const Entity*>(mapped) : value->entity(mapped))->countLookup();
  }
  /// Null for a single child.
  const void* keyOf(const Entity& child) const {
    return isKeyed() ? collection->entries.key(child) : nullptr;
  }
  /// Calls `visit(PtrInterface&)` with each entry of a collection. It may change the map.
  template <class Visit>
  void forEachEntry(const Entity& owner, Visit visit) const {
    const void* map = storage(&owner);
    for (Ptr<PtrInterface> entry = collection->entries.first(map); entry;
         entry = collection->entries.next(map, *entry)) {
      visit(*entry);
    }
  }
  /// The same, or with the single child.
  template <class Visit>
  void forEach(const Entity& owner, Visit visit) const {
    if (isKeyed()) return forEachEntry(owner, visit);
    if (const Ptr<Entity> only = owned(owner, nullptr)) visit(*only);
  }
};

struct Enumerator {
  const char* name;
  U32 number;
};

struct TypeTable {
  enum Category : U8 { enumeration, value, entity };

  const char* name;
  Category category;
  unsigned size;
  KivType* (*base)() = nullptr;
  TypeOptions options = {};
  /// The type wraps one number, its attribute "value".
  bool isBare = false;
  std::span<const Parameter> parameters = {};
  /// Its result is the value, or a Ptr<Entity>.
  Call construct = nullptr;
  /// The type's own, in declaration order.
  std::span<const Attribute> attributes = {};
  std::span<const Enumerator> enumerators = {};
};

}  // namespace Runtime
