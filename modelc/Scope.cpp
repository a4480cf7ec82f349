/*
 * Finds what the type names, constants and literals of a model stand for. A Scope starts with the
 * types of its module's imports, and declare adds further types one at a time, so a type is found
 * only once it has been declared. A TypeUse has to be resolved before a Literal is resolved
 * against it, because the latter reads use.type. Numbers are compared as long double, which gives
 * negative bounds and those of U64 a common type.
 */
#include <modelc/Scope.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace Modelc {
namespace {

struct Bounds {
  long double lowest;
  long double highest;
};

// Being listed here is what makes a builtin an integer for isInteger.
const std::map<std::string, Bounds>& integerTypes() {
  static const std::map<std::string, Bounds> types{{"U8", {0, UCHAR_MAX}},
                                                   {"U16", {0, USHRT_MAX}},
                                                   {"U32", {0, UINT_MAX}},
                                                   {"U64", {0, ULLONG_MAX}},
                                                   {"int", {INT_MIN, INT_MAX}}};
  return types;
}

// Built once, so each builtin keeps one address, and the code here tells builtins apart by
// comparing addresses. Entity alone has a namespace and a kind other than builtin.
const std::map<std::string, Type>& builtins() {
  static const auto types = [] {
    std::map<std::string, Type> made;
    for (const char* name :
         {"bool", "U8", "U16", "U32", "U64", "int", "double", "String", "Name"}) {
      made[name].name.text = name;
    }
    Type& any = made["Entity"];
    any.kind = Type::entity;
    any.name.text = "Entity";
    any.nameSpace = "Kiv";
    return made;
  }();
  return types;
}

// What a bound or the default of a type with a range stands for.
long double numberOf(const Literal& literal, const Type& type) {
  // A name is followed one step: with a constant `limit = 0x10`, the bound `limit` gives 16. If
  // the constant's own value is a name, the error points at the bound, not at the constant.
  const Attribute* constant = type.findAttribute(literal.word.text);
  const Literal& number = constant && constant->initial ? constant->initial->front() : literal;
  const auto value = parseInteger(number.word.text);
  if (!value) {
    throw Error(literal.word.at, "expected a number, or a constant of this type that is one");
  }
  return *value;
}

// Both ends count as inside. The type must have a range and an attribute `value` of a resolved
// integer type. For `range ..10` on a U8 the lower end is 0.
bool isInRange(long double number, const Type& type) {
  const Range& range = *type.range;
  const Bounds widest = integerTypes().at(type.findAttribute("value")->value->type->name.text);
  return number <= numberOf(range.highest, type) &&
         number >= (range.lowest ? numberOf(*range.lowest, type) : widest.lowest);
}

bool fitsNumber(const std::string& text, const Type& type) {
  const auto number = parseInteger(text);
  if (type.kind == Type::value && type.range) return number && isInRange(*number, type);
  if (Scope::isInteger(type)) {
    const Bounds bounds = integerTypes().at(type.name.text);
    return number && *number >= bounds.lowest && *number <= bounds.highest;
  }
  // Only double is left to accept. The whole text must be used up, so `0x10` is refused:
  // from_chars reads the 0 and stops at the x.
  double real = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), real);
  return &type == &Scope::builtin("double") && result.ec == std::errc() &&
         result.ptr == text.data() + text.size();
}

}  // namespace

std::optional<long double> parseInteger(const std::string& text) {
  std::string_view digits = text;
  const bool isNegative = digits.starts_with('-');
  if (isNegative) digits.remove_prefix(1);
  const bool isHex = digits.starts_with("0x");
  if (isHex) digits.remove_prefix(2);
  // C++ would take a leading zero for octal, and -0x80000000 for unsigned.
  if (isHex && isNegative) return std::nullopt;
  // The size test lets a plain `0` through.
  if (!isHex && digits.size() > 1 && digits.starts_with('0')) return std::nullopt;

  unsigned long long magnitude = 0;
  const auto* const end = digits.data() + digits.size();
  // The magnitude is read unsigned, so values up to 2^64 - 1 fit. 2^64 itself overflows and gives
  // nothing, as do a bare `0x` and trailing characters.
  const auto result = std::from_chars(digits.data(), end, magnitude, isHex ? 16 : 10);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return (isNegative ? -1.0L : 1.0L) * magnitude;
}

