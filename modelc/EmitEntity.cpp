// An entity type: its class, its reactor classes and its factory.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace Modelc {
namespace {

// The operations of one attribute.
class Operations {
 public:
  Operations(ClassWriter& out, const Attribute& attribute)
      : out_(out),
        attribute_(attribute),
        names_(attribute),
        owner_(attribute.owner->name.text),
        id_("Id::" + names_.plain),
        callback_("&NotifieeConst::" + names_.callback),
        tell_("&" + owner_ + "::" + names_.plain + "Notify"),
        virtual_(attribute.isVirtual ? "virtual " : "") {}

  void emit() {
    if (attribute_.isKeyed()) out_.collectionTypes(attribute_);
    out_.header.doc(attribute_.doc);
    if (!attribute_.isStored()) return out_.handWritten(attribute_);

    const std::string result = attribute_.isKeyed() ? "const " + names_.collection + "&" : value();
    out_.header.line(result, " ", names_.plain, "() const { countLookup(); return ", names_.field,
                     "; }");
    if (attribute_.kind == Attribute::members) {
      out_.header.line("Kiv::Members<", names_.collection, "> ", names_.plain,
                       "() { countLookup(); return ", names_.field, "; }");
    }
    if (attribute_.kind == Attribute::scalar) emitScalar();
    if (attribute_.kind == Attribute::child) emitChild();
    if (attribute_.kind == Attribute::map) emitMap();
    if (attribute_.kind == Attribute::members) emitMembers();
    if (attribute_.isKeyed()) emitDeletions();
    if (attribute_.isQueue) emitQueue();
  }

 private:
  std::string value() const { return held(*attribute_.value); }
  std::string member() const { return attribute_.value->type->fullName(); }
  std::string keyParameter() const { return passed(*attribute_.key) + " key"; }
  std::string self() const { return "(*this, " + names_.field + ", "; }
  std::string creation(const char* suffix) const {
    return suffix + ("(" + declared(attribute_.parameters) + ")");
  }

  // A member named by its key is found as if by its name.
  bool isKeyedByAttribute() const {
    return !attribute_.keyName.empty() && attribute_.keyName != "name" && !attribute_.isNamedByKey;
  }
  std::string keyRead(const std::string& entry) const {
    return isKeyedByAttribute() ? "Runtime::keyRead(" + entry + ")" : entry;
  }
  // Puts the count of the lookup that finding `key` is for its entity before `body`.
  std::vector<std::string> finding(const std::string& key, std::vector<std::string> body) const {
    if (isKeyedByAttribute()) {
      body.insert(body.begin(), keyRead(names_.field + ".find(" + key + ")") + ";");
    }
    return body;
  }

  std::string construction() const {
    const auto argument = [&](const Parameter& parameter) {
      if (parameter.attribute || !attribute_.isNamedByKey) return parameter.name.text;
      const std::string& nameSpace = attribute_.key->type->nameSpace;
      return (nameSpace.empty() ? "Kiv" : nameSpace) + "::valueToStrep(" + attribute_.keyName + ")";
    };
    return "Kiv::makePtr<" + member() + ">(" +
           commaList(attribute_.value->type->parameters, argument) + ")";
  }

  void emitScalar() {
    out_.function("void", names_.plain + "Is(" + passed(*attribute_.value) + " value)",
                  {"Runtime::assign" + self() + "value, " + id_ + ", " + callback_ + ");"},
                  virtual_);
  }

  void emitChild() {
    const std::string present = commaList(attribute_.parameters, [](const Parameter& parameter) {
      return "present_." + parameter.name.text + "()";
    });
    const std::string given = forwarded(attribute_.parameters);
    out_.function(value(), "new" + names_.capital + creation(""),
                  {"return Runtime::newChild(*this, " + id_ + ", " + construction() + ");"});
    out_.function("Kiv::ValidPtr<" + member() + ">", names_.plain + creation("Is"),
                  {"return Runtime::childIs" + self() + id_ + ", " + callback_ + ",",
                   given.empty() ? "    [](auto&) { return true; },"
                                 : "    [&](auto& present_) { return std::tuple(" + present +
                                       ") == std::tuple(" + given + "); },",
                   "    [&] { return " + construction() + "; });"},
                  virtual_);
    out_.function(value(), names_.plain + "Del()",
                  {"return Runtime::childDel" + self() + id_ + ", " + callback_ + ");"}, virtual_);
  }

