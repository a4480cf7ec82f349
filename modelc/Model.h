// A model file as the compiler holds it. The parser fills in what the text says; the checker, the
// members marked "resolved".
#pragma once

#include <runtime/catalogue/TypeOptions.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Modelc {

struct Location {
  std::string file;
  int line = 1;
  int column = 1;
};

/// Its text is "file:line:column: error: ...".
class Error : public std::runtime_error {
 public:
  Error(const Location& at, const std::string& message)
      : std::runtime_error(at.file + ":" + std::to_string(at.line) + ":" +
                           std::to_string(at.column) + ": error: " + message) {}
};

/// A name, perhaps with `::` in it, and where it stands.
struct Word {
  std::string text;
  Location at;
};

using Doc = std::vector<std::string>;

struct Literal {
  enum Kind { number, string, name };

  Kind kind;
  Word word;        ///< A string keeps its quotes.
  std::string cpp;  ///< Resolved.
};

struct Type;

/// A type where it is used.
struct TypeUse {
  Word word;
  bool isReference = false;
  bool isConst = false;
  const Type* type = nullptr;  ///< Resolved.
};

struct Attribute;

struct Parameter {
  Word name;
  TypeUse use;  ///< Resolved, for a constructor's.
  /// Resolved: what holds a constructor's parameter. Null for an entity's name.
  const Attribute* attribute = nullptr;
};

/// Dirty bits are counted across words of this size.
constexpr int bitsPerWord = 32;

struct Attribute {
  enum Kind { scalar, fixed, constant, derived, function, map, members, child };

  Word name;
  Doc doc;
  Kind kind = scalar;
  bool isVirtual = false;
  bool isOrdered = false;
  bool isQueue = false;
  bool isNamedByKey = false;
  bool isOverride = false;
  bool isConstFunction = false;
  std::optional<TypeUse> value;  ///< Absent for a function without a result.
  /// What stands in the brackets: a type, or an attribute of the member or the referent.
  std::optional<TypeUse> key;
  /// A default, a constant's value, or the arguments of a child that the constructor makes.
  std::optional<std::vector<Literal>> initial;
  /// A function's; resolved, what a member or child is created from.
  std::vector<Parameter> parameters;

  // Resolved.
  const Type* owner = nullptr;
  int id = 0;
  int dirtyBit = 0;
  bool isParameter = false;
  std::string keyName;  ///< Empty if the key is given apart.
  int keyPosition = -1;

  bool isKeyed() const { return kind == map || kind == members; }
  bool ownsEntities() const { return kind == members || kind == child; }
  bool isMutable() const { return kind == scalar || kind == map || ownsEntities(); }
  bool isStored() const { return isMutable() || kind == fixed; }
};

struct Enumerator {
  Word name;
  Doc doc;
  std::optional<Literal> given;
  unsigned number = 0;  ///< Resolved.
};

struct Range {
  Location at;
  std::optional<Literal> lowest;
  Literal highest;
};

struct Type {
  enum Kind { builtin, external, enumeration, value, entity };

  Kind kind = builtin;
  Word name;
  Doc doc;
  std::string nameSpace;
  std::string header;  ///< Where an external type is defined.
  std::vector<Enumerator> enumerators;
  std::vector<Parameter> parameters;
  std::deque<Attribute> attributes;
  std::vector<TypeUse> aliases;  ///< Value types that are also known as nested in this one.
  std::optional<Range> range;
  std::optional<TypeUse> base;
  std::vector<Literal> baseArguments;
  std::optional<Word> namedBy;
  bool hasFactory = false;
  Runtime::TypeOptions options;
  bool isOrdered = false;

  // Resolved.
  /// The parameter by which a collection keys entities of this type, if one does.
  const Parameter* key = nullptr;
  int depth = 0;       ///< How many model types it derives from.
  int dirtyWords = 0;  ///< With those of its bases.

  const Type* baseType() const { return base ? base->type : nullptr; }
  std::string fullName() const {
    return nameSpace.empty() ? name.text : nameSpace + "::" + name.text;
  }

  /// Its own, or a base's.
  const Attribute* findAttribute(const std::string& wanted) const {
    for (const Attribute& attribute : attributes) {
      if (attribute.name.text == wanted) return &attribute;
    }
    return baseType() ? baseType()->findAttribute(wanted) : nullptr;
  }
};

struct Module {
  std::string path;  ///< As an import names it, without ".model": "area/Name".
  Doc doc;
  std::string nameSpace;
  std::vector<Word> importPaths;
  std::vector<const Module*> imports;  ///< Resolved.
  std::deque<Type> types;

  std::string name() const { return path.substr(path.find_last_of('/') + 1); }
};

}  // namespace Modelc
