// The attribute-log adapters, and their FlowOuts.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

namespace Modelc {
namespace {

constexpr const char* logParameters =
    "const Kiv::Ptr<Kiv::NboAttrLog::Out>& out, Kiv::NboAttrLog::Mount* mount";

void emitChildAdapters(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  const std::string child = attribute.value->type->fullName();
  const std::string adapter = child + "::KivNboAttrLogSa";
  const std::string head = "Kiv::Ptr<" + adapter + "> " + names.plain + "NboAttrLogAdapter";
  out.open(head, "Is(Kiv::Kiv_BitSet flags, const Kiv::Ptr<", child,
           ">& child, Kiv::NboAttrLog::Mount* mount)");
  out.line("return Kiv::staticCast<", adapter, ">(childAdapterIs(", names.id,
           ", flags, child.get(), mount));");
  out.close();
  out.open(head, "Del(const Kiv::Ptr<", child, ">& child)");
  out.line("return Kiv::staticCast<", adapter, ">(childAdapterDel(child.get()));");
  out.close();
  out.line(head, "(const Kiv::Ptr<const ", child, ">&) const { return nullptr; }");
}

void emitCollectionWriters(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  const std::string key = passed(*attribute.key) + " key";
  const std::string single = "bool kivHandle" + names.capital + "SerializeSing(" + key + ", " +
                             passed(*attribute.value) + " value";
  out.line("void ", names.callback, "(", key, ") { changed(", names.id, ", &key); }");
  if (attribute.ownsEntities()) {
    out.line(single, ") { return serializeMember(", names.id, ", &key, value.get()); }");
  } else if (attribute.value->isReference) {
    out.line(single, ") { return serializeEntry(", names.id,
             ", &key, value ? &value : nullptr); }");
  } else {
    out.line(single, ", bool deleted) { return serializeEntry(", names.id,
             ", &key, deleted ? nullptr : &value); }");
  }
  out.line("bool kivHandle", names.capital, "SerializeColl() { return serializeCollection(",
           names.id, "); }");
}

void emitHandlers(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  if (attribute.isKeyed()) {
    emitCollectionWriters(out, attribute);
  } else if (attribute.kind == Attribute::child) {
    out.line("void ", names.callback, "() { changed(", names.id, "); }");
  } else {
    out.line("void ", names.callback, "() { changed(", names.id, ", &", attribute.owner->fullName(),
             "::", names.plain, "); }");
  }
  if (!attribute.isKeyed() && held(*attribute.value) == "Kiv::String8") {
    out.line("bool kivHandle", names.capital, "Serialize() { return changed(", names.id, "); }");
  }
  if (attribute.ownsEntities()) emitChildAdapters(out, attribute);
}

void emitDirtyWord(Writer& out, const Type& type, int word) {
  out.open("struct KivDirtyBitSet", word, " : Runtime::DirtyWord");
  out.line("using DirtyWord::DirtyWord;");
  for (const Attribute& attribute : type.attributes) {
    if (!attribute.isMutable() || attribute.dirtyBit / bitsPerWord != word) continue;
    const std::string name = Names(attribute).capital;
    out.line("void ", attribute.isKeyed() ? "kiv" + name + "HasSynced" : "kivIs" + name + "Dirty",
             "Is(bool set) { bitIs(", attribute.dirtyBit % bitsPerWord, ", set); }");
  }
  out.close(";");
  out.line("KivDirtyBitSet", word, " kivDirtyBitSet", word, "() { return KivDirtyBitSet", word,
           "(word(", word, ")); }");
}

void emitDirtyKeys(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  const std::string name = "Is" + names.capital + "Dirty";
  const std::string set = names.capital + "KeySet";
  const std::string key = passed(*attribute.key) + " key";
  out.line("using ", set, " = ", attribute.owner->fullName(), "::", names.collection, "::KeySet;");
  out.line("using KivKiv", name, " = ", set, "::Entry;");
  out.line(set, "& kiv", name, "() { return dirtyKeys<", set, ">(", names.id, "); }");
  out.line("Kiv::Ptr<KivKiv", name, "> newKiv", name, "(", key,
           ", bool dirty) { return Runtime::newEntry(kiv", name, "(), key, dirty, ",
           quoted(names.plain), "); }");
  out.line("void kiv", name, "Is(", key, ", bool dirty) { keyIs(", names.id, ", &key, dirty); }");
  out.line("bool kiv", name, "Del(", key, ") { return keyDel(", names.id, ", &key); }");
  out.line("bool kiv", name, "Del(", set, "::Iterator& it) { return keyDelAt(", names.id,
           ", it); }");
}

void emitFlowOut(Writer& out, const Type& type) {
  const Type* base = type.baseType();
  const std::string baseClass =
      base ? base->fullName() + "::KivNboAttrLogSa::FlowOut" : "Runtime::FlowOut";
  out.open("class ", type.name.text, "::KivNboAttrLogSa::FlowOut : public ", baseClass);
  out.access("public");
  out.line("using ", baseClass, "::FlowOut;");
  for (int word = base ? base->dirtyWords : 0; word < type.dirtyWords; ++word) {
    out.blank();
    emitDirtyWord(out, type, word);
  }
  for (const Attribute& attribute : type.attributes) {
    out.blank();
    if (attribute.isKeyed()) emitDirtyKeys(out, attribute);
  }
  out.close(";");
  out.blank();
}

void emitAdapter(Writer& out, const Type& type) {
  const std::string entity = type.fullName();
  const std::string self = type.name.text + "::KivNboAttrLogSa";
  const std::string base =
      type.baseType() ? type.baseType()->fullName() + "::KivNboAttrLogSa" : "Runtime::StateAdapter";
  const std::string parameters =
      "Kiv::Kiv_BitSet flags, const Kiv::Ptr<" + entity + ">& entity, " + logParameters;
  const std::string constructor = "KivNboAttrLogSa(" + parameters + ")";
  const std::string flowOutIs = "flowOutIs(Kiv::AttributeId start)";

  out.open("class ", self, " : public ", base);
  out.access("public");
  out.line("class FlowOut;");
  out.line("class KivNboAttrLogSaAdapter_;");
  out.blank();
  out.line(constructor, ";");
  out.open("static Kiv::Ptr<KivNboAttrLogSa> KivNboAttrLogSaIs(", parameters, ")");
  out.line("return new KivNboAttrLogSa(flags, entity, out, mount);");
  out.close();
  out.line("Kiv::Ptr<", entity, "> notifier() const { return static_cast<", entity,
           "*>(kivNotifierEntity()); }");
  out.line("FlowOut* flowOut() const;");
  out.line("Kiv::Ptr<Kiv::NboAttrLog::FlowOut> ", flowOutIs, " override;");
  out.blank();
  for (const Attribute& attribute : type.attributes) {
    if (attribute.isMutable()) emitHandlers(out, attribute);
  }
  out.access("protected");
  out.line("KivNboAttrLogSa(Kiv::KivType* type, Kiv::Kiv_BitSet flags, ", logParameters,
           ") : ", base, "(type, flags, out, mount) {}");
  out.close(";");
  out.blank();

  emitFlowOut(out, type);
  emitForwarder(out, type, "KivNboAttrLogSa", "KivNboAttrLogSaAdapter_", false);
  out.open("inline ", self, "::", constructor, " : KivNboAttrLogSa(", entity,
           "::_fwkType(), flags, out, mount)");
  out.line("forwarderIs(KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity.get(), this));");
  out.close();
  out.blank();
  out.open("inline ", self, "::FlowOut* ", self, "::flowOut() const");
  out.line("return static_cast<FlowOut*>(StreamAdapter::flowOut());");
  out.close();
  out.blank();
  out.open("inline Kiv::Ptr<Kiv::NboAttrLog::FlowOut> ", self, "::", flowOutIs);
  out.line("return new FlowOut(entityType(), start);");
  out.close();
  out.blank();
}

}  // namespace

std::string emitAttrLog(const Module& module) {
  Writer out;
  out.prologue(module,
               "The attribute-log adapters of the module " + module.name() +
                   ". Most code needs only a Link.",
               true,
               withImports(module, "AttrLog.h",
                           {module.path + ".h", "runtime/StateAdapter.h", "runtime/Values.h"}));
  for (const Type& type : module.types) {
    if (type.kind == Type::entity) emitAdapter(out, type);
  }
  return out.epilogue(module);
}

}  // namespace Modelc
