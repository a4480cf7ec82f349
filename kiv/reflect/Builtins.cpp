// The descriptors of the framework's own small types.

#include <kiv/reflect/ValueGenericIf.h>

namespace Kiv {
namespace {

// The callers each keep the result in a function-local static and nothing here deletes it, so
// pointers to the descriptor can be held without counting.
KivType* newOpaqueType(const Name& name, const Name& fullName) {
  auto* type = new KivType(name, nullptr);
  type->referencesLeak();
  KivType::typeNodeIs(type, fullName);
  return type;
}

// The text by which the catalogue names each builtin.
template <class T>
constexpr const char* builtinName = nullptr;
template <>
constexpr const char* builtinName<bool> = "bool";
template <>
constexpr const char* builtinName<U8> = "U8";
template <>
constexpr const char* builtinName<U16> = "U16";
template <>
constexpr const char* builtinName<U32> = "U32";
template <>
constexpr const char* builtinName<U64> = "U64";
template <>
constexpr const char* builtinName<int> = "int";
template <>
constexpr const char* builtinName<double> = "double";

template <class T>
KivType* newBuiltinType() {
  // Neither void* nor String8 has a builtinName, so the last branch would hand on a null name for
  // them. String8 also needs two different texts, which a single constant could not give.
  if constexpr (std::is_same_v<T, void*>) {
    return newOpaqueType("void*", "void*");
  } else if constexpr (std::is_same_v<T, String8>) {
    return newValueType<T>("String8", "Kiv::String");
  } else {
    return newValueType<T>(builtinName<T>, builtinName<T>);
  }
}

}  // namespace

template <class T>
KivType* Builtin<T>::make() {
  // The static is initialised once even if threads race to it, so later calls only store the same
  // pointer again.
  static KivType* const type = newBuiltinType<T>();
  // Release order lets a thread that loads the pointer with acquire see the finished descriptor
  // behind it.
  made_.store(type, std::memory_order_release);
  return type;
}

// The body of make() is visible only in this file, so a builtin needs its line here to link
// elsewhere.
template struct Builtin<bool>;
template struct Builtin<U8>;
template struct Builtin<U16>;
template struct Builtin<U32>;
template struct Builtin<U64>;
template struct Builtin<int>;
template struct Builtin<double>;
template struct Builtin<String8>;
template struct Builtin<void*>;

KivType* Name::_fwkType() {
  static KivType* const type = newValueType<Name>("Name", "Kiv::Name");
  return type;
}

// List_::addressAs compares descriptors by address, so a list must have this one and no second.
KivType* GenericIf::List::_fwkType() {
  static KivType* const type = newOpaqueType("List", "Kiv::GenericIf::List");
  return type;
}

KivType* PtrInterface::_fwkType() {
  static KivType* const type = newOpaqueType("PtrInterface", "Kiv::PtrInterface");
  return type;
}

KivType* PtrInterface::fwkType() const { return _fwkType(); }

namespace {

// Filling the array asks for these descriptors during static initialisation; void* is not among
// them.
[[maybe_unused]] const KivType* const boundAtLoad[] = {
    typeOf<bool>(), typeOf<U8>(),     typeOf<U16>(),     typeOf<U32>(), typeOf<U64>(),
    typeOf<int>(),  typeOf<double>(), typeOf<String8>(), typeOf<Name>()};

}  // namespace
}  // namespace Kiv
