#include <modelc/Checker.h>
#include <modelc/Scope.h>
#include <modelc/Spelling.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <set>
#include <sstream>

namespace Modelc {
namespace {

// These mirror limits and numbers of the runtime.
constexpr int firstFieldId = 2;
constexpr int firstEntityId = 258;
constexpr int idsPerLevel = 128;
constexpr int maxDepth = 3;
constexpr size_t maxParameters = 8;
constexpr int maxDirtyWords = 8;

std::set<std::string> wordsOf(const char* text) {
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), {}};
}

void require(bool condition, const Word& word, const std::string& complaint) {
  if (!condition) throw Error(word.at, "'" + word.text + "' " + complaint);
}

void requireUsable(const Word& name) {
  static const auto keywords = wordsOf(
      "alignas alignof and asm auto bitand bitor bool break case catch char class compl concept "
      "const consteval constexpr constinit continue decltype default delete do double else enum "
      "explicit export extern false float for friend goto if inline int long mutable namespace new "
      "noexcept not nullptr operator or private protected public register requires return short "
      "signed sizeof static struct switch template this throw true try typedef typeid typename "
      "union unsigned using virtual void volatile while xor");
  require(!keywords.contains(name.text), name, "is a C++ keyword");
}

// Generated code must be able to spell the type, and everything that it spells beside it.
void requireTypeName(const Type& type) {
  static const auto reserved = wordsOf("Id Kiv Notifiee NotifieeConst Ptr PtrConst Runtime");
  const std::string& name = type.name.text;
  require(std::isupper(static_cast<unsigned char>(name.front())), type.name,
          "must start with a capital letter");
  require(!reserved.contains(name) && !type.fullName().starts_with(name + "::"), type.name,
          "would hide a name that the generated code uses");
}

// The members of the generated class, which share one scope with those of its bases.
class MemberNames {
 public:
  explicit MemberNames(const Type& type)
      : taken_(
            wordsOf(type.kind == Type::value
                        ? "fwkType range"
                        : "attribute changeCounter countChange countLookup entityId fullName "
                          "fwkKey fwkType holder lookupCounter name notificationException parent "
                          "parentAttrId reactorCount references referencesDec referencesInc "
                          "referencesLeak zeroReferences")) {
    for (const Type* base = type.baseType(); base; base = base->baseType()) {
      for (const Attribute& attribute : base->attributes) {
        for (const std::string& name : namesOf(attribute)) taken_.insert(name);
      }
    }
  }

  void claim(const Attribute& attribute) {
    requireUsable(attribute.name);
    require(std::islower(static_cast<unsigned char>(attribute.name.text.front())), attribute.name,
            "must start with a small letter");
    require(!attribute.name.text.starts_with("kiv"), attribute.name,
            "starts with 'kiv', as only the framework's names do");
    for (const std::string& name : namesOf(attribute)) {
      require(taken_.insert(name).second, attribute.name,
              "needs the name '" + name + "', which is taken");
    }
  }

 private:
  static std::vector<std::string> namesOf(const Attribute& attribute) {
    const std::string& name = attribute.name.text;
    std::vector<std::string> names{name, name + "_"};
    if (attribute.isMutable()) names.push_back(name + "Is");
    if (attribute.isKeyed() || attribute.ownsEntities()) {
      names.insert(names.end(),
                   {name + "Del", name + "DelAll", name + "Notify", "new" + capitalized(name)});
    }
    if (attribute.isQueue) names.insert(names.end(), {name + "Enq", name + "Deq"});
    return names;
  }

  std::set<std::string> taken_;
};

bool canBeKey(const Type& type) {
  if (type.kind != Type::value) {
    return type.kind != Type::entity && &type != &Scope::builtin("double");
  }
  const Attribute* hash = type.findAttribute("hash");
  return type.isOrdered && hash && (hash->kind == Attribute::derived || hash->isConstFunction) &&
         hash->parameters.empty() && hash->value && hash->value->type == &Scope::builtin("U32");
}

bool isSameUse(const TypeUse& a, const TypeUse& b) {
  return a.type == b.type && a.isConst == b.isConst;
}

