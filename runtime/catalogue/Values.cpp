/*
 * Converts enumerations between numbers and names, and prints and parses values as text, all by
 * walking the constant table that Descriptor::of() finds for the type. Printing and parsing share
 * one test of what counts as a field, and reach each field through its `storage` and ValueOps.
 * Nothing is kept between calls, and text or numbers that do not fit raise a RangeException.
 */
#include <runtime/catalogue/Descriptor.h>
#include <runtime/catalogue/Values.h>

#include <algorithm>
#include <charconv>

namespace Runtime {
namespace {

// The result points into the type's table, not into the local span. If two enumerators share a
// number, the first one wins.
const Enumerator* findEnumerator(const KivType* type, U32 number) {
  const auto enumerators = Descriptor::of(type).table().enumerators;
  const auto found = std::ranges::find(enumerators, number, &Enumerator::number);
  return found == enumerators.end() ? nullptr : &*found;
}

bool isField(const Attribute& attribute) {
  return attribute.isMutable() || attribute.kind == Kind::fixed;
}

void parseField(const Attribute& field, void* value, Kiv::TextIterator& it,
                const Kiv::TextIterator& end) {
  try {
    // The contents of an inner set are not in the text, so the set stays as it is.
    if (field.isKeyed()) return Kiv::needString(it, end, " None");
    // Parsed apart first, so that text that fails leaves the field unchanged.
    AnyValue parsed;
    field.value->parse(parsed, it, end);
    field.value->assign(const_cast<void*>(field.storage(value)), parsed.get());
  } catch (const Kiv::RangeException& error) {
    Kiv::rethrowFromDeserializeAttr(error, field.name);
  }
}

}  // namespace

bool enumHasName(const KivType* type, U32 number) { return findEnumerator(type, number); }

U32 enumFromNumber(const KivType* type, U32 number) {
  if (!enumHasName(type, number)) Kiv::throwRangeException(type->name());
  return number;
}

U32 enumFromName(const KivType* type, const String8& name) {
  for (const Enumerator& enumerator : Descriptor::of(type).table().enumerators) {
    if (name == enumerator.name) return enumerator.number;
  }
  Kiv::throwRangeException(type->name());
}

String8 enumName(const KivType* type, U32 number) {
  const Enumerator* enumerator = findEnumerator(type, number);
  // The number prints as signed: 4294967295 gives Colour(-1), which enumFromAnyName() reads as -1
  // and turns back into 4294967295.
  return enumerator ? enumerator->name
                    : Kiv::format("%s(%d)", type->name().c_str(), static_cast<int>(number));
}

U32 enumFromAnyName(const KivType* type, const String8& name) {
  // Without a bracket, find() gives npos, and adding 1 wraps to 0, so the whole name is searched
  // for digits.
  const std::string_view digits = name.view().substr(name.view().find('(') + 1);
  int number = 0;
  std::from_chars(digits.begin(), digits.end(), number);
  // The number counts only if it prints as exactly this text. Colour(07), or Colour(7) where 7 has
  // a name, is looked up as a name instead.
  return name == enumName(type, number) ? number : enumFromName(type, name);
}

String8 printValue(const KivType* type, const void* value) {
  std::string fields;
  for (const Attribute& field : Descriptor::of(type).table().attributes) {
    if (!isField(field)) continue;
    if (!fields.empty()) fields += ", ";
    fields += Kiv::valueToStrep(field.name) + ": " +
              (field.isKeyed() ? "None" : field.value->print(field.storage(value)));
  }
  if (fields.empty()) return {};
  return "Value('" + type->fullName() + "', ** {" + fields + "})";
}

void parseValue(const KivType* type, void* value, Kiv::TextIterator& it,
                const Kiv::TextIterator& end) {
  // Kept in a variable because the list below holds a pointer into it.
  const String8 typeToken = " '" + type->fullName() + "'";
  for (const char* token : {" Value", " (", typeToken.c_str(), " ,", " **", " {"}) {
    Kiv::needString(it, end, token);
  }
  const auto attributes = Descriptor::of(type).table().attributes;
  for (bool first = true;; first = false) {
    Kiv::needString(it, end, " ");
    if (Kiv::textBetween(it, end).empty()) {
      Kiv::throwRangeException("premature end of value type " + type->name());
    }
    // Tested before the comma, so that empty braces are accepted.
    if (Kiv::skipString(it, end, "} ")) return Kiv::needString(it, end, ") ");
    if (!first) Kiv::needString(it, end, ", ");

    const auto name = Kiv::readText<String8>(it, end);
    Kiv::needString(it, end, " : ");
    const auto field = std::ranges::find_if(attributes, [&](const Attribute& attribute) {
      return isField(attribute) && name == attribute.name;
    });
    if (field == attributes.end()) {
      Kiv::throwRangeException(type->name() + " has no such attribute: " + name);
    }
    // Fields are set as they are read: a later error leaves the earlier ones changed, and a
    // repeated name overwrites.
    parseField(*field, value, it, end);
  }
}

}  // namespace Runtime
