// How the things of a model are written in C++.
#pragma once

#include <modelc/Model.h>

namespace Modelc {

std::string capitalized(std::string name);
std::string quoted(const std::string& text);

/// `spell` of each item, with commas between.
template <class Items, class Spell>
std::string commaList(const Items& items, Spell spell) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + spell(item);
  return text;
}

bool isString(const TypeUse& use);

/// The type of a variable; for an entity type, a Ptr.
std::string held(const TypeUse& use);
/// The type of a parameter: the same if it is cheap to copy, or else a const reference.
std::string passed(const TypeUse& use);
/// The name by which the catalogue knows the type.
std::string typeText(const TypeUse& use);

/// "Type a, Type b".
std::string declared(const std::vector<Parameter>& parameters);
/// "a, b".
std::string forwarded(const std::vector<Parameter>& parameters);

/// The names that follow from an attribute's own.
struct Names {
  explicit Names(const Attribute& attribute);

  std::string plain;       ///< foo
  std::string capital;     ///< Foo
  std::string field;       ///< foo_
  std::string callback;    ///< onFoo
  std::string collection;  ///< FooCollection, the type of its map.
  std::string id;          ///< Owner::Id::foo
};

/// The names of a type's descriptor class.
struct DescriptorNames {
  explicit DescriptorNames(const Type& type);

  std::string plain;      ///< _Type, or for an enumeration Foo__Type.
  std::string qualified;  ///< Foo::_Type
  std::string engine;     ///< Its base class.
};

/// The attributes that have a callback, those of the bases first.
std::vector<const Attribute*> allMutable(const Type& type);

}  // namespace Modelc