  void emitMap() {
    out_.function(value(), names_.plain + "(" + keyParameter() + ") const",
                  finding("key", {"return Runtime::lookUpValue" + self() + "key);"}), virtual_);

    const bool isReference = attribute_.value->isReference;
    std::string parameters = passed(*attribute_.value) + " value";
    std::string key = "key";
    std::string stored = "value";
    std::string mutator = isReference ? "Runtime::referenceIs" : "Runtime::entryIs";
    // The text ends in a lone quote, which those who match on it may rely on.
    const std::string notNull = "Runtime::notNull(value, \"null _" + names_.plain +
                                " parameter to mutator for " + attribute_.owner->fullName() +
                                "::" + names_.plain + R"( not allowed\""))";
    if (attribute_.keyName.empty()) {
      parameters = keyParameter() + ", " + parameters;
      if (isReference) stored = notNull;
    } else {
      key = notNull + "->" + attribute_.keyName + "()";
      mutator = "Runtime::referentIs";
    }
    out_.function("Kiv::Ptr<" + owner_ + "::Kiv" + names_.capital + ">",
                  "new" + names_.capital + "(" + parameters + ")",
                  {"return Runtime::newEntry(" + names_.field + ", " + key + ", " + stored + ", " +
                   quoted(names_.plain) + ");"});
    out_.function("void", names_.plain + "Is(" + parameters + ")",
                  {mutator + self() + key + ", value, " + tell_ + ");"}, virtual_);
  }

  // What a get-or-create does to a member that exists: every check comes before any change.
  std::vector<std::string> update() const {
    std::vector<std::string> checks;
    std::vector<std::string> changes;
    for (const Parameter& parameter : attribute_.parameters) {
      const std::string& name = parameter.name.text;
      if (name == attribute_.keyName) continue;
      if (parameter.attribute && parameter.attribute->isMutable()) {
        changes.push_back("      present_." + name + "Is(" + name + ");");
      } else {
        checks.push_back("      Runtime::requireSame(present_, " + quoted(name) + ", " + name +
                         ", present_." + name + "());");
      }
    }
    checks.insert(checks.end(), changes.begin(), changes.end());
    if (checks.empty()) return {"    [](auto&) {});"};
    checks.insert(checks.begin(), "    [&](auto& present_) {");
    checks.emplace_back("    });");
    return checks;
  }

  void emitMembers() {
    const auto lookUp = finding("key", {"return Runtime::lookUpMember" + self() + "key);"});
    const std::string signature = names_.plain + "(" + keyParameter() + ")";
    out_.function("Kiv::Ptr<const " + member() + ">", signature + " const", lookUp, virtual_);
    out_.function(value(), signature, lookUp, virtual_);
    out_.function(
        value(), "new" + names_.capital + creation(""),
        {"return " + keyRead("Runtime::newMember" + self() + id_ + ", " + construction() + ")") +
         ";"});

    std::vector<std::string> body = update();
    body.insert(body.begin(),
                {"return Runtime::memberIs" + self() + attribute_.keyName + ", " + tell_ + ",",
                 "    [&] { return new" + names_.capital + "(" + forwarded(attribute_.parameters) +
                     "); },"});
    out_.function("Kiv::ValidPtr<" + member() + ">", names_.plain + creation("Is"),
                  finding(attribute_.keyName, body), virtual_);
  }

  void emitDeletions() {
    const std::string erase =
        (attribute_.ownsEntities() ? "return Runtime::memberDel" : "return Runtime::entryDel") +
        self();
    out_.function(value(), names_.plain + "Del(" + keyParameter() + ")",
                  {erase + keyRead(names_.field + ".find(key)") + ", " + tell_ + ");"}, virtual_);
    out_.function(
        value(), names_.plain + "Del(" + names_.collection + "::Iterator& it)",
        {erase + keyRead("Runtime::entryAt(" + names_.field + ", it)") + ", " + tell_ + ");"},
        virtual_);
    out_.function(
        "void", names_.plain + "DelAll()",
        {"Runtime::deleteAll" + self() + "[this](auto& it) { " + names_.plain + "Del(it); });"});
    out_.function("void", names_.plain + "Notify(" + keyParameter() + ")",
                  {"Runtime::notifyKey(*this, " + id_ + ", " + callback_ + ", key);"}, virtual_);
  }

  void emitQueue() {
    std::vector<Parameter> others = attribute_.parameters;
    others.erase(others.begin() + attribute_.keyPosition);
    out_.function(
        "Kiv::ValidPtr<" + member() + ">", names_.plain + "Enq(" + declared(others) + ")",
        {"const Kiv::U32 " + attribute_.keyName + " = Runtime::nextQueueKey(" + names_.field + ");",
         "return " + names_.plain + "Is(" + forwarded(attribute_.parameters) + ");"},
        virtual_);
    out_.function(
        value(), names_.plain + "Deq()",
        {"auto front = " + names_.field + ".begin();", "return " + names_.plain + "Del(front);"},
        virtual_);
  }

  ClassWriter& out_;
  const Attribute& attribute_;
  Names names_;
  std::string owner_;
  std::string id_;
  std::string callback_;
  std::string tell_;
  std::string virtual_;
};

