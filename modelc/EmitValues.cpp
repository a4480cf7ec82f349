// Enumerations and value types.

#include <modelc/Emit.h>
#include <modelc/Spelling.h>

namespace Modelc {
namespace {

// The parameters shared by the functions that read text. Bodies written below use the names it and
// end, so these must not change alone.
constexpr const char* textRange = "Kiv::TextIterator& it, const Kiv::TextIterator& end";
constexpr const char* outPtr = "const Kiv::Ptr<Kiv::NboAttrLog::Out>&";

// Spells a bound for a message. A named bound is qualified, as in Vlan::highest, and a number
// stays as it was written.
std::string describeBound(const Type& type, const Literal& bound) {
  return (bound.kind == Literal::name ? type.name.text + "::" : "") + bound.word.text;
}

// The type must have an attribute called value, whose type the range takes. For a type Vlan with
// the bounds 1 and 4094, the message is "Vlan::value < 1 or > 4094 not allowed". Without a lowest
// bound it is "Vlan::value > 4094 not allowed", and the range starts at the least number of the
// type.
void emitRange(Writer& header, const Type& type) {
  const Range& range = *type.range;
  const std::string number = held(*type.findAttribute("value")->value);
  const std::string refusal =
      type.name.text + "::value " +
      (range.lowest ? "< " + describeBound(type, *range.lowest) + " or " : "") + "> " +
      describeBound(type, range.highest) + " not allowed";
  header.line("static constexpr Kiv::Range<", number, "> range{",
              range.lowest ? range.lowest->cpp : "std::numeric_limits<" + number + ">::min()", ", ",
              range.highest.cpp, ", ", quoted(refusal), "};");
  header.blank();
}

// ", prefix a_, prefix b_" for the stored fields.
std::string storedFields(const Type& type, const std::string& prefix) {
  // The leading comma lets the text follow a first argument, and the text is empty if nothing is
  // stored. The stream constructor and the output operator both use this function, so fields are
  // read in the order in which they were written.
  std::string text;
  for (const Attribute& field : type.attributes) {
    if (field.isStored()) text += ", " + prefix + Names(field).field;
  }
  return text;
}

void emitConstructors(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  out.header.line(name, "() = default;");
  if (!type.parameters.empty()) {
    std::vector<std::string> initializers;
    // Initializers follow the order of the attributes, which is also the order of the data
    // members.
    for (const Attribute& field : type.attributes) {
      if (!field.isParameter) continue;
      const Names names(field);
      // With a range, the number is checked before it is stored. The text "value" is fixed here,
      // so the parameter of such a type must have that name.
      initializers.push_back(names.field + "(" +
                             (type.range ? "range.checked(value)" : names.plain) + ")");
    }
    // A constructor with one parameter is explicit, to prevent silent conversions, except in a
    // type with a range, which a bare number may convert to.
    out.constructor(name + "(" + declared(type.parameters) + ")", initializers, {},
                    type.parameters.size() == 1 && !type.range ? "explicit " : "");
  }
  out.constructor(name + "(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)", {},
                  {"Runtime::readFields(in" + storedFields(type, "") + ");"});
  // A type with a range is read as a bare number, without the names of its fields; the other types
  // are parsed with the help of their descriptor.
  out.constructor(name + "(" + textRange + ")", {},
                  {type.range ? "value_ = Runtime::parseBare(range, it, end);"
                              : "Runtime::parseValue(_fwkType(), this, it, end);"});
}

// Writes the accessors of a collection held inside the value. Apart from the getters of the whole
// collection and DelAll, they pass the member and the key on to Runtime. The new and Is functions
// take the same arguments, and both pass the attribute's name.
void emitInnerSet(ClassWriter& out, const Attribute& set) {
  const Names names(set);
  const std::string key = passed(*set.key) + " key";
  const std::string both = key + ", " + passed(*set.value) + " value";
  const std::string arguments = "(" + names.field + ", key, value, " + quoted(names.plain) + ");";
  const std::string body = " { return " + names.field + "; }";
  out.header.line("const ", names.collection, "& ", names.plain, "() const&", body);
  // Getters return values, and a range `for` over the set of one would outlive it.
  out.header.line(names.collection, " ", names.plain, "() const&&", body);
  out.function(held(*set.value), names.plain + "(" + key + ") const",
               {"return Runtime::valueOr(" + names.field + ", key);"});
  out.function("Kiv::Ptr<" + set.owner->name.text + "::Kiv" + names.capital + ">",
               "new" + names.capital + "(" + both + ")",
               {"return Runtime::newInnerSetEntry" + arguments});
  out.function("void", names.plain + "Is(" + both + ")", {"Runtime::innerSetIs" + arguments});
  out.function(held(*set.value), names.plain + "Del(" + key + ")",
               {"return Runtime::innerSetDel(" + names.field + ", key);"});
  out.function("void", names.plain + "DelAll()", {names.field + ".emptyAllBuckets();"});
}

void emitField(ClassWriter& out, const Attribute& field, const Type& type) {
  const Names names(field);
  // The collection types have to be declared before the accessors that return them, and before the
  // doc comment, which must stay next to its accessor.
  if (field.isKeyed()) out.collectionTypes(field);
  out.header.doc(field.doc);
  if (field.isKeyed()) return emitInnerSet(out, field);
  if (!field.isStored()) return out.handWritten(field);

  out.header.line(held(*field.value), " ", names.plain, "() const { return ", names.field, "; }");
  if (!field.isMutable()) return;
  // The setter of a type with a range passes that range along, so assignment does not go round the
  // check made by the constructor.
  out.function(
      "void", names.plain + "Is(" + passed(*field.value) + " value)",
      {type.range ? "Runtime::assignBare(range, value_, value);" : names.field + " = value;"});
}

void emitStreamOutput(ClassWriter& out, const Type& type, const std::string& printer) {
  out.function("std::ostream&",
               "operator<<(std::ostream& stream, const " + type.name.text + "& value)",
               {"return stream << " + printer + "(value);"});
}

}  // namespace

// The enum and its descriptor function come first because the functions after them use both.
// Conversions from a number or a name go through the descriptor, and reading text reuses the
// conversion from a name.
void emitEnumeration(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  const std::string descriptor = "_fwkType_" + name + "()";
  out.header.doc(type.doc);
  out.header.open("enum ", name, " : Kiv::U32");
  for (const Enumerator& enumerator : type.enumerators) {
    out.header.doc(enumerator.doc);
    out.header.line(enumerator.name.text, " = ", enumerator.number, ",");
  }
  out.header.close(";");
  out.header.blank();

  out.header.line("Kiv::KivType* ", descriptor, ";");
  out.header.line("inline Kiv::KivType* enumType(", name, ") { return ", descriptor, "; }");
  // The braces can turn a number into the enum without a cast because its underlying type is
  // fixed.
  out.function(name, name + "Instance(unsigned number)",
               {"return " + name + "{Runtime::enumFromNumber(" + descriptor + ", number)};"});
  out.function(name, name + "Instance(Kiv::String8 name)",
               {"return " + name + "{Runtime::enumFromName(" + descriptor + ", name)};"});
  out.function("Kiv::String8", "stringValue(" + name + " value)",
               {"return Runtime::enumName(" + descriptor + ", value);"});
  out.function("Kiv::String8", "valueToStrep(const " + name + "& value)",
               {"return Kiv::valueToStrep(stringValue(value));"});
  // The unnamed pointer just selects the overload, since functions cannot be overloaded on their
  // return type alone.
  out.function(name, "sequenceToValue(" + std::string(textRange) + ", " + name + "*)",
               {"return " + name + "Instance(Kiv::readText<Kiv::String8>(it, end));"});
  emitStreamOutput(out, type, "stringValue");
}

void emitValue(ClassWriter& out, const Type& type) {
  const std::string& name = type.name.text;
  const std::string writer =
      "operator<<(" + std::string(outPtr) + " out, const " + name + "& value)";
  Writer& header = out.header;
  out.classIs(name);
  header.doc(type.doc);
  header.open("class ", name);
  header.access("public");
  header.line("class GenericIf_;");
  header.line("class _Type;");
  header.blank();
  // The constants precede the range because a bound may name one of them.
  out.constants(type);
  if (type.range) emitRange(header, type);
  emitConstructors(out, type);
  header.blank();
  header.line("static Kiv::KivType* _fwkType();");
  header.line("Kiv::KivType* fwkType() const { return _fwkType(); }");
  header.line("bool operator==(const ", name, "&) const = default;");
  header.line("bool operator!=(const ", name, "&) const = default;");
  // The defaulted comparisons go through the data members in order of declaration, so rearranging
  // the fields of an ordered type changes how its values sort.
  if (type.isOrdered) {
    header.line("auto operator<=>(const ", name, "&) const = default;");
    for (const char* relation : {"<", "<=", ">", ">="}) {
      header.line("bool operator", relation, "(const ", name, "&) const = default;");
    }
  }
  for (const Attribute& field : type.attributes) {
    header.blank();
    // Constants have already been written above, before the range.
    if (field.kind != Attribute::constant) emitField(out, field, type);
  }
  header.access("private");
  // The operator is a free function but reads the private data members, so it has to be a friend.
  header.line("friend ", outPtr, " ", writer, ";");
  header.blank();
  for (const Attribute& field : type.attributes) {
    if (field.isStored()) out.dataMember(field);
  }
  header.close(";");
  header.blank();

  // The class is closed, and the functions from here on are free ones.
  out.classIs("");
  const std::string fields = storedFields(type, "value.");
  // Without stored fields there is nothing to write, so the stream is returned as it is; the cast
  // to void marks the parameter as used.
  out.function(outPtr, writer,
               {fields.empty() ? "return (void)value, out;"
                               : "return Runtime::writeFields(out" + fields + ");"});
  // A type with a range prints as its bare number, the form that its text constructor reads.
  out.function("Kiv::String8", "valueToStrep(const " + name + "& value)",
               {type.range ? "return Kiv::valueToStrep(value.value());"
                           : "return Runtime::printValue(value.fwkType(), &value);"});
  emitStreamOutput(out, type, "valueToStrep");
}

}  // namespace Modelc
