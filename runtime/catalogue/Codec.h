// Values on the attribute log, for code that knows their types.
#pragma once

#include <kiv/core/HashMap.h>
#include <kiv/log/In.h>
#include <kiv/log/Out.h>
#include <kiv/reflect/GenericIf.h>
#include <runtime/catalogue/Values.h>

namespace Runtime {

/// A set inside a value: its entries, then the default key, which is never a member.
template <class T>
concept InnerSet = std::derived_from<T, Kiv::HashMapGeneric>;

/// The size that a record's header gives for a T, or 0 if it calls the length variable.
template <class T>
constexpr U8 fixedSizeOf = std::is_unsigned_v<T> ? sizeof(T) : 0;

template <class T>
inline void write(const Ptr<Out>& out, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    out << static_cast<int>(value);
  } else if constexpr (Kiv::EntityPtr<T>) {
    out << (value ? value->entityId(out).value() : Kiv::U64{0});
  } else if constexpr (InnerSet<T>) {
    for (const auto& [key, mapped] : value) {
      write(out, key);
      write(out, mapped);
    }
    write(out, typename T::Key());
  } else {
    out << value;
  }
}

/// Refuses an enumeration number without a name, and a value outside its type's range.
template <class T>
T read(In& in) {
  if constexpr (std::is_enum_v<T>) {
    return T{enumFromNumber(Kiv::typeOf<T>(), in.nextU32())};
  } else if constexpr (Kiv::EntityPtr<T>) {
    return in.nextEntity<typename T::Element>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return in.nextbool();
  } else if constexpr (std::is_same_v<T, double>) {
    return in.nextSeconds();
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(in.next<std::make_unsigned_t<T>>());
  } else if constexpr (std::derived_from<T, String8>) {
    return in.nextString();
  } else {
    T value(&in, Kiv::StreamBogon());
    if constexpr (requires { T::range; }) T::range.checked(value.value());
    return value;
  }
}

template <class T>
void readInto(In& in, T& field) {
  if constexpr (InnerSet<T>) {
    using Key = typename T::Key;
    for (Key key = read<Key>(in); key != Key(); key = read<Key>(in)) {
      innerSetIs(field, key, read<typename T::Value>(in), "");
    }
  } else {
    field = read<T>(in);
  }
}

/// A value type's encoding: its fields in order, with nothing around them.
template <class... Fields>
const Ptr<Out>& writeFields(const Ptr<Out>& out, const Fields&... fields) {
  (write(out, fields), ...);
  return out;
}

template <class... Fields>
void readFields(In* in, Fields&... fields) {
  if (!in) Kiv::throwRangeException("null attribute log");
  (readInto(*in, fields), ...);
}

}  // namespace Runtime