std::string baseClass(const Type& type) {
  return type.baseType() ? type.baseType()->fullName() : "Kiv::Entity";
}

std::string spelled(const std::vector<Literal>& literals) {
  return commaList(literals, [](const Literal& literal) { return literal.cpp; });
}

void emitIds(Writer& header, const Type& type) {
  header.line("/// The attribute ids.");
  header.open("struct Id", type.base ? " : " + baseClass(type) + "::Id" : "");
  for (const Attribute& attribute : type.attributes) {
    if (attribute.isOverride) continue;
    header.line("static constexpr Kiv::AttributeId ", attribute.name.text, " = ", attribute.id,
                ";");
  }
  header.close(";");
  header.blank();
}

// The fixed attributes, and then the others. Of each, single bytes come first: there they fill what
// the base classes leave of their last word, and need no padding between them.
std::vector<const Attribute*> dataMembers(const Type& type) {
  std::vector<const Attribute*> members;
  for (const Attribute& attribute : type.attributes) {
    if (attribute.isStored()) members.push_back(&attribute);
  }
  std::ranges::stable_sort(members, {}, [](const Attribute* member) {
    const std::string name = member->isKeyed() ? "" : held(*member->value);
    return std::pair(member->kind != Attribute::fixed, name != "bool" && name != "Kiv::U8");
  });
  return members;
}

void emitLifetime(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  const bool isNamed =
      std::ranges::any_of(type.parameters, [](const Parameter& each) { return !each.attribute; });
  const std::string ownName = type.namedBy ? type.namedBy->text : isNamed ? "name" : "";
  std::vector<std::string> initializers{baseClass(type) + "(" +
                                        (type.base ? spelled(type.baseArguments) : ownName) + ")"};
  std::vector<std::string> body;
  for (const Attribute* member : dataMembers(type)) {
    const Names names(*member);
    if (member->isParameter) initializers.push_back(names.field + "(" + names.plain + ")");
    if (member->kind == Attribute::child && member->initial) {
      body.push_back(name + "::" + names.plain + "Is(" + spelled(*member->initial) + ");");
    }
  }
  out.constructor(name + "(" + declared(type.parameters) + ")", initializers, body,
                  type.parameters.size() == 1 ? "explicit " : "");

  out.header.line("~", name, "() override;");
  out.source.line(name, "::~", name, "()",
                  std::ranges::any_of(type.attributes, &Attribute::ownsEntities)
                      ? " { Runtime::deleteChildren(*this, _fwkType()); }"
                      : " = default;");
  out.source.blank();
}

void emitDataMembers(ClassWriter& out, const Type& type) {
  // A derived type may be keyed by a fixed attribute of this one.
  std::string_view access;
  for (const Attribute* member : dataMembers(type)) {
    const char* wanted = member->kind == Attribute::fixed ? "protected" : "private";
    if (std::exchange(access, wanted) != wanted) out.header.access(wanted);
    out.dataMember(*member);
  }
}

