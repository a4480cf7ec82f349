// The textual form of the builtin types, and the readers that every parser is made of.
//
// valueToStrep() prints a value. sequenceToValue() reads one at `it`, after any blanks, and moves
// `it` past it; its last argument only selects the type. Every reader raises RangeException.
#pragma once

#include <kiv/core/Exception.h>
#include <kiv/core/String8.h>

#include <concepts>
#include <limits>
#include <utility>

namespace Kiv {

using TextIterator = String8::IteratorConst;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

/// True or False.
String8 valueToStrep(bool value);
String8 valueToStrep(long long value);
String8 valueToStrep(U64 value);
template <Integer T>
String8 valueToStrep(T value) {
  return valueToStrep(std::conditional_t<std::is_signed_v<T>, long long, U64>{value});
}
/// The shortest digits that read back as the same number.
String8 valueToStrep(double value);
/// In single quotes; a quote, a backslash and any byte that does not print are escaped.
String8 valueToStrep(const String8& value);
inline String8 valueToStrep(const char* value) { return valueToStrep(String8(value)); }
/// Appends what valueToStrep() gives for a text.
void appendStrep(std::string& text, std::string_view value);

/// The text between two positions.
std::string_view textBetween(const TextIterator& it, const TextIterator& end);

/// Consumes `pattern`, in which a blank stands for any white space or none.
void needString(TextIterator& it, const TextIterator& end, std::string_view pattern);
/// The same, but where the text differs it returns false and consumes nothing.
bool skipString(TextIterator& it, const TextIterator& end, std::string_view pattern);

bool sequenceToValue(TextIterator& it, const TextIterator& end, bool*);
long long sequenceToValue(TextIterator& it, const TextIterator& end, long long*);
U64 sequenceToValue(TextIterator& it, const TextIterator& end, U64*);
double sequenceToValue(TextIterator& it, const TextIterator& end, double*);
String8 sequenceToValue(TextIterator& it, const TextIterator& end, String8*);

/// Refuses a number that T cannot hold.
template <Integer T>
T sequenceToValue(TextIterator& it, const TextIterator& end, T*) {
  const long long number = sequenceToValue(it, end, static_cast<long long*>(nullptr));
  if (!std::in_range<T>(number)) {
    throwRangeException(valueToStrep(number) + " is out of range: expected " +
                        valueToStrep(std::numeric_limits<T>::min()) + " to " +
                        valueToStrep(std::numeric_limits<T>::max()));
  }
  return static_cast<T>(number);
}

/// A value type parses itself.
template <std::constructible_from<TextIterator&, const TextIterator&> T>
T sequenceToValue(TextIterator& it, const TextIterator& end, T*) {
  return T(it, end);
}

template <class T>
T readText(TextIterator& it, const TextIterator& end) {
  return sequenceToValue(it, end, static_cast<T*>(nullptr));
}

/// Raises the error again with the name of the attribute that was being read.
[[noreturn]] void rethrowFromDeserializeAttr(const RangeException& error, const String8& attribute);

template <class T>
T deserializeAttr(TextIterator& it, const TextIterator& end, T*, const String8& attribute) {
  try {
    return readText<T>(it, end);
  } catch (const RangeException& error) {
    rethrowFromDeserializeAttr(error, attribute);
  }
}

/// Raises if a parser that stopped at `it` has left some of `text`.
void needEnd(const TextIterator& it, const String8& text);

/// Parses a whole text.
template <class T>
T strepToValue(const String8& text, T* = nullptr) {
  TextIterator it = text.begin();
  T value = readText<T>(it, text.end());
  needEnd(it, text);
  return value;
}

}  // namespace Kiv
