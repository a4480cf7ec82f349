// The names that a module can see: the builtins, its imports' types, and its own so far.
#pragma once

#include <modelc/Model.h>

#include <map>

namespace Modelc {

/// Every operation raises Error.
class Scope {
 public:
  explicit Scope(const Module& module);

  void declare(const Type& type);
  /// Null if there is no such type.
  const Type* find(const std::string& name) const;
  /// An entity type must be used as a reference unless it `isOwned`, and nothing else may be.
  void resolve(TypeUse& use, bool isOwned = false) const;
  /// Checks that the literal is a value of that type, and spells it. It may name a constant of
  /// `within`.
  void resolve(Literal& literal, const TypeUse& use, const Type& within) const;

  static const Type& builtin(const std::string& name);
  static bool isInteger(const Type& type);
  /// For a value type with a range.
  static bool hasDefaultInRange(const Type& type);

 private:
  void import(const Module& module);
  const Attribute* findConstant(const std::string& name, const Type& within) const;

  std::string nameSpace_;
  std::map<std::string, const Type*> types_;
};

/// A whole number of up to 64 bits, decimal or hexadecimal, with its sign. Empty for anything else.
std::optional<long double> parseInteger(const std::string& text);

}  // namespace Modelc