void emitClass(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  Writer& header = out.header;
  header.doc(type.doc);
  header.open("class ", name, " : public ", baseClass(type),
              type.key ? ", public Kiv::HashNode" : "");
  header.access("public");
  header.line("using Ptr = Kiv::Ptr<", name, ">;");
  header.line("using PtrConst = Kiv::Ptr<const ", name, ">;");
  for (const char* nested :
       {"NotifieeConst", "Notifiee", "GenericIf_", "KivNboAttrLogSa", "_Type"}) {
    header.line("class ", nested, ";");
  }
  for (const TypeUse& alias : type.aliases) {
    header.line("using ", capitalized(alias.word.text), " = ", held(alias), ";");
  }
  header.blank();
  emitIds(header, type);
  out.constants(type);
  emitLifetime(out, type);
  header.blank();
  header.line("static Kiv::KivType* _fwkType();");
  header.line("Kiv::KivType* fwkType() const override;");
  if (type.key) {
    header.line("/// Its key in its parent's collection. Counts no lookup.");
    header.line("const ", held(type.key->use), "& fwkKey() const { return ",
                type.key->attribute ? Names(*type.key->attribute).field : "name()", "; }");
  }
  for (const Attribute& attribute : type.attributes) {
    header.blank();
    if (attribute.kind != Attribute::constant) Operations(out, attribute).emit();
  }
  emitDataMembers(out, type);
  header.close(";");
  header.blank();
}

void emitReactors(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  const std::string cast = type.base ? "dynamic_cast" : "static_cast";
  Writer& header = out.header;
  header.line("/// Hears the changes of a ", name,
              ". A collection's callback is given the key that changed.");
  header.open("class ", name, "::NotifieeConst : public ", baseClass(type), "::NotifieeConst");
  header.access("public");
  if (type.base) {
    header.line("static constexpr bool sharesListWithBase = true;");
  } else {
    header.line("void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override;");
    out.source.open(
        "void ", name,
        "::NotifieeConst::notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier)");
    out.source.line("bind(dynamic_cast<const ", name, "*>(notifier.get()));");
    out.source.close();
    out.source.blank();
  }
  header.line(name, "::PtrConst notifier() const { return ", cast, "<const ", name,
              "*>(rawNotifier()); }");
  header.blank();
  for (const Attribute& attribute : type.attributes) {
    if (!attribute.isMutable()) continue;
    const std::string callback = Names(attribute).callback;
    if (attribute.isKeyed()) {
      header.line("virtual void ", callback, "(", passed(*attribute.key), " /*key*/) {}");
      header.line("/// The library calls neither of these two: it tells each key, even of ",
                  Names(attribute).plain, "DelAll().");
      header.line("virtual void ", callback, "kivImmediate() {}");
    }
    // Every reactor has this one already.
    if (callback == "onVersion") {
      header.line("void onVersion() override {}");
    } else {
      header.line("virtual void ", callback, "() {}");
    }
    if (attribute.isKeyed()) header.blank();
  }
  header.close(";");
  header.blank();

  header.line("/// The same, for a reactor that may change the entity.");
  header.open("class ", name, "::Notifiee : public ", name, "::NotifieeConst");
  header.access("public");
  header.line(name, "::Ptr notifier() const { return ", cast, "<", name, "*>(rawNotifier()); }");
  header.close(";");
  header.blank();
}

}  // namespace

void emitEntity(ClassWriter& out, const Type& type) {
  out.classIs(type.name.text);
  emitClass(out, type);
  emitReactors(out, type);
  out.classIs("");
  if (!type.hasFactory) return;

  std::string factory = type.name.text + "Factory";
  factory.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(factory.front())));
  out.function(
      "Kiv::Ptr<" + type.name.text + ">", factory + "(" + declared(type.parameters) + ")",
      {"return Kiv::makePtr<" + type.name.text + ">(" + forwarded(type.parameters) + ");"});
}

}  // namespace Modelc
