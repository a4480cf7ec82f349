// The attribute-log adapters, and their FlowOuts.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

namespace Modelc {
namespace {

constexpr const char* outPtr = "const Kiv::Ptr<Kiv::NboAttrLog::Out>&";
constexpr const char* flowOutParameters = "const Kiv::ConnectDesc&, bool, Kiv::AttributeId start";

void emitChildAdapters(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  const std::string child = attribute.value->type->fullName();
  const std::string adapter = child + "::KivNboAttrLogSa";
  const std::string head = "Kiv::Ptr<" + adapter + "> " + names.plain + "NboAttrLogAdapter";
  out.line("/// The number and the log are not used: the child goes onto this adapter's log.");
  out.open(head, "Is(Kiv::Kiv_BitSet flags, const Kiv::Ptr<", child, ">& child, unsigned, ", outPtr,
           ", Kiv::PtrInterface* channel)");
  out.line("return Kiv::staticCast<", adapter, ">(childAdapterIs(", names.id,
           ", flags, child.get(), channel));");
  out.close();
  out.open(head, "Del(const Kiv::Ptr<", child, ">& child)");
  out.line("return Kiv::staticCast<", adapter, ">(childAdapterDel(child.get()));");
  out.close();
  out.line(head, "(const Kiv::Ptr<const ", child, ">&) const { return nullptr; }");
}

void emitCollectionWriters(Writer& out, const Attribute& attribute) {
  const Names names(attribute);
  const std::string key = passed(*attribute.key) + " key";
  // Only a string can be left half sent, which its writer tells.
  const bool isText = held(*attribute.value) == "Kiv::String8";
  const std::string single = (isText ? "bool" : "void") + (" kivHandle" + names.capital) +
                             "SerializeSing(" + key + ", " + passed(*attribute.value) + " value";
  const std::string body = (isText ? ") { return " : ") { ") + ("serializeEntry(" + names.id);
  out.line("void ", names.callback, "(", key, ") { changed(", names.id, ", &key); }");
  if (attribute.ownsEntities()) {
    out.line(single, ") { serializeMember(", names.id, ", &key, value.get()); }");
  } else if (attribute.value->isReference) {
    out.line(single, body, ", &key, value ? &value : nullptr); }");
  } else {
    out.line(single, ", bool deleted", body, ", &key, deleted ? nullptr : &value); }");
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
  for (const char* qualifier : {"", "const "}) {
    out.line(qualifier, "KivDirtyBitSet", word, "& kivDirtyBitSet", word, "() ", qualifier,
             "{ return dirtyBitSet", word, "_; }");
  }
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
      base ? base->fullName() + "::KivNboAttrLogSa::FlowOut" : "Runtime::Debt";
  out.open("class ", type.name.text, "::KivNboAttrLogSa::FlowOut : public ", baseClass);
  out.access("public");
  out.line("/// Owes every attribute from `start` on. The other arguments are not used.");
  out.line("FlowOut(", outPtr, ", const Kiv::Ptr<Kiv::StreamAdapter>&, ", flowOutParameters,
           ") : FlowOut(", type.fullName(), "::_fwkType(), start) {}");
  const int firstWord = base ? base->dirtyWords : 0;
  for (int word = firstWord; word < type.dirtyWords; ++word) {
    out.blank();
    emitDirtyWord(out, type, word);
  }
  for (const Attribute& attribute : type.attributes) {
    out.blank();
    if (attribute.isKeyed()) emitDirtyKeys(out, attribute);
  }
  out.access("protected");
  out.line("FlowOut(const Kiv::KivType* type, Kiv::AttributeId start) : ", baseClass,
           "(type, start) {}");
  if (firstWord < type.dirtyWords) out.access("private");
  for (int word = firstWord; word < type.dirtyWords; ++word) {
    out.line("KivDirtyBitSet", word, " dirtyBitSet", word, "_{word(", word, ")};");
  }
  out.close(";");
  out.blank();
}

void emitAdapter(Writer& out, const Type& type) {
  const std::string entity = type.fullName();
  const std::string self = type.name.text + "::KivNboAttrLogSa";
  const std::string base =
      type.baseType() ? type.baseType()->fullName() + "::KivNboAttrLogSa" : "Runtime::StateAdapter";
  const std::string parameters = "Kiv::Kiv_BitSet flags, const Kiv::Ptr<" + entity +
                                 ">& entity, unsigned, " + outPtr +
                                 " out, Kiv::PtrInterface* channel";
  const std::string constructor = "KivNboAttrLogSa(" + parameters + ")";
  const std::string flowOutIs =
      "flowOutIs(" + std::string(outPtr) + " out, " + flowOutParameters + ")";

  out.open("class ", self, " : public ", base);
  out.access("public");
  out.line("class FlowOut;");
  out.line("class KivNboAttrLogSaAdapter_;");
  out.blank();
  out.line("/// As Kiv::Entity::kivNboAttrLogSaIs() makes it. The number is not used.");
  out.line(constructor, ";");
  out.open("static Kiv::Ptr<KivNboAttrLogSa> KivNboAttrLogSaIs(", parameters, ")");
  out.line("return new KivNboAttrLogSa(flags, entity, 0, out, channel);");
  out.close();
  out.line("Kiv::Ptr<", entity, "> notifier() const { return static_cast<", entity,
           "*>(kivNotifierEntity()); }");
  out.line("Kiv::Ptr<FlowOut> flowOut() const;");
  out.line("Kiv::Ptr<Kiv::NboAttrLog::FlowOut> ", flowOutIs, " override;");
  out.blank();
  for (const Attribute& attribute : type.attributes) {
    if (attribute.isMutable()) emitHandlers(out, attribute);
  }
  out.access("protected");
  out.line("explicit KivNboAttrLogSa(Kiv::Kiv_BitSet flags) : ", base, "(flags) {}");
  out.line("Kiv::KivType* entityType() const override { return ", entity, "::_fwkType(); }");
  out.close(";");
  out.blank();

  emitFlowOut(out, type);
  emitForwarder(out, type, "KivNboAttrLogSa", "KivNboAttrLogSaAdapter_", false);
  out.open("inline ", self, "::", constructor, " : KivNboAttrLogSa(flags)");
  out.line("forwarderIs<KivNboAttrLogSaAdapter_>(entity.get(), this);");
  out.line("enterLog(out, channel);");
  out.close();
  out.blank();
  out.open("inline Kiv::Ptr<", self, "::FlowOut> ", self, "::flowOut() const");
  out.line("return static_cast<FlowOut*>(rawFlowOut());");
  out.close();
  out.blank();
  out.open("inline Kiv::Ptr<Kiv::NboAttrLog::FlowOut> ", self, "::", flowOutIs);
  out.line("return new FlowOut(out, nullptr, {}, false, start);");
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
                           {module.path + ".h", "runtime/log/StateAdapter.h",
                            "runtime/catalogue/Values.h"}));
  for (const Type& type : module.types) {
    if (type.kind == Type::entity) emitAdapter(out, type);
  }
  return out.epilogue(module);
}

}  // namespace Modelc