// The module's own types aren't added here. Only pointers to types are kept, so the modules must
// outlive the scope.
Scope::Scope(const Module& module) : nameSpace_(module.nameSpace) {
  for (const Module* imported : module.imports) import(*imported);
}

// Imports of imports count too. The imports must form no cycle, since nothing here would end the
// recursion.
void Scope::import(const Module& module) {
  for (const Module* imported : module.imports) import(*imported);
  for (const Type& type : module.types) declare(type);
}

void Scope::declare(const Type& type) {
  // emplace leaves an existing entry alone, so `known` differs from `&type` only if another type
  // has the same full name. The same type may come twice, as when two imports share a third. A
  // builtin's plain name is refused in any namespace, because find looks at the builtins first.
  const Type* known = types_.emplace(type.fullName(), &type).first->second;
  if (known != &type || builtins().contains(type.name.text)) {
    throw Error(type.name.at, "the type '" + type.name.text + "' exists already");
  }
}

const Type& Scope::builtin(const std::string& name) { return builtins().at(name); }

bool Scope::isInteger(const Type& type) {
  return type.kind == Type::builtin && integerTypes().contains(type.name.text);
}

bool Scope::hasDefaultInRange(const Type& type) {
  const auto& initial = type.findAttribute("value")->initial;
  // A missing default counts as 0, so `range 1..10` without one gives false.
  return isInRange(initial ? numberOf(initial->front(), type) : 0, type);
}

const Type* Scope::find(const std::string& name) const {
  if (builtins().contains(name)) return &builtin(name);
  // In namespace `A`, the name `B` is tried as `A::B` and then as `B`, so the module's own
  // namespace wins.
  for (const std::string& candidate : {nameSpace_ + "::" + name, name}) {
    if (const auto found = types_.find(candidate); found != types_.end()) return found->second;
  }
  return nullptr;
}

void Scope::resolve(TypeUse& use, bool isOwned) const {
  const std::string quoted = "'" + use.word.text + "'";
  use.type = find(use.word.text);
  if (!use.type) throw Error(use.word.at, "unknown type " + quoted);
  const bool isEntity = use.type->kind == Type::entity;
  if (isOwned && (!isEntity || use.isReference || use.type == &builtin("Entity"))) {
    throw Error(use.word.at, quoted + " is not an entity type of a model");
  }
  if (!isOwned && isEntity != use.isReference) {
    throw Error(use.word.at, quoted + (isEntity ? " is an entity type: say 'ref' or 'owned'"
                                                : " is not an entity type"));
  }
}

const Attribute* Scope::findConstant(const std::string& name, const Type& within) const {
  const size_t split = name.rfind("::");
  const Type* owner = split == std::string::npos ? &within : find(name.substr(0, split));
  const Attribute* found =
      owner ? owner->findAttribute(split == std::string::npos ? name : name.substr(split + 2))
            : nullptr;
  // resolve spells a constant through its owner, so one whose `owner` isn't set yet is treated as
  // unknown.
  return found && found->kind == Attribute::constant && found->owner ? found : nullptr;
}

void Scope::resolve(Literal& literal, const TypeUse& use, const Type& within) const {
  const Type& type = *use.type;
  const std::string& text = literal.word.text;
  literal.cpp = text;
  if (literal.kind == Literal::number && fitsNumber(text, type)) {
    // `5` becomes `5ULL` for a U64 and `5.0` for a double, while `1e3` stays as it is.
    if (&type == &builtin("U64")) literal.cpp += "ULL";
    if (&type == &builtin("double") && text.find_first_of(".eE") == std::string::npos) {
      literal.cpp += ".0";
    }
    return;
  }
  if (literal.kind == Literal::string &&
      (&type == &builtin("String") || &type == &builtin("Name"))) {
    return;
  }
  if (&type == &builtin("bool") && (text == "true" || text == "false")) return;
  if (std::ranges::any_of(type.enumerators, [&](const auto& e) { return e.name.text == text; })) {
    literal.cpp = type.nameSpace + "::" + text;
    return;
  }
  // The types must be identical: a U8 constant won't do for a U32.
  if (const Attribute* constant = findConstant(text, within);
      constant && constant->value->type == &type) {
    literal.cpp = constant->owner->fullName() + "::" + constant->name.text;
    return;
  }
  throw Error(literal.word.at, text + " is not a value of the type '" + type.name.text + "'");
}

}  // namespace Modelc
