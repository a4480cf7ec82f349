// What every enumeration and value type does: conversions, the textual form, and inner sets.
#pragma once

#include <kiv/core/Range.h>
#include <runtime/catalogue/Tables.h>

namespace Runtime {

// Each takes the type's descriptor. The conversions raise RangeException with the type's name.

bool enumHasName(const KivType* type, U32 number);
U32 enumFromNumber(const KivType* type, U32 number);
U32 enumFromName(const KivType* type, const String8& name);
/// The value's name, or for a number without one such as Colour(7).
String8 enumName(const KivType* type, U32 number);
/// The inverse of enumName().
U32 enumFromAnyName(const KivType* type, const String8& name);

/// Value('Space::Type', ** {'field': text, ...}). An inner set prints as None, and a type without
/// fields as nothing.
String8 printValue(const KivType* type, const void* value);
/// Sets the fields that the text names; the others keep what they hold.
void parseValue(const KivType* type, void* value, Kiv::TextIterator& it,
                const Kiv::TextIterator& end);

/// Reads the bare number of a type that has a range.
template <class Number>
Number parseBare(const Kiv::Range<Number>& range, Kiv::TextIterator& it,
                 const Kiv::TextIterator& end) {
  return range.checked(Kiv::deserializeAttr(it, end, static_cast<long long*>(nullptr), "value"));
}

/// The number that is held already passes even if it is out of range, as one read from a log is.
template <class Number>
void assignBare(const Kiv::Range<Number>& range, Number& field, Number value) {
  if (value != field) field = range.checked(value);
}

/// The value under a key, or the default value.
template <class Map>
typename Map::Value valueOr(const Map& map, const typename Map::Key& key) {
  const auto* entry = map.find(key);
  return entry ? entry->value() : typename Map::Value();
}

/// Adds an entry whose key is absent. An ordered map replaces an entry that is there instead.
template <class Map>
Ptr<typename Map::Entry> newEntry(Map& map, const typename Map::Key& key,
                                  const typename Map::Value& value, const char* attribute) {
  auto entry = Kiv::makePtr<typename Map::Entry>(key, value);
  if (auto* present = map.find(key)) {
    if (!Map::isOrdered) Kiv::throwNameInUseException(String8(attribute) + " has this key already");
    map.deleteMember(*present);
  }
  map.newMemberG(*entry);
  return entry;
}

template <class Map>
Ptr<typename Map::Entry> newInnerSetEntry(Map& set, const typename Map::Key& key,
                                          const typename Map::Value& value, const char* attribute) {
  if (key == typename Map::Key()) {
    // On the log this key ends the set.
    Kiv::throwRangeException(String8(attribute) + " cannot hold the empty key");
  }
  return newEntry(set, key, value, attribute);
}

template <class Map>
void innerSetIs(Map& set, const typename Map::Key& key, const typename Map::Value& value,
                const char* attribute) {
  if (auto* entry = set.find(key)) {
    entry->exchangeValue(value);
  } else {
    newInnerSetEntry(set, key, value, attribute);
  }
}

template <class Map>
typename Map::Value innerSetDel(Map& set, const typename Map::Key& key) {
  auto* entry = set.find(key);
  return entry ? set.deleteMember(*entry)->value() : typename Map::Value();
}

}  // namespace Runtime
