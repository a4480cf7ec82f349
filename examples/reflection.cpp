// Makes a tree, sets attributes from text and prints the tree, all through reflection: no header of
// a model is included, and print() and set() work for any type.

#include <kiv/entity/Dir.h>
#include <kiv/reflect/GenericIf.h>

#include <iostream>

using Kiv::GenericIf;
using Kiv::KivAttr;
using Kiv::Ptr;
using Kiv::String8;
using Op = GenericIf::AttributeOp;

namespace {

// Declared ahead because print() and printValue() call each other.
void print(GenericIf& object, const String8& indent);

void printValue(const KivAttr& attribute, const Ptr<GenericIf>& value, const String8& indent) {
  if (!value) {
    std::cout << " = None\n";
    return;
  }
  // An owned entity shows its type here and its contents below, indented by two more spaces.
  // Anything else shows its text.
  const bool isOwned = attribute.is(KivAttr::owning);
  std::cout << (isOwned ? ": " + value->type()->fullName() : " = " + value->strRep()) << '\n';
  // A reference is not followed: it may lead in a circle.
  if (isOwned || !attribute.is(KivAttr::entityValued)) print(*value, indent + "  ");
}

void print(GenericIf& object, const String8& indent) {
  for (const auto& attribute : object.type()->attributeQ()) {
    if (!attribute->is(KivAttr::holdsState)) continue;
    if (attribute->is(KivAttr::keyed)) {
      // A keyed attribute gives one line for each entry, and none when it is empty.
      for (auto it = object.attributeIteratorConst(attribute->id()); it; ++it) {
        std::cout << indent << attribute->name() << '[' << it.key()->strRep() << ']';
        printValue(*attribute, it.obj(), indent);
      }
    } else if (object.type()->isEntity()) {  // A value's text has shown all but its collections.
      std::cout << indent << attribute->name();
      printValue(*attribute, object.attributeOp({attribute->id(), Op::read}, nullptr, nullptr),
                 indent);
    }
  }
}

// Both texts are parsed by reflection: the first leads to the entity, and the second is read as
// the attribute's own type. That is why a string needs quotes of its own, as in "'web'", and a
// number such as "160" does not.
void set(const String8& entityText, const String8& name, const String8& valueText) {
  const auto entity = Kiv::typeOf<Kiv::Entity>()->genericIf(entityText, false);
  if (!entity) Kiv::throwRangeException("None has no attributes");
  const KivAttr* attribute = entity->type()->attributeScope().attr(name);
  if (!attribute) GenericIf::throwUnknownAttrException(name);
  const auto value = attribute->type()->genericIf(valueText, false);
  entity->attributeOp({attribute->id(), Op::write}, nullptr, value);
}

}  // namespace

int main() {
  // The type is found by its name, and the entity's name under the root makes the path '/config'
  // that the texts below start from.
  const auto config = Kiv::wrap(Kiv::Dir::root().newEntity("Mirroring::Config", "config"));
  // Writing this attribute creates an entity: the wrapped arguments, here its name, go in the
  // value's place, and the new session is returned.
  const auto session = config->attributeOp({config->attributeId("session"), Op::write}, nullptr,
                                           Kiv::wrapArguments(Kiv::Name("span1")));
  // A method is called as a read, with its arguments in the second place instead of the third.
  session->attributeOp({session->attributeId("addIntf"), Op::read},
                       Kiv::wrapArguments("Ethernet48"), nullptr);

  set("Entity('/config').session['span1']", "truncationSize", "160");
  set("Entity('/config').session['span1'].targetIntf['Ethernet48']", "targetAcl", "'web'");
  // A refused value arrives as a RangeException. Catching it here lets the program go on to print
  // the tree.
  try {
    set("Entity('/config').defaultSessionConfig", "truncationSize", "10");
  } catch (const Kiv::RangeException& error) {
    std::cout << "refused: " << error.what() << '\n';
  }
  print(*config, "");
}
