// Tools that know no model type. They find everything through the catalogue and reflection, so a
// test that is built on them covers a new type or attribute without being changed.
#pragma once

#include <kiv/reflect/GenericIf.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Support {

using Kiv::GenericIf;
using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

/// Every announced type, the platform's too, in the order of the names.
std::vector<KivType*> modelTypes();
/// The entity types that can be built from an argument list.
std::vector<KivType*> rootTypes();
/// Those that hold state: not functions, constants, derived attributes or the framework's own.
std::vector<const KivAttr*> storedAttributes(const KivType& type);
/// True if the attribute refers to entities that it does not own.
bool isReference(const KivAttr& attribute);
/// Reads an attribute that has no keys.
Ptr<GenericIf> read(GenericIf& object, Kiv::AttributeId id);

/// All of a value's or a tree's state, read by reflection alone: it rests neither on the attribute
/// log nor on the textual form of a value type. A referent is given by its type, its path and its
/// constructor's arguments.
std::string describe(const Ptr<GenericIf>& object);
std::string describe(const Kiv::Entity& entity);
/// What a reference leads to: its type, its path unless told otherwise, and its fixed attributes.
std::string describeReferent(const Ptr<GenericIf>& referent, bool withPath = true);

/// The entity and everything that it owns, parents first.
std::vector<Ptr<GenericIf>> subtree(const Ptr<GenericIf>& entity);

/// Random values and changes; the same seed gives the same ones on every machine.
class Generator {
 public:
  explicit Generator(Kiv::U64 seed) : random_(seed) {}

  /// How many different numbers and names are drawn from. Few make keys meet again.
  Kiv::U64 variety = 6;
  /// Characters added to every name but the empty one, so that few entries take many bytes.
  size_t namePadding = 0;
  /// Random characters added to each string that is stored, but to no key or argument.
  size_t textPadding = 0;
  /// Picks a referent that derives from the given type; null for none. Unset, there are none.
  std::function<Ptr<GenericIf>(const KivType&)> referent;

  Kiv::U64 below(Kiv::U64 bound) { return random_() % bound; }
  bool oneIn(Kiv::U64 odds) { return below(odds) == 0; }

  /// A value that its type allows; for an entity type, a referent.
  Ptr<GenericIf> value(KivType& type);
  /// A value to store in the attribute.
  Ptr<GenericIf> content(const KivAttr& attribute);
  /// An argument list for a function, a member or a child.
  Ptr<GenericIf> arguments(const KivAttr& attribute);
  Ptr<GenericIf> newRoot(KivType& type);
  /// Stands at a random entry; has ended if there is none.
  GenericIf::AttributeIteratorConst entry(GenericIf& object, const KivAttr& collection);

  /// Writes a random value, entry, member or child. It may turn out to be the one that is there.
  void write(GenericIf& object, const KivAttr& attribute);
  /// Deletes a random entry, or the child, if there is one.
  void erase(GenericIf& object, const KivAttr& attribute);
  /// Writes every attribute, collections `entries` times, and then fills what the entity owns.
  void fill(const Ptr<GenericIf>& entity, int entries);

 private:
  template <class Texts>
  Ptr<GenericIf> listOf(const Texts& typeTexts);
  Kiv::String8 padded(const Kiv::String8& name, bool isText);
  Ptr<GenericIf> builtin(const KivType& type);
  Ptr<GenericIf> record(KivType& type);

  std::mt19937_64 random_;
  bool makingContent_ = false;
};

}  // namespace Support
