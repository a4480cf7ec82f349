/*
 * Turns the type catalogue into test data: it selects types, prints objects as comparable text,
 * and makes, writes and erases random values of whatever type an attribute declares.
 * Generator::value picks the way to make a value, and records and argument lists come back to it
 * for their parts; write and fill then put the results into objects. The choices are drawn in a
 * fixed order from one generator, so adding or dropping a draw changes what follows it under the
 * same seed.
 */
#include <bexil/IntfId.h>
#include <bexil/IpAddr.h>
#include <kiv/core/ScopedValue.h>
#include <support/Catalogue.h>

namespace Support {
namespace {

using Kiv::String8;
using Kiv::typeOf;
using Kiv::wrap;

// A long string is given by its length and its bytes: escaping them would take most of the time.
std::string textOf(const GenericIf& value) {
  if (value.type() == typeOf<String8>()) {
    const auto text = Kiv::unwrap<String8>(&value);
    if (text.size() > 200) return std::to_string(text.size()) + ":" + std::string(text);
  }
  return std::string(value.strRep());
}

// Appends to one string all the way down, with two more spaces of indent at each level. Owned
// entities and records are printed in full, but a reference only names its referent; following it
// could lead back up the tree and never end.
void describeInto(std::string& text, const Ptr<GenericIf>& object, const std::string& indent) {
  if (!object) {
    text += "null";
    return;
  }
  const auto attributes = storedAttributes(*object->type());
  // An entity takes the long form even if it stores nothing, so that its name is printed.
  if (!object->type()->isEntity() && attributes.empty()) {
    text += textOf(*object);
    return;
  }
  text += object->type()->fullName();
  if (object->type()->isEntity()) text += " " + read(*object, Kiv::Entity::nameId)->strRep();

  const std::string inner = indent + "  ";
  for (const KivAttr* attribute : attributes) {
    const auto add = [&](const std::string& key, const Ptr<GenericIf>& value) {
      text += "\n" + inner + std::string(attribute->name()) + key + " = ";
      if (isReference(*attribute)) {
        text += describeReferent(value);
      } else {
        describeInto(text, value, inner);
      }
    };
    if (!attribute->is(KivAttr::keyed)) {
      add("", read(*object, attribute->id()));
      continue;
    }
    // An empty collection adds no line at all.
    for (auto it = object->attributeIteratorConst(attribute->id()); it; ++it) {
      add("[" + describe(const_cast<GenericIf*>(it.key().get())) + "]", it.obj());
    }
  }
}

}  // namespace

std::vector<KivType*> modelTypes() {
  std::vector<KivType*> types;
  for (const auto& [name, type] : KivType::typeNodes()) {
    if (!type->attributeQ().empty() && type->hasGenericIfSupport()) types.push_back(type);
  }
  return types;
}

std::vector<KivType*> rootTypes() {
  std::vector<KivType*> types;
  // The fixed seed makes the same arguments on each call. The roots made here serve only as a
  // trial and are dropped at once.
  Generator generator(0);
  for (KivType* type : modelTypes()) {
    try {
      if (type->isEntity() && generator.newRoot(*type)) types.push_back(type);
    } catch (const Kiv::OpNotSupportedException&) {
      continue;
    }
  }
  return types;
}

std::vector<const KivAttr*> storedAttributes(const KivType& type) {
  std::vector<const KivAttr*> attributes;
  for (const auto& attribute : type.attributeQ()) {
    if (attribute->is(KivAttr::stored)) attributes.push_back(attribute.get());
  }
  return attributes;
}

// Tells the entities that are merely pointed at from those that belong to the object, which the
// walks descend into.
bool isReference(const KivAttr& attribute) {
  return attribute.is(KivAttr::entityValued) && !attribute.is(KivAttr::owning);
}

Ptr<GenericIf> read(GenericIf& object, Kiv::AttributeId id) {
  return object.attributeOp({id, Op::read}, nullptr, nullptr);
}

std::string describe(const Ptr<GenericIf>& object) {
  std::string text;
  describeInto(text, object, "");
  return text;
}

std::string describe(const Kiv::Entity& entity) { return describe(KivType::genericIf(&entity)); }

// Identifies the referent by what cannot change during its life, so that a later write to it does
// not alter the text of those that refer to it. Entity values are passed over, which keeps this
// from wandering on to further entities.
std::string describeReferent(const Ptr<GenericIf>& referent, bool withPath) {
  if (!referent) return "null";
  std::string text = "->" + std::string(referent->type()->fullName());
  if (withPath) text += " " + describe(read(*referent, Kiv::Entity::fullNameId));
  for (const KivAttr* attribute : storedAttributes(*referent->type())) {
    if (attribute->is(KivAttr::immutable) && !attribute->is(KivAttr::entityValued)) {
      text += " " + describe(read(*referent, attribute->id()));
    }
  }
  return text;
}

std::vector<Ptr<GenericIf>> subtree(const Ptr<GenericIf>& entity) {
  std::vector<Ptr<GenericIf>> all{entity};
  for (size_t next = 0; next < all.size(); ++next) {
    // A copy of the pointer, since push_back may move the elements while the children are being
    // added.
    const Ptr<GenericIf> parent = all[next];
    for (const KivAttr* attribute : storedAttributes(*parent->type())) {
      if (!attribute->is(KivAttr::owning)) continue;
      if (attribute->is(KivAttr::keyed)) {
        for (auto it = parent->attributeIteratorConst(attribute->id()); it; ++it) {
          all.push_back(it.obj());
        }
      } else if (auto child = read(*parent, attribute->id())) {
        all.push_back(child);
      }
    }
  }
  return all;
}

// The dots go on every name that is not empty; the letters only on text made within content().
String8 Generator::padded(const String8& name, bool isText) {
  if (name.empty()) return name;
  std::string text = std::string(name) + std::string(namePadding, '.');
  if (!isText || !makingContent_ || textPadding == 0) return text;
  // Eight letters from each step of a congruential sequence, since long strings are made so often.
  const size_t size = text.size() + textPadding;
  // One draw starts the sequence, however long the text. Each letter takes four of the upper 32
  // bits, giving 'a' to 'p'; the low bits of such a sequence repeat too soon.
  for (Kiv::U64 bits = random_(); text.size() < size; bits = bits * 6364136223846793005 + 1) {
    char letters[8];
    for (int i = 0; i < 8; ++i) letters[i] = static_cast<char>('a' + (bits >> (32 + 4 * i) & 15));
    text.append(letters, sizeof letters);
  }
  // Whole blocks overshoot: a padding of 20 appends 24 letters, and four are cut off again.
  text.resize(size);
  return text;
}

Ptr<GenericIf> Generator::builtin(const KivType& type) {
  const Kiv::U64 number = below(variety);
  // Every other number is a large one, so that all the bytes of its type are used.
  const Kiv::U64 bits = number % 2 ? ~number : number;
  // The second name needs its explicit length, as it would otherwise end at the zero byte inside
  // it.
  const String8 name = number == 0 ? ""
                       : number == 1
                           ? String8(std::string_view("it's a \\ \"long\"\0\n\xff name", 22))
                           : Kiv::format("n%llu", number);
  if (&type == typeOf<bool>()) return wrap(oneIn(2));
  if (&type == typeOf<Kiv::U8>()) return wrap(static_cast<Kiv::U8>(bits));
  if (&type == typeOf<Kiv::U16>()) return wrap(static_cast<Kiv::U16>(bits));
  if (&type == typeOf<Kiv::U32>()) return wrap(static_cast<Kiv::U32>(bits));
  if (&type == typeOf<Kiv::U64>()) return wrap(bits);
  if (&type == typeOf<int>()) return wrap(static_cast<int>(bits));
  if (&type == typeOf<double>()) return wrap(static_cast<double>(number) / 3);
  if (&type == typeOf<String8>()) return wrap(padded(name, true));
  if (&type == typeOf<Kiv::Name>()) return wrap(Kiv::Name(padded(name, false)));
  if (&type == typeOf<Bexil::IpAddr>()) return wrap(Bexil::IpAddr(static_cast<Kiv::U32>(bits)));
  if (&type == typeOf<Bexil::IntfId>()) return wrap(Bexil::IntfId(padded(name, false)));
  // A type that is missing above stops the test here instead of going untested.
  throw std::logic_error("the generator knows no values of " + std::string(type.fullName()));
}

Ptr<GenericIf> Generator::record(KivType& type) {
  Ptr<GenericIf> made;
  if (type.valAttr()) {
    // The catalogue does not tell a range, so some numbers are tried.
    while (!made) {
      try {
        // The shift is 0 or 6 bits, so a 5 is tried as 5 or as 320. It goes on until the type
        // accepts one, so its range must include a number that can be drawn.
        made = type.genericIf(Kiv::valueToStrep(below(variety) << below(2) * 6), false);
      } catch (const Kiv::RangeException&) {
        continue;
      }
    }
    return made;
  }
  made = type.genericIf(listOf(type.constructorArgTypes()).get(), false);
  for (const KivAttr* field : storedAttributes(type)) {
    // The constructor has already set these from its argument list.
    if (field->is(KivAttr::constructorParameter)) continue;
    // A keyed field gets up to three writes, and fewer entries if keys repeat or are refused.
    for (Kiv::U64 count = field->is(KivAttr::keyed) ? below(4) : 1; count > 0; --count) {
      write(*made, *field);
    }
  }
  return made;
}

// Never makes an entity: it asks the referent callback for one, or gives null without it. Enums
// must be told apart before the last line, because their attributes are their enumerators and
// record() would take them for fields.
Ptr<GenericIf> Generator::value(KivType& type) {
  if (type.isEntity()) return referent ? referent(type) : nullptr;
  if (type.isEnumType()) {
    const auto& values = type.attributeQ();
    return type.genericIf(Kiv::valueToStrep(values[below(values.size())]->name()), false);
  }
  return type.attributeQ().empty() ? builtin(type) : record(type);
}

Ptr<GenericIf> Generator::content(const KivAttr& attribute) {
  // Lets padded() lengthen text until this returns, nested fields included. The keys that write()
  // draws for an entity are made outside it and stay short.
  const Kiv::ScopedValue making(makingContent_, true);
  return value(*attribute.type());
}

template <class Texts>
Ptr<GenericIf> Generator::listOf(const Texts& typeTexts) {
  const auto list = Kiv::makePtr<GenericIf::List_>();
  for (const auto& text : typeTexts) list->items().push_back(value(*KivType::typeNode(text)));
  return list;
}

Ptr<GenericIf> Generator::arguments(const KivAttr& attribute) {
  return listOf(attribute.argTypes());
}

Ptr<GenericIf> Generator::newRoot(KivType& type) {
  return type.genericIf(listOf(type.constructorArgTypes()).get(), false);
}

// Picks an entry by stepping a random distance from the first: of five entries, it skips none to
// four. For an empty collection the iterator is already at its end, which the caller must test.
GenericIf::AttributeIteratorConst Generator::entry(GenericIf& object, const KivAttr& collection) {
  const auto count =
      Kiv::unwrap<Kiv::U32>(object.attributeOp({collection.id(), Op::count}, nullptr, nullptr));
  auto it = object.attributeIteratorConst(collection.id());
  for (Kiv::U64 skip = count ? below(count) : 0; skip > 0; --skip) ++it;
  return it;
}

void Generator::write(GenericIf& object, const KivAttr& attribute) {
  if (!attribute.is(KivAttr::writable)) return;
  const Op op{attribute.id(), Op::write};
  // A child is created from constructor arguments, so neither a key nor a value is passed.
  if (attribute.is(KivAttr::owning)) {
    try {
      object.attributeOp(op, nullptr, arguments(attribute));
    } catch (const Kiv::NameInUseException&) {
      // The key is taken, with other fixed parameters.
    }
    return;
  }
  const bool isKeyedByValue = attribute.is(KivAttr::keyedByMember);
  const Ptr<GenericIf> key =
      attribute.is(KivAttr::keyed) && !isKeyedByValue ? value(*attribute.keyType()) : nullptr;
  const Ptr<GenericIf> written = content(attribute);
  // The key is part of the value here, so a null has none to be stored under.
  if (isKeyedByValue && !written) return;
  // A set inside a value cannot hold the default key.
  if (key && object.type()->isValue() &&
      describe(key) == describe(attribute.keyType()->genericIf(nullptr, false))) {
    return;
  }
  object.attributeOp(op, key, written);
}

// A plain attribute that owns nothing is left alone; an owned child is removed, and a collection
// loses one random entry, if it has any.
void Generator::erase(GenericIf& object, const KivAttr& attribute) {
  const Op op{attribute.id(), Op::erase};
  if (!attribute.is(KivAttr::keyed)) {
    if (attribute.is(KivAttr::owning)) object.attributeOp(op, nullptr, nullptr);
    return;
  }
  if (const auto it = entry(object, attribute)) object.attributeOp(op, it.key(), nullptr);
}

// Writes each keyed attribute `entries` times and the others once, then does the same for the
// children. With 2 entries, a collection gets up to two children, and a collection in each of
// those up to two more.
void Generator::fill(const Ptr<GenericIf>& entity, int entries) {
  for (const KivAttr* attribute : storedAttributes(*entity->type())) {
    for (int i = attribute->is(KivAttr::keyed) ? entries : 1; i > 0; --i)
      write(*entity, *attribute);
  }
  const auto self = Kiv::unwrap<Ptr<Kiv::Entity>>(entity);
  for (const Ptr<GenericIf>& below : subtree(entity)) {
    // The subtree also lists the entity itself and deeper descendants. Only direct children are
    // taken, as the recursion reaches the rest, which would otherwise be filled repeatedly.
    if (Kiv::unwrap<Ptr<Kiv::Entity>>(below)->parent() == self) fill(below, entries);
  }
}

}  // namespace Support
