/*
 * Turns resolved types, parameters and attributes into the C++ text that stands for them. held
 * spells a variable's type, passed builds on it, and declared joins the results into a parameter
 * list. The functions that take a TypeUse read use.type without a test, so it must be resolved
 * first.
 */
#include <modelc/Spelling.h>

#include <algorithm>
#include <cctype>

namespace Modelc {
namespace {

bool isBuiltin(const TypeUse& use, const char* name) {
  return use.type->kind == Type::builtin && use.type->name.text == name;
}

// Any stored attribute makes a value type without a range go by reference. Enumerations, external
// types and strings go by value, but U64 and double don't.
bool isCheapToCopy(const TypeUse& use) {
  const Type& type = *use.type;
  if (type.kind == Type::value) {
    return type.range || std::ranges::none_of(type.attributes, &Attribute::isStored);
  }
  return type.kind != Type::entity && !isBuiltin(use, "U64") && !isBuiltin(use, "double");
}

}  // namespace

std::string capitalized(std::string name) {
  // The name must not be empty. toupper is undefined for a negative char, hence the cast to
  // unsigned char.
  name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
  return name;
}

std::string quoted(const std::string& text) { return '"' + text + '"'; }

bool isString(const TypeUse& use) { return isBuiltin(use, "String") || isBuiltin(use, "Name"); }

std::string held(const TypeUse& use) {
  std::string name = use.type->fullName();
  if (use.type->kind == Type::entity) {
    return "Kiv::Ptr<" + std::string(use.isConst ? "const " : "") + name + ">";
  }
  // `bool`, `int` and `double` are C++'s own words and stay bare, while `U32` becomes `Kiv::U32`.
  if (use.type->kind != Type::builtin || std::islower(static_cast<unsigned char>(name.front()))) {
    return name;
  }
  return isBuiltin(use, "String") ? "Kiv::String8" : "Kiv::" + name;
}

std::string passed(const TypeUse& use) {
  return isCheapToCopy(use) ? held(use) : "const " + held(use) + "&";
}

std::string typeText(const TypeUse& use) {
  // Unlike in held, String stays `Kiv::String` and U32 gets no prefix.
  return (isString(use) ? "Kiv::" : "") + use.type->fullName();
}

std::string declared(const std::vector<Parameter>& parameters) {
  return commaList(parameters,
                   [](const Parameter& each) { return passed(each.use) + " " + each.name.text; });
}

std::string forwarded(const std::vector<Parameter>& parameters) {
  return commaList(parameters, [](const Parameter& each) { return each.name.text; });
}

// Members are initialized in the order of their declaration, and later ones read `plain` and
// `capital`, so those two must stay first. The attribute's owner must be set.
Names::Names(const Attribute& attribute)
    : plain(attribute.name.text),
      capital(capitalized(plain)),
      field(plain + "_"),
      callback("on" + capital),
      collection(capital + "Collection"),
      id(attribute.owner->fullName() + "::Id::" + plain) {}

DescriptorNames::DescriptorNames(const Type& type) {
  // An enumeration can't have a nested class, so `Color` gets `Color__Type` beside it, where a
  // class `Foo` gets `Foo::_Type`.
  const bool isEnum = type.kind == Type::enumeration;
  plain = isEnum ? type.name.text + "__Type" : "_Type";
  qualified = isEnum ? plain : type.name.text + "::_Type";
  engine = type.kind == Type::entity ? "Runtime::EntityDescriptor"
                                     : "Runtime::ValueType<" + type.fullName() + ", " +
                                           type.fullName() + (isEnum ? "_" : "::") + "GenericIf_>";
}

// The pointers lead into the types' own attribute lists, so they are good only while those types
// live.
std::vector<const Attribute*> allMutable(const Type& type) {
  auto attributes =
      type.baseType() ? allMutable(*type.baseType()) : std::vector<const Attribute*>();
  for (const Attribute& attribute : type.attributes) {
    if (attribute.isMutable()) attributes.push_back(&attribute);
  }
  return attributes;
}

}  // namespace Modelc
