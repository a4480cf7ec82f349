// The templates that fill the tables: each turns something typed into a table's plain pointers.
#pragma once

#include <kiv/entity/EntityText.h>
#include <runtime/catalogue/Codec.h>
#include <runtime/catalogue/Tables.h>

#include <utility>

namespace Runtime {
namespace Detail {

// The cast checks nothing, so the pointer must be the address of a live T. For a reference, T is
// the pointer type, and the address is that of the pointer, not of the entity.
template <class T>
const T& as(const void* value) {
  return *static_cast<const T*>(value);
}

template <class Owner>
Owner& ownerAs(const void* owner) {
  // An entity arrives as the address of its Entity base, so the pointer goes back to that type
  // first. Only then can the second cast find the Owner, whose address may differ. Casting
  // straight to Owner would skip that adjustment.
  if constexpr (std::derived_from<Owner, Entity>) {
    return static_cast<Owner&>(*static_cast<Entity*>(const_cast<void*>(owner)));
  } else {
    return *static_cast<Owner*>(const_cast<void*>(owner));
  }
}

template <class T>
struct Value {
  static KivType* type() {
    if constexpr (Kiv::EntityPtr<T>) {
      return T::Element::_fwkType();
    } else {
      return Kiv::typeOf<T>();
    }
  }
  static Entity* entity([[maybe_unused]] const void* value) {
    if constexpr (Kiv::EntityPtr<T>) {
      // Dropping const lets one signature serve references to const and to mutable entities.
      return const_cast<std::remove_const_t<typename T::Element>*>(as<T>(value).get());
    } else {
      return nullptr;
    }
  }
  static void copy(AnyValue& to, const void* value) { to.emplace<T>(as<T>(value)); }
  static void assign(void* to, const void* value) { *static_cast<T*>(to) = as<T>(value); }
  static bool equal(const void* a, const void* b) { return as<T>(a) == as<T>(b); }
  static String8 print(const void* value) {
    using Kiv::valueToStrep;
    return valueToStrep(as<T>(value));
  }
  static void parse(AnyValue& to, Kiv::TextIterator& it, const Kiv::TextIterator& end) {
    to.emplace<T>(Kiv::readText<T>(it, end));
  }
  // The qualification matters: inside this struct a plain `write` finds the member itself and
  // hides the function of the namespace. The same holds for `read`, `wrap` and `unwrap`.
  static void write(const Ptr<Out>& out, const void* value) { Runtime::write(out, as<T>(value)); }
  static void read(AnyValue& to, In& in) {
    if constexpr (std::is_enum_v<T>) {
      // The number is kept even if no enumerator has it. The braces refuse narrowing, so an
      // enumeration whose underlying type cannot hold every U32 does not compile.
      to.emplace<T>(T{in.nextU32()});
    } else {
      to.emplace<T>(Runtime::read<T>(in));
    }
  }
  static Ptr<GenericIf> wrap(const void* value, bool isConst) {
    return Kiv::wrap(as<T>(value), isConst);
  }
  static void unwrap(AnyValue& to, const GenericIf* wrapper) {
    to.emplace<T>(Kiv::unwrap<T>(wrapper));
  }
};

template <class Map>
struct Entries {
  using Entry = typename Map::Entry;
  using Key = typename Map::Key;

  /// The tables take a map as const, as they take its owner: that decides what a caller may change.
  static Map& mapAt(const void* map) { return *static_cast<Map*>(const_cast<void*>(map)); }

  static U32 size(const void* map) { return mapAt(map).size(); }
  static U32 stamp(const void* map) { return mapAt(map).stamp(); }
  static PtrInterface* first(const void* map) { return mapAt(map).first(); }
  static PtrInterface* find(const void* map, const void* key) {
    return mapAt(map).find(as<Key>(key));
  }
  static PtrInterface* seek(const void* map, const void* key) {
    if constexpr (Map::isOrdered) {
      // In a map ordered by keys 2, 5 and 9, seeking 4 gives the entry of 5, so a walk can resume
      // at a key that has gone.
      return mapAt(map).lowerBound(as<Key>(key));
    } else {
      return mapAt(map).startAtHash(as<Key>(key));
    }
  }
  static PtrInterface* next(const void* map, const PtrInterface& entry) {
    return mapAt(map).findNextG(static_cast<const Entry&>(entry));
  }
  static const void* key(const PtrInterface& entry) {
    // This is an address, not a copy, so it must not be used after the key it points to is gone.
    return &Kiv::keyOf(static_cast<const Entry&>(entry));
  }
  static const void* value(const PtrInterface& entry) {
    // A member is its own entry. It is converted to Entity before it becomes a void pointer,
    // because readers such as countKeyRead() cast it back to exactly that type.
    if constexpr (Map::holdsEntities) {
      return static_cast<const Entity*>(&entry);
    } else {
      return &static_cast<const Entry&>(entry).value();
    }
  }

