// The tables, the descriptors, and what the module does when it is loaded.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

#include <algorithm>
#include <array>

namespace Modelc {
namespace {

using Fields = std::vector<std::string>;

std::string opsOf(const TypeUse& use) { return "&Runtime::valueOps<" + held(use) + ">"; }

// The spelling has to match the declarations in the headers: an enumeration has a free function,
// such as _fwkType_Color, and other types have a static member, such as Point::_fwkType.
std::string descriptorFunction(const Type& type) {
  return type.kind == Type::enumeration ? "_fwkType_" + type.name.text
                                        : type.name.text + "::_fwkType";
}

// Writes one designated initializer: the fields "id = 3" and "isVirtual = true" become {.id = 3,
// .isVirtual = true}. C++ wants designators in the order in which the members are declared, so the
// order in which callers append fields matters.
void emitRow(Writer& out, const std::string& head, const Fields& fields, const std::string& tail) {
  out.line(head, "{", commaList(fields, [](const std::string& field) { return "." + field; }), "}",
           tail);
}

void emitParameters(Writer& out, const std::string& name, const std::vector<Parameter>& parameters,
                    bool areStored) {
  // C++ has no empty arrays, so nothing is written here, and callers must then leave out the field
  // that would name the array.
  if (parameters.empty()) return;
  out.open("static constexpr Runtime::Parameter ", name, "[] =");
  for (const Parameter& parameter : parameters) {
    // With areStored, a row ends in the id of the attribute that the parameter sets; a parameter
    // without an attribute stands for the entity's name.
    const std::string id =
        parameter.attribute ? std::to_string(parameter.attribute->id) : "Kiv::Entity::nameId";
    out.line("{", quoted(parameter.name.text), ", ", quoted(typeText(parameter.use)), ", ",
             opsOf(parameter.use), areStored ? ", " + id : "", "},");
  }
  out.close(";");
}

// Adds the fields that let the runtime reach the attribute through pointers to members. For a
// stored scalar speed of an entity Port, they are storage = Runtime::storage<&Port::speed_>, set =
// Runtime::call<&Port::speedIs> if it is mutable, and possibly readAndSet.
void addOperations(Fields& fields, const Attribute& attribute) {
  const Names names(attribute);
  const std::string member = "&" + attribute.owner->fullName() + "::" + names.plain;
  const auto addCall = [&](const char* field, const std::string& method) {
    fields.push_back(field + (" = Runtime::call<" + method + ">"));
  };
  // A keyed attribute has overloads under one name, such as the getter of the whole collection and
  // the getter of one value. Stating the key type picks the one that takes a key.
  const auto byKey = [&](const char* selector, const std::string& method) {
    return selector + ("<" + passed(*attribute.key) + ">(" + method + ")");
  };
  // A stored attribute is read straight from its data member, which has a trailing underscore; a
  // constant is read the same way but has no underscore. Other kinds have no storage to point at
  // and are read by calling their getter.
  if (attribute.isStored() || attribute.kind == Attribute::constant) {
    fields.push_back("storage = Runtime::storage<" + member + (attribute.isStored() ? "_>" : ">"));
  } else {
    addCall("get", member);
  }
  if (attribute.isKeyed()) {
    addCall("get",
            byKey(attribute.ownsEntities() ? "Runtime::byKey" : "Runtime::byKeyConst", member));
  }
  if (attribute.isMutable()) addCall("set", member + "Is");
  if (attribute.isKeyed()) addCall("erase", byKey("Runtime::byKey", member + "Del"));
  if (attribute.kind == Attribute::child) addCall("erase", member + "Del");
  // Points at the member of the value's own type that yields the key, so the value of such a map
  // must have a type of its own.
  if (attribute.kind == Attribute::map && !attribute.keyName.empty()) {
    addCall("keyOfReferent", "&" + attribute.value->type->fullName() + "::" + attribute.keyName);
  }
  // The shortcut is limited to scalars of entities that are neither references nor strings; the
  // others go without the field.
  if (attribute.kind == Attribute::scalar && attribute.owner->kind == Type::entity &&
      !attribute.value->isReference && !isString(*attribute.value)) {
    fields.push_back("readAndSet = Runtime::readAndSet<" + held(*attribute.value) + ", " + member +
                     "Is>");
  }
}

// Adds a test of whether a stored value still equals its initial one. A scalar of type Kiv::U32
// with the initial value 5 is compared with Kiv::U32{5}, and without one with Kiv::U32{}. A
// constructor parameter has no fixed initial value and gets no test, nor does a child that
// declares an initial value. The lambda captures nothing, so it can stand in a constexpr table.
void addInitialValue(Fields& fields, const Attribute& attribute) {
  const bool hasOne = (attribute.kind == Attribute::scalar && !attribute.isParameter) ||
                      (attribute.kind == Attribute::child && !attribute.initial);
  if (!hasOne || attribute.owner->kind != Type::entity) return;
  fields.push_back("isInitial = [](const void* stored_) { return Runtime::holds(stored_, " +
                   held(*attribute.value) + "{" +
                   (attribute.initial ? attribute.initial->front().cpp : "") + "}); }");
}

Fields describe(const Attribute& attribute) {
  // Indexed by Attribute::kind, so the names must stay in the order of that enumeration; a kind
  // past the end makes at() throw.
  static constexpr std::array kinds{"scalar",   "fixed", "constant", "derived",
                                    "function", "map",   "members",  "child"};
  const Names names(attribute);
  Fields fields{"name = " + quoted(names.plain), "id = " + std::to_string(attribute.id),
                "kind = Runtime::Kind::" + std::string(kinds.at(attribute.kind))};
  if (attribute.isParameter) fields.emplace_back("isParameter = true");
  if (attribute.isVirtual) fields.emplace_back("isVirtual = true");
  // Zero means that there is no dirty bit, and the field is then left to its default.
  if (attribute.dirtyBit) fields.push_back("dirtyBit = " + std::to_string(attribute.dirtyBit));
  if (attribute.value) fields.push_back("value = " + opsOf(*attribute.value));
  if (attribute.key) fields.push_back("key = " + opsOf(*attribute.key));
  if (!attribute.keyName.empty()) fields.push_back("keyName = " + quoted(attribute.keyName));
  if (attribute.isNamedByKey) fields.emplace_back("isNamedByKey = true");
  // Zero is a real position, so a negative number marks an attribute without one.
  if (attribute.keyPosition >= 0) {
    fields.push_back("keyPosition = " + std::to_string(attribute.keyPosition));
  }
  // Names the array that emitAttributes writes before the table. The name is built there from
  // attribute.name.text and here from names.plain, and the two must agree.
  if (!attribute.parameters.empty()) fields.push_back("parameters = " + names.plain + "Parameters");
  if (attribute.isKeyed()) {
    fields.push_back("collection = &Runtime::collectionOps<" + attribute.owner->fullName() +
                     "::" + names.collection + ">");
  }
  addOperations(fields, attribute);
  addInitialValue(fields, attribute);
  return fields;
}

void emitAttributes(Writer& out, const Type& type) {
  // The parameter arrays come first because the rows of the attribute table refer to them by name.
  for (const Attribute& attribute : type.attributes) {
    emitParameters(out, attribute.name.text + "Parameters", attribute.parameters,
                   attribute.ownsEntities());
  }
  out.open("static constexpr Runtime::Attribute attributes[] =");
  for (const Attribute& attribute : type.attributes) emitRow(out, "", describe(attribute), ",");
  // The key of the type has no Attribute of its own, so it gets a row at the end, under a fixed
  // id. A type with a key and no attributes therefore still has a table, which is why
  // emitTypeTable tests for both.
  if (type.key) {
    emitRow(out, "",
            {"name = \"fwkKey\"", "id = Kiv::Entity::fwkKeyId", "kind = Runtime::Kind::key",
             "value = " + opsOf(type.key->use),
             "get = Runtime::call<&" + type.fullName() + "::fwkKey>"},
            ",");
  }
  out.close(";");
}

// Collects the fields of the type's table while writing the arrays that they name. The table
// itself goes out last, since a constexpr initializer can use just what is declared above it. The
// arrays have plain names such as parameters and attributes, which do not clash because each type
// has its own struct Tables.
void emitTypeTable(Writer& out, const Type& type) {
  // Indexed by Type::kind, so the order must follow that enumeration. The empty entries belong to
  // kinds that have no category and must not get here.
  static constexpr std::array categories{"", "", "enumeration", "value", "entity"};
  Fields fields{"name = " + quoted(type.name.text),
                "category = Runtime::TypeTable::" + std::string(categories.at(type.kind)),
                "size = sizeof(" + type.fullName() + ")"};
  if (type.kind == Type::entity) {
    // This is the function and not its result, so building the table does not create the
    // descriptor of the base. An entity without a base refers to Kiv::Entity.
    fields.push_back("base = " + (type.base ? type.baseType()->fullName() : "Kiv::Entity") +
                     "::_fwkType");
  }
  const Runtime::TypeOptions& given = type.options;
  Fields options;
  // A value has a list constructor whatever its options say; other types must ask for one.
  if (given.hasListConstructor || type.kind == Type::value) {
    options.emplace_back("hasListConstructor = true");
  }
  if (given.livesInDirectory) options.emplace_back("livesInDirectory = true");
  if (given.answersByKey) options.emplace_back("answersByKey = true");
  if (given.lookupsPerMarkerWalk) {
    options.push_back("lookupsPerMarkerWalk = " + std::to_string(given.lookupsPerMarkerWalk));
  }
  if (given.findsMembersDirectly) options.emplace_back("findsMembersDirectly = true");
  if (given.ignoresStrayChildren) options.emplace_back("ignoresStrayChildren = true");
  // The options form a nested initializer, such as options = {.hasListConstructor = true,
  // .answersByKey = true}, and must also keep the order of declaration.
  if (!options.empty()) {
    fields.push_back("options = {" +
                     commaList(options, [](const std::string& field) { return "." + field; }) +
                     "}");
  }
  if (type.range) fields.emplace_back("isBare = true");
  // The field and the array written below depend on the same test for emptiness, so the one never
  // appears without the other.
  if (!type.parameters.empty()) fields.emplace_back("parameters = parameters");
  emitParameters(out, "parameters", type.parameters, true);

  // An enumeration lists its enumerators and cannot be constructed from parameters. For the rest,
  // the parameter types follow the type itself: a Point made from two numbers gives
  // Runtime::construct<Point, Kiv::U32, Kiv::U32>.
  if (type.kind == Type::enumeration) {
    out.open("static constexpr Runtime::Enumerator enumerators[] =");
    for (const Enumerator& each : type.enumerators) {
      out.line("{", quoted(each.name.text), ", ", each.number, "},");
    }
    out.close(";");
    fields.emplace_back("enumerators = enumerators");
  } else {
    std::string construct = "construct = Runtime::construct<" + type.fullName();
    for (const Parameter& parameter : type.parameters) construct += ", " + held(parameter.use);
    fields.push_back(construct + ">");
  }
  if (!type.attributes.empty() || type.key) {
    emitAttributes(out, type);
    fields.emplace_back("attributes = attributes");
  }
  emitRow(out, "static constexpr Runtime::TypeTable typeTable", fields, ";");
}

void emitCreators(Writer& out, const Type& type) {
  const std::string entity = type.fullName();
  out.open("Kiv::Ptr<Kiv::GenericIf> ", type.name.text,
           "::_Type::genericIf_(Kiv::PtrInterface* object, bool isConst) const");
  // The dynamic_cast yields null when the object is not of this entity type.
  out.line("return new GenericIf_(dynamic_cast<", entity, "*>(object), isConst);");
  out.close();
  out.open("Kiv::Ptr<Kiv::StreamAdapter> ", type.name.text,
           "::_Type::newStreamAdapter(Kiv::Kiv_BitSet flags, Kiv::Entity& entity) const");
  // This cast is not checked at run time, so the caller must pass an entity of the descriptor's
  // own type.
  out.line("return new KivNboAttrLogSa(flags, static_cast<", entity,
           "*>(&entity), 0, nullptr, nullptr);");
  out.close();
}

void emitDescriptor(Writer& out, const Type& type, const std::string& announce) {
  const DescriptorNames names(type);
  // The tables precede the constructor, which hands Tables::typeTable to its base. Being nested,
  // Tables can be private to the descriptor.
  out.open("struct ", names.qualified, "::Tables");
  emitTypeTable(out, type);
  out.close(";");
  out.blank();
  out.line(names.qualified, "::", names.plain, "() : ", names.engine, "(Tables::typeTable) {}");
  // The announcing function is passed by name, so emitTables has to define it before the first
  // descriptor.
  out.line("Kiv::KivType* ", descriptorFunction(type), "() { return Runtime::descriptor<",
           names.qualified, ">(", announce, "); }");
  if (type.kind == Type::entity) {
    // A value gets its fwkType inline in its class from emitValue, so just the entity's is defined
    // here.
    out.line("Kiv::KivType* ", type.name.text, "::fwkType() const { return _fwkType(); }");
    emitCreators(out, type);
  }
  out.blank();
}

// The last registered type comes first, and a long name starts at a multiple of the alignment.
void emitManifest(Writer& out, std::vector<const Type*> types) {
  constexpr size_t alignment = 32;
  constexpr size_t runAlignment = 8;
  // The terminating zero counts: a name of 31 characters takes 32 bytes and is long.
  const auto isLong = [](const Type* type) { return type->fullName().size() + 1 >= alignment; };
  // The vector is a copy, so the caller's order, which the table of types and the descriptors
  // follow, stays as it is.
  std::ranges::reverse(types);
  out.line("// For tools that list a library's types without loading it.");
  // Offsets are padded relative to the start of the array, so the array itself must be aligned to
  // 32 for a long name to be aligned in memory. Without a long name, 8 is enough.
  out.line("[[gnu::section(\".kiv.type\"), gnu::used, gnu::aligned(",
           std::ranges::any_of(types, isLong) ? alignment : runAlignment, ")]] char typeNames[] =");
  size_t offset = 0;
  for (const Type* type : types) {
    std::string padding;
    // Moves a long name up to the next multiple of 32. After a name of 4 characters the offset is
    // 5, so 27 zeros are added. Each is two characters in the source but one byte in the array,
    // hence the step of one. Short names are packed without padding.
    for (; isLong(type) && offset % alignment != 0; ++offset) padding += "\\0";
    offset += type->fullName().size() + 1;
    // Adjacent literals are joined without a zero between them, so each name but the last needs
    // its own; the last one uses the zero that ends the whole literal.
    out.line("    \"", padding, type->fullName(), type == types.back() ? "\";" : "\\0\"");
  }
}

}  // namespace

std::string emitTables(const Module& module) {
  std::vector<const Type*> types;
  for (const Type& type : module.types) {
    if (type.kind != Type::external) types.push_back(&type);
  }
  Writer out;
  out.prologue(module, "The tables and descriptors of the module " + module.name() + ".", false,
               {module.path + "AttrLog.h", module.path + "Reflection.h",
                "runtime/catalogue/Module.h", "runtime/catalogue/TableOps.h"});
  // A module with nothing but external types has nothing to register, and its arrays would be
  // empty, which C++ does not allow.
  if (types.empty()) return out.epilogue(module);

  const std::string announce = "kivInit" + module.name();
  out.line("namespace {");
  out.line("");
  out.open("constexpr Runtime::Module::Type types[] =");
  for (const Type* type : types) {
    out.line("{", quoted(type->name.text), ", ", descriptorFunction(*type), "},");
  }
  out.close(";");
  // As a constinit object, thisModule is ready before dynamic initialization starts, so the
  // initializer of loaded can call it.
  out.line("constinit Runtime::Module thisModule(", quoted(module.nameSpace), ", types);");
  out.line("void ", announce, "() { thisModule.announce(); }");
  // The initializer is there for its effect: it calls load() during static initialization, when
  // the library is loaded. Nothing reads the variable.
  out.line("[[maybe_unused]] const bool loaded = thisModule.load();");
  out.blank();
  emitManifest(out, types);
  out.blank();
  out.line("}  // namespace");
  out.blank();
  // The descriptors come after the unnamed namespace because they pass the announcing function
  // defined in it.
  for (const Type* type : types) emitDescriptor(out, *type, announce);
  return out.epilogue(module);
}

}  // namespace Modelc