void checkParameterList(const std::vector<Parameter>& parameters) {
  std::set<std::string> names;
  for (const Parameter& parameter : parameters) {
    requireUsable(parameter.name);
    require(names.insert(parameter.name.text).second, parameter.name, "is named twice");
    require(names.size() <= maxParameters, parameter.name, "is one parameter too many");
  }
}

const Parameter* findParameter(const Type& type, const std::string& name) {
  const auto found = std::ranges::find_if(
      type.parameters, [&](const Parameter& parameter) { return parameter.name.text == name; });
  return found == type.parameters.end() ? nullptr : &*found;
}

class Checker {
 public:
  explicit Checker(Module& module) : module_(module), scope_(module) {}

  void run() {
    for (Type& type : module_.types) {
      requireTypeName(type);
      require(namespaceNames_.insert(type.name.text).second, type.name, "is declared twice");
      if (type.base) resolveBase(type);
      scope_.declare(type);
      if (type.kind == Type::enumeration) checkEnumeration(type);
      if (type.kind == Type::value || type.kind == Type::entity) checkRecord(type);
    }
  }

 private:
  void checkEnumeration(Type& type) {
    require(!type.enumerators.empty(), type.name, "has no values");
    long double next = 0;
    for (Enumerator& enumerator : type.enumerators) {
      requireUsable(enumerator.name);
      require(
          namespaceNames_.insert(enumerator.name.text).second && enumerator.name.text != "value",
          enumerator.name, "is declared twice");
      const auto number = enumerator.given ? parseInteger(enumerator.given->word.text) : next;
      require(number && *number >= next && *number <= INT_MAX, enumerator.name,
              "needs a number above that of the value before it");
      enumerator.number = static_cast<unsigned>(*number);
      next = *number + 1;
    }
    const Enumerator& first = type.enumerators.front();
    require(first.number == 0, first.name, "must be 0, since it is the default");
  }

  void resolveBase(Type& type) {
    scope_.resolve(*type.base, true);
    type.depth = type.baseType()->depth + 1;
    require(type.depth <= maxDepth, type.name, "is derived too deeply");
  }

  void checkRecord(Type& type) {
    for (TypeUse& alias : type.aliases) scope_.resolve(alias);
    MemberNames names(type);
    // Constants first, since a default may name one that is declared further down.
    for (const bool constants : {true, false}) {
      for (Attribute& attribute : type.attributes) {
        if ((attribute.kind == Attribute::constant) != constants) continue;
        attribute.isOverride ? resolveOverride(attribute, type) : names.claim(attribute);
        if (!attribute.isOverride) checkAttribute(attribute, type);
        attribute.owner = &type;
      }
    }
    checkConstructor(type);
    if (type.range) checkRange(type);
    number(type);
  }

  static void resolveOverride(Attribute& function, const Type& type) {
    const Attribute* inherited =
        type.baseType() ? type.baseType()->findAttribute(function.name.text) : nullptr;
    require(inherited && inherited->kind == Attribute::function && inherited->isVirtual,
            function.name, "is not a virtual function of a base");
    require(type.findAttribute(function.name.text) == &function, function.name,
            "is declared twice");
    function.id = inherited->id;
    function.value = inherited->value;
    function.parameters = inherited->parameters;
    function.isVirtual = true;
    function.isConstFunction = inherited->isConstFunction;
  }

  void checkAttribute(Attribute& attribute, const Type& type) {
    const Word& name = attribute.name;
    if (attribute.value) scope_.resolve(*attribute.value, attribute.ownsEntities());
    const bool holdsItself = attribute.value && attribute.value->type == &type &&
                             attribute.isStored() && !attribute.value->isReference;
    require(!holdsItself, name, "cannot hold its own type");
    require(!attribute.isVirtual || attribute.isMutable() || attribute.kind == Attribute::function,
            name, "has no operation that could be virtual");
    if (type.kind == Type::value) checkField(attribute, type);

    if (attribute.kind == Attribute::function) {
      checkParameterList(attribute.parameters);
      for (Parameter& parameter : attribute.parameters) scope_.resolve(parameter.use);
    }
    if (attribute.ownsEntities()) attribute.parameters = attribute.value->type->parameters;
    if (attribute.kind == Attribute::members) checkMembers(attribute);
    if (attribute.kind == Attribute::map) checkMap(attribute);
    if (attribute.isKeyed()) {
      require(canBeKey(*attribute.key->type) && attribute.key->type != &type, attribute.key->word,
              "cannot be a key: that takes an order and a hash");
    }
    checkInitial(attribute, type);
  }