  // The order must be that of the fields in MapOps. `size` and `stamp` share a signature, as do
  // `find` and `seek`, so swapping them would still compile.
  static constexpr MapOps ops{size, stamp, first, find, seek, next, key, value};
};

template <class Set>
struct Keys {
  using Key = typename Set::Key;

  static void create(AnyValue& to) { to.emplace<Set>(); }
  // A key has at most one entry: setting 7 to true and then to false leaves one entry for 7,
  // holding false.
  static void keyIs(void* set, const void* key, bool flag) {
    if (auto* entry = static_cast<Set*>(set)->find(as<Key>(key))) {
      entry->exchangeValue(flag);
    } else {
      static_cast<Set*>(set)->newMemberG(*Kiv::makePtr<typename Set::Entry>(as<Key>(key), flag));
    }
  }
  // Returns the flag that the key held, so false means either an absent key or one held with
  // false.
  static bool keyDel(void* set, const void* key) {
    return innerSetDel(*static_cast<Set*>(set), as<Key>(key));
  }
  static void parse(AnyValue& to, Kiv::TextIterator& it, const Kiv::TextIterator& end) {
    if constexpr (std::is_enum_v<Key>) {
      // Going through enumFromAnyName() lets a number without a name, printed as Colour(7), be
      // read back.
      to.emplace<Key>(Key{enumFromAnyName(Kiv::typeOf<Key>(), Kiv::readText<String8>(it, end))});
    } else {
      Value<Key>::parse(to, it, end);
    }
  }
};

// The type under which a result is put into an AnyValue. Table functions cast without a check, so
// it must be the very type they expect: a `const String8&` is stored as a String8, and a ValidPtr
// as a plain Ptr.
template <class T>
struct Stored {
  using Type = std::remove_cvref_t<T>;
};
template <class T>
struct Stored<Kiv::ValidPtr<T>> {
  using Type = Ptr<T>;
};

template <class Result, class... Parameters>
struct Invoker {
  // Reads each argument as its parameter's type without const or reference: for (U32, const
  // String8&), arguments[0] is taken as a U32 and arguments[1] as a String8. Neither count nor
  // types are checked. Without parameters the array is not touched.
  template <class Function>
  static void run(Function function, const void* const* arguments, AnyValue* result) {
    const auto invoke = [&]<size_t... position>(std::index_sequence<position...>) {
      return function(as<std::remove_cvref_t<Parameters>>(arguments[position])...);
    };
    if constexpr (std::is_void_v<Result>) {
      invoke(std::index_sequence_for<Parameters...>());
    } else {
      // `auto` copies a result returned by reference, so what is stored does not depend on the
      // object called. The call is made even when nobody wants the result.
      auto value = invoke(std::index_sequence_for<Parameters...>());
      if (result) result->emplace<typename Stored<Result>::Type>(std::move(value));
    }
  }
};

// Splits a member function's type into owner, result and parameters. Const is part of that type,
// hence two specialisations; a noexcept function matches neither and does not compile. Owner is
// the class that declares the function, which may be a base of the one named.
template <class Method>
struct MethodOf;
template <class Class, class Result, class... Parameters>
struct MethodOf<Result (Class::*)(Parameters...)> : Invoker<Result, Parameters...> {
  using Owner = Class;
};
template <class Class, class Result, class... Parameters>
struct MethodOf<Result (Class::*)(Parameters...) const> : Invoker<Result, Parameters...> {
  using Owner = Class;
};

template <class Owner, class Field>
const void* fieldOf(const void* owner, Field Owner::*field) {
  // The address lies inside the owner, so assigning through it changes the owner.
  return &(ownerAs<Owner>(owner).*field);
}

}  // namespace Detail

// `entity` is null for other types because callers such as carriesReferences() test the pointer
// itself to recognise a reference.
template <class T>
inline constexpr ValueOps valueOps{
    .type = Detail::Value<T>::type,
    .fixedSize = fixedSizeOf<T>,
    .isEnum = std::is_enum_v<T>,
    .isText = std::is_same_v<T, String8>,
    .entity = Kiv::EntityPtr<T> ? Detail::Value<T>::entity : nullptr,
    .copy = Detail::Value<T>::copy,
    .assign = Detail::Value<T>::assign,
    .equal = Detail::Value<T>::equal,
    .print = Detail::Value<T>::print,
    .parse = Detail::Value<T>::parse,
    .write = Detail::Value<T>::write,
    .read = Detail::Value<T>::read,
    .wrap = Detail::Value<T>::wrap,
    .unwrap = Detail::Value<T>::unwrap,
};

// The last four entries work on the map's KeySet, not on the map.
template <class Map>
inline constexpr CollectionOps collectionOps{
    .entries = Detail::Entries<Map>::ops,
    .keySet = Detail::Entries<typename Map::KeySet>::ops,
    .newKeySet = Detail::Keys<typename Map::KeySet>::create,
    .keyIs = Detail::Keys<typename Map::KeySet>::keyIs,
    .keyDel = Detail::Keys<typename Map::KeySet>::keyDel,
    .parseKey = Detail::Keys<typename Map::KeySet>::parse,
};

/// The Attribute::storage of a data member, or of a static constant.
template <auto field>
const void* storage([[maybe_unused]] const void* owner) {
  // The address of a static constant is a plain pointer, so the owner is then ignored.
  if constexpr (std::is_member_pointer_v<decltype(field)>) {
    return Detail::fieldOf(owner, field);
  } else {
    return field;
  }
}

/// The Call of a member function.
template <auto method>
void call(void* owner, const void* const* arguments, AnyValue* result) {
  using Method = Detail::MethodOf<decltype(method)>;
  auto& object = Detail::ownerAs<typename Method::Owner>(owner);
  // A virtual method still reaches its overrider through the pointer. Arguments are passed as
  // const, so a method that takes a mutable reference does not compile.
  Method::run([&](const auto&... values) { return (object.*method)(values...); }, arguments,
              result);
}

/// The Attribute::readAndSet of a mutator that takes a T.
template <class T, auto mutator>
void readAndSet(Entity& owner, In& in) {
  using Owner = typename Detail::MethodOf<decltype(mutator)>::Owner;
  if constexpr (std::is_enum_v<T>) {
    const U32 number = in.nextU32();
    // An unknown number is counted but still set, unlike in enumFromNumber(), which raises.
    if (!enumHasName(Kiv::typeOf<T>(), number)) in.countUnknownEnum();
    (static_cast<Owner&>(owner).*mutator)(T{number});
  } else {
    (static_cast<Owner&>(owner).*mutator)(read<T>(in));
  }
}

/// For an Attribute::isInitial.
template <class T>
bool holds(const void* value, const T& wanted) {
  return Detail::as<T>(value) == wanted;
}

/// The Call of a constructor.
template <class T, class... Parameters>
void construct(void*, const void* const* arguments, AnyValue* result) {
  // An entity is handed back as a Ptr<Entity>, so that the caller need not know T; a value is
  // handed back as itself.
  if constexpr (std::derived_from<T, Entity>) {
    Detail::Invoker<Ptr<Entity>, Parameters...>::run(
        [](const auto&... values) { return Kiv::makePtr<T>(values...); }, arguments, result);
  } else {
    Detail::Invoker<T, Parameters...>::run([](const auto&... values) { return T(values...); },
                                           arguments, result);
  }
}

/// Picks, from overloaded member functions, the one that takes a key.
template <class Key, class Class, class Result>
constexpr auto byKey(Result (Class::*method)(Key)) {
  // Only Key is given by the caller; it must match the parameter exactly, including const and
  // reference, for the overload to be found.
  return method;
}
// Needed apart from byKey(), since a const member function has a different pointer type.
template <class Key, class Class, class Result>
constexpr auto byKeyConst(Result (Class::*method)(Key) const) {
  return method;
}

}  // namespace Runtime
