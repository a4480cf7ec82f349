#include <modelc/Emit.h>
#include <modelc/Spelling.h>

namespace Modelc {

std::vector<std::string> withImports(const Module& module, const std::string& suffix,
                                     std::vector<std::string> includes) {
  for (const Module* imported : module.imports) includes.push_back(imported->path + suffix);
  return includes;
}

std::map<std::string, std::string> emit(const Module& module) {
  auto includes = withImports(module, ".h",
                              {"kiv/core/HashMap.h", "kiv/core/Range.h", "kiv/core/RbTreeMap.h",
                               "kiv/entity/EntityText.h", "kiv/reflect/GenericIf.h"});
  for (const Type& type : module.types) {
    if (type.kind == Type::external) includes.push_back(type.header);
  }
  ClassWriter out;
  out.header.prologue(module, "The types of the module " + module.name() + ", and their reactors.",
                      true, includes);
  out.source.prologue(
      module, "The operations of the module " + module.name() + ".", false,
      {module.path + ".h", "runtime/catalogue/Codec.h", "runtime/entity/Mutate.h", "ostream"});
  for (const Type& type : module.types) {
    if (type.kind == Type::enumeration) emitEnumeration(out, type);
    if (type.kind == Type::value) emitValue(out, type);
    if (type.kind == Type::entity) emitEntity(out, type);
    out.header.blank();
  }
  return {{module.path + ".h", out.header.epilogue(module)},
          {module.path + ".cpp", out.source.epilogue(module)},
          {module.path + "Reflection.h", emitReflection(module)},
          {module.path + "AttrLog.h", emitAttrLog(module)},
          {module.path + "Tables.cpp", emitTables(module)}};
}

void ClassWriter::function(const std::string& result, const std::string& signature,
                           const std::vector<std::string>& body, const std::string& specifier) {
  header.line(specifier, result, " ", signature, ";");
  source.open(result, " ", qualifier_, signature);
  for (const std::string& statement : body) source.line(statement);
  source.close();
  source.blank();
}

void ClassWriter::constructor(const std::string& signature,
                              const std::vector<std::string>& initializers,
                              const std::vector<std::string>& body, const std::string& specifier) {
  header.line(specifier, signature, ";");
  source.open(qualifier_, signature, initializers.empty() ? "" : " : ",
              commaList(initializers, [](const std::string& each) { return each; }));
  for (const std::string& statement : body) source.line(statement);
  source.close();
  source.blank();
}

void ClassWriter::constants(const Type& type) {
  for (const Attribute& attribute : type.attributes) {
    if (attribute.kind != Attribute::constant) continue;
    header.doc(attribute.doc);
    header.line("static constexpr ", held(*attribute.value), " ", attribute.name.text, " = ",
                attribute.initial->front().cpp, ";");
  }
  header.blank();
}

void ClassWriter::collectionTypes(const Attribute& attribute) {
  const Names names(attribute);
  const std::string key = held(*attribute.key);
  std::string entry = attribute.value->type->fullName();
  std::string value = entry;
  if (!attribute.ownsEntities()) {
    entry = "Kiv" + names.capital;
    header.line("using ", entry, " = Kiv::MapEntry<", key, ", ", held(*attribute.value), ">;");
    value = !attribute.value->isReference ? held(*attribute.value)
                                          : (attribute.value->isConst ? "const " : "") + value;
  }
  header.line("using ", names.collection, " = Kiv::", attribute.isOrdered ? "RbTreeMap" : "HashMap",
              "<", entry, ", ", key, ", ", value, ">;");
}

void ClassWriter::handWritten(const Attribute& attribute) {
  const bool isConst = attribute.isConstFunction || attribute.kind == Attribute::derived;
  header.line(attribute.isVirtual && !attribute.isOverride ? "virtual " : "",
              attribute.value ? held(*attribute.value) : "void", " ", attribute.name.text, "(",
              declared(attribute.parameters), ")", isConst ? " const" : "",
              attribute.isOverride ? " override;" : ";");
}

void ClassWriter::dataMember(const Attribute& attribute) {
  const Names names(attribute);
  if (attribute.isKeyed()) return header.line(names.collection, " ", names.field, ";");
  const bool hasDefault = attribute.initial && attribute.kind != Attribute::child;
  header.line(held(*attribute.value), " ", names.field, "{",
              hasDefault ? attribute.initial->front().cpp : "", "};");
}

void emitForwarder(Writer& out, const Type& type, const std::string& owner, const std::string& name,
                   bool withWholeCollections) {
  const std::string ownerClass = type.fullName() + "::" + owner;
  out.open("class ", type.name.text, "::", owner, "::", name, " final : public Kiv::Forwarder<",
           type.fullName(), "::Notifiee, ", ownerClass, ">");
  out.access("public");
  const std::string parameters = "(const Kiv::Ptr<" + type.fullName() +
                                 ">& entity, const Kiv::Ptr<" + ownerClass + ">& owner)";
  out.line(name, parameters, " : Forwarder(entity.get(), owner.get()) {}");
  out.line("static Kiv::Ptr<", name, "> ", name, "Is", parameters, " { return new ", name,
           "(entity, owner); }");
  out.blank();
  for (const Attribute* attribute : allMutable(type)) {
    const std::string callback = Names(*attribute).callback;
    if (attribute->isKeyed()) {
      out.line("void ", callback, "(", passed(*attribute->key),
               " key) override { forward([&](auto& owner) { owner.", callback, "(key); }); }");
    }
    if (!attribute->isKeyed() || withWholeCollections) {
      out.line("void ", callback, "() override { forward([](auto& owner) { owner.", callback,
               "(); }); }");
    }
  }
  out.close(";");
  out.blank();
}

}  // namespace Modelc