  static void checkField(const Attribute& field, const Type& type) {
    const bool needsEntity = field.isVirtual || field.isOrdered || field.ownsEntities() ||
                             (field.value && field.value->isReference);
    require(!needsEntity, field.name, "can only stand in an entity");
    if (!type.isOrdered || !field.isStored()) return;
    const Type& held = *field.value->type;
    require(!field.isKeyed() && (held.kind != Type::value || held.isOrdered), field.name,
            "has no order");
  }

  void checkInitial(Attribute& attribute, const Type& type) const {
    const Word& name = attribute.name;
    if (attribute.kind == Attribute::constant) {
      const Type& held = *attribute.value->type;
      require(attribute.initial.has_value(), name, "needs a value");
      require(held.kind == Type::enumeration ||
                  (held.kind == Type::builtin && !isString(*attribute.value)),
              name, "must be a number, a bool or an enumeration value");
    }
    if (!attribute.initial) return;
    require(!attribute.isKeyed() && attribute.kind != Attribute::derived, name, "takes no default");
    auto& literals = *attribute.initial;
    if (attribute.kind != Attribute::child) {
      return scope_.resolve(literals[0], *attribute.value, type);
    }

    require(literals.size() == attribute.parameters.size(), name,
            "takes " + std::to_string(attribute.parameters.size()) + " arguments");
    for (size_t i = 0; i < literals.size(); ++i) {
      scope_.resolve(literals[i], attribute.parameters[i].use, type);
    }
  }

  void checkMap(Attribute& map) const {
    TypeUse& key = *map.key;
    const Attribute* ofReferent =
        map.value->isReference ? map.value->type->findAttribute(key.word.text) : nullptr;
    if (!ofReferent) return scope_.resolve(key);
    require(ofReferent->kind == Attribute::fixed && ofReferent->owner, key.word,
            "must be a fixed attribute to be a key");
    map.keyName = key.word.text;
    key.type = ofReferent->value->type;
  }

  void checkMembers(Attribute& members) {
    TypeUse& keyUse = *members.key;
    const Type& member = *members.value->type;
    const Parameter* key = findParameter(member, keyUse.word.text);
    require(key && !(key->attribute && key->attribute->isMutable()), keyUse.word,
            "is not a fixed constructor parameter of " + member.name.text);
    keyUse.type = key->use.type;
    members.keyName = keyUse.word.text;
    require(!members.isQueue || keyUse.type == &Scope::builtin("U32"), keyUse.word,
            "must be a U32 to be a queue's key");

    if (members.isNamedByKey) {
      require(key->attribute && findParameter(member, "name"), members.name,
              "has no name to make from its key");
      std::erase_if(members.parameters, [](const Parameter& each) { return !each.attribute; });
    }
    for (size_t i = 0; i < members.parameters.size(); ++i) {
      if (members.parameters[i].name.text == members.keyName) {
        members.keyPosition = static_cast<int>(i);
      }
    }
    giveKey(members.value->word, member, *key);
  }

  // A member carries its own place in the collection, so its class depends on this.
  void giveKey(const Word& use, const Type& member, const Parameter& key) {
    if (member.key) {
      return require(member.key == &key, use, "is keyed by another parameter elsewhere");
    }
    bool isRelated = std::ranges::any_of(
        module_.types, [&](const Type& other) { return other.key && derivesFrom(other, member); });
    for (const Type* base = member.baseType(); base; base = base->baseType()) {
      if (base->key) isRelated = true;
    }
    require(!isRelated, use, "is related to another type of members");
    const auto own =
        std::ranges::find_if(module_.types, [&](Type& each) { return &each == &member; });
    require(own != module_.types.end(), use, "must be declared in the file of its collection");
    own->key = &key;
  }

  static bool derivesFrom(const Type& type, const Type& base) {
    return type.baseType() && (type.baseType() == &base || derivesFrom(*type.baseType(), base));
  }

