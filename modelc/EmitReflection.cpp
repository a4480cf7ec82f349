// The reflection classes, and those of the descriptors.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

namespace Modelc {
namespace {

// An enumeration cannot hold a nested class, so its adapter stands beside it under a prefixed
// name, while a value's adapter is nested in the value. An enumeration Color gives
// Color_GenericIf_ with the factory Color_GenericIf_Is; a value Point gives Point::GenericIf_ with
// GenericIf_Is.
void emitValueAdapter(Writer& out, const Type& type) {
  const bool isEnum = type.kind == Type::enumeration;
  const std::string engine = isEnum ? "EnumGenericIf" : "ValueGenericIf";
  const std::string name = (isEnum ? type.name.text + "_" : "") + "GenericIf_";
  out.open("class ", isEnum ? "" : type.name.text + "::", name, " final : public Runtime::", engine,
           "<", type.fullName(), ">");
  out.access("public");
  // Inherits the engine's constructors, which is what lets the factory below call new with (value,
  // isConst) although the adapter declares no constructor.
  out.line("using ", engine, "::", engine, ";");
  out.line("static Kiv::Ptr<", name, "> ", name, "Is(const ", type.fullName(),
           "& value, bool isConst) { return new ", name, "(value, isConst); }");
  out.close(";");
}

// The constructor is declared inside the class but defined after emitForwarder, because its body
// names GenericIf_Adapter_, which the class merely forward-declares. Keep that order.
void emitEntityAdapter(Writer& out, const Type& type) {
  const std::string entity = type.fullName();
  const std::string constructor =
      "GenericIf_(const Kiv::Ptr<" + entity + ">& entity, bool isConst)";
  out.open("class ", type.name.text, "::GenericIf_ final : public Runtime::EntityGenericIf");
  out.access("public");
  out.line("class GenericIf_Adapter_;");
  out.blank();
  out.line(constructor, ";");
  if (type.options.hasListConstructor) {
    out.open(
        "static Kiv::Ptr<Kiv::GenericIf> genericIfListConstructor(const Kiv::Ptr<const "
        "Kiv::GenericIf>& arguments)");
    out.line("return ", entity, "::_fwkType()->genericIf(arguments.get(), false);");
    out.close();
  }
  const std::string bound = " { return static_cast<" + entity + "*>(kivNotifierEntity()); }";
  out.line(entity, "::Ptr obj()", bound);
  out.line(entity, "::PtrConst obj() const", bound);
  out.blank();
  for (const Attribute* attribute : allMutable(type)) {
    const Names names(*attribute);
    // A keyed attribute gets two overloads: one passes the address of the key to changed, the
    // other has no key and calls onAttribute. An attribute without a key gets one callback, which
    // calls changed.
    if (attribute->isKeyed()) {
      out.line("void ", names.callback, "(", passed(*attribute->key), " key) { changed(", names.id,
               ", &key); }");
    }
    out.line("void ", names.callback, "() { ", attribute->isKeyed() ? "onAttribute(" : "changed(",
             names.id, "); }");
  }
  out.close(";");
  out.blank();

  emitForwarder(out, type, "GenericIf_", "GenericIf_Adapter_", true);
  out.open("inline ", type.name.text, "::GenericIf_::", constructor, " : EntityGenericIf(", entity,
           "::_fwkType(), isConst)");
  out.line("forwarderIs<GenericIf_Adapter_>(entity.get(), this);");
  out.close();
}

// Tables is declared here and defined by emitDescriptor, which keeps the tables out of the header.
// The two overrides of an entity are likewise defined by emitCreators, so their signatures must
// match the ones there.
void emitDescriptorClass(Writer& out, const Type& type) {
  const DescriptorNames names(type);
  out.open("class ", names.qualified, " final : public ", names.engine);
  out.access("public");
  out.line(names.plain, "();");
  if (type.kind == Type::entity) {
    out.blank();
    out.line(
        "Kiv::Ptr<Kiv::GenericIf> genericIf_(Kiv::PtrInterface* object, bool isConst) const "
        "override;");
    out.line(
        "Kiv::Ptr<Kiv::StreamAdapter> newStreamAdapter(Kiv::Kiv_BitSet flags, Kiv::Entity& entity) "
        "const override;");
  }
  out.access("private");
  out.line("struct Tables;");
  out.close(";");
}

}  // namespace

std::string emitReflection(const Module& module) {
  Writer out;
  out.prologue(module,
               "The reflection classes and the descriptors of the module " + module.name() +
                   ". Most code needs only Kiv::GenericIf.",
               true, {module.path + ".h", "runtime/reflect/Reflection.h"});
  for (const Type& type : module.types) {
    // An external type gets neither an adapter nor a descriptor; emitTables leaves out the same
    // types.
    if (type.kind == Type::external) continue;
    type.kind == Type::entity ? emitEntityAdapter(out, type) : emitValueAdapter(out, type);
    out.blank();
    emitDescriptorClass(out, type);
    out.blank();
  }
  return out.epilogue(module);
}

}  // namespace Modelc