  void checkConstructor(Type& type) const {
    checkParameterList(type.parameters);
    for (Parameter& parameter : type.parameters) resolveParameter(parameter, type);
    for (const Attribute& attribute : type.attributes) {
      require(attribute.kind != Attribute::fixed || attribute.isParameter, attribute.name,
              "is fixed, so it must be a constructor parameter");
    }
    const bool isNamed = findParameter(type, "name");
    require(!type.options.livesInDirectory || (isNamed && type.parameters.size() == 1), type.name,
            "must take just a name to be created in a directory");
    if (type.namedBy) {
      const Parameter* source = findParameter(type, type.namedBy->text);
      require(source && isString(source->use) && !isNamed && !type.base, *type.namedBy,
              "cannot be the name of this entity");
    }
    if (type.base) checkBaseArguments(type);
  }

  static void resolveParameter(Parameter& parameter, Type& type) {
    const Word& name = parameter.name;
    if (type.kind == Type::entity && name.text == "name") {
      parameter.use = {name, false, false, &Scope::builtin("Name")};
      return;
    }
    const Attribute* attribute = type.findAttribute(name.text);
    require(
        attribute && (attribute->kind == Attribute::scalar || attribute->kind == Attribute::fixed),
        name, "is not a stored value of this type");
    parameter.attribute = attribute;
    parameter.use = *attribute->value;
    for (Attribute& own : type.attributes) own.isParameter |= &own == attribute;
  }

  // A replica is built from the type's own parameters, so each inherited one must reach its place.
  void checkBaseArguments(Type& type) const {
    const auto& wanted = type.baseType()->parameters;
    require(type.baseArguments.size() == wanted.size(), type.base->word,
            "takes " + std::to_string(wanted.size()) + " arguments");
    for (size_t i = 0; i < wanted.size(); ++i) {
      Literal& argument = type.baseArguments[i];
      const Parameter* passed = findParameter(type, argument.word.text);
      if (passed && isSameUse(passed->use, wanted[i].use) &&
          passed->attribute == wanted[i].attribute) {
        argument.cpp = argument.word.text;
        continue;
      }
      require(!findParameter(type, wanted[i].name.text) &&
                  !(wanted[i].attribute && wanted[i].attribute->isMutable()),
              wanted[i].name, "must be a parameter of " + type.name.text + " that is passed on");
      scope_.resolve(argument, wanted[i].use, type);
    }
    for (const Parameter& parameter : type.parameters) {
      const bool isOwn = parameter.attribute && parameter.attribute->owner == &type;
      require(isOwn || findParameter(*type.baseType(), parameter.name.text), parameter.name,
              "is not a parameter of the base");
    }
  }

  void checkRange(Type& type) const {
    Range& range = *type.range;
    const Attribute* field = type.findAttribute("value");
    if (type.kind != Type::value || !field || !field->isParameter ||
        !Scope::isInteger(*field->value->type) || field->value->type == &Scope::builtin("U64") ||
        std::ranges::count_if(type.attributes, &Attribute::isStored) != 1) {
      throw Error(range.at,
                  "a range takes a value type whose only field is the parameter 'value', "
                  "an integer of up to 32 bits");
    }
    if (range.lowest) scope_.resolve(*range.lowest, *field->value, type);
    scope_.resolve(range.highest, *field->value, type);
    // A replica would refuse it.
    require(Scope::hasDefaultInRange(type), field->name, "has a default outside its range");
  }

  static void number(Type& type) {
    const bool isEntity = type.kind == Type::entity;
    const int firstId = isEntity ? firstEntityId + idsPerLevel * type.depth : firstFieldId;
    int id = firstId;
    int bit = type.base ? type.baseType()->dirtyWords * bitsPerWord : 1;
    for (Attribute& attribute : type.attributes) {
      if (!attribute.isOverride) attribute.id = id++;
      if (isEntity && attribute.isMutable()) attribute.dirtyBit = bit++;
      require(id <= firstId + idsPerLevel && bit <= maxDirtyWords * bitsPerWord, attribute.name,
              "is one attribute too many");
    }
    type.dirtyWords = (bit + bitsPerWord - 1) / bitsPerWord;
  }

  Module& module_;
  Scope scope_;
  std::set<std::string> namespaceNames_;
};

}  // namespace

void check(Module& module) { Checker(module).run(); }

}  // namespace Modelc
