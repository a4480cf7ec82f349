// A type's descriptor: what the catalogue knows of it, and the way to its values and entities for
// code that does not know the C++ type. There is one for each type, and it is never freed, so
// plain pointers to it are safe.
#pragma once

#include <kiv/catalogue/KivAttr.h>
#include <kiv/text/Text.h>

#include <atomic>
#include <map>
#include <vector>

namespace Kiv {

class Dir;
class Entity;
class GenericIf;
class Kiv_BitSet;
class StreamAdapter;

namespace NboAttrLog {
class In;
class Out;
}  // namespace NboAttrLog

class KivType : public PtrInterface {
 public:
  KivType(Name name, KivType* base) : name_(std::move(name)), base_(base), scope_(*this) {}

  // The type tree: every loaded type under its full name, such as "Kiv::Entity".
  static void typeNodeIs(KivType* type, const Name& fullName);
  static KivType* typeNode(const Name& fullName);
  static const std::map<Name, KivType*>& typeNodes();

  /// The name without its namespace.
  const Name& name() const { return name_; }
  const Name& fullName() const { return fullName_.empty() ? name_ : fullName_; }
  KivType* base() const { return base_; }
  /// True for the type itself, too.
  bool derivesFrom(const KivType* other) const;

  unsigned size() const { return size_; }
  void sizeIs(unsigned size) { size_ = size; }
  bool isValue() const { return isValue_; }
  void isValueIs(bool value) { isValue_ = value; }
  bool isEnumType() const { return isEnumType_; }
  /// Also gives the type the attribute "value" that every enumeration has.
  void isEnumTypeIs(bool value);
  bool isEntity() const { return isEntity_; }
  void isEntityIs(bool value) { isEntity_ = value; }
  bool hasGenericIfSupport() const { return hasGenericIfSupport_; }
  void hasGenericIfSupportIs(bool value) { hasGenericIfSupport_ = value; }

  const std::vector<Name>& constructorArgNames() const { return argNames_; }
  const std::vector<Name>& constructorArgTypes() const { return argTypes_; }
  void constructorArgNameQEnq(const Name& name) { argNames_.push_back(name); }
  void constructorArgTypeQEnq(const Name& typeText) { argTypes_.push_back(typeText); }

  /// The attributes in the order they were announced, the inherited ones first.
  const std::vector<Ptr<KivAttr>>& attributeQ() const { return attributeQ_; }
  void attributeQEnq(const Ptr<KivAttr>& attribute) { attributeQ_.push_back(attribute); }
  KivAttr& attributeScope() { return scope_; }
  const KivAttr& attributeScope() const { return scope_; }
  /// The attribute that stands for the whole value, if the type wraps just one.
  const KivAttr* valAttr() const { return valAttr_; }
  void valAttrIs(const KivAttr* attribute) { valAttr_ = attribute; }

  const std::vector<KivType*>& derivedTypeQ() const { return derivedTypeQ_; }
  void derivedTypeQEnq(KivType* derived) { derivedTypeQ_.push_back(derived); }

  U32 lookupCounter() const { return lookupCounter_; }
  void countLookup() const { ++lookupCounter_; }

  /// The empty text for an id that the type does not have.
  virtual String8 attributeString(AttributeId id) const;

  // Reflection. An operation that a type lacks raises OpNotSupportedException.

  /// Wraps an object through its own type. Null gives null.
  static Ptr<GenericIf> genericIf(PtrInterface* object, bool isConst);
  static Ptr<GenericIf> genericIf(const PtrInterface* object);
  /// Wraps a copy of a value in memory, or the default value for null.
  virtual Ptr<GenericIf> genericIf(const void* value, bool isConst) const;
  /// Builds a value or a root from a GenericIf::List_. The result is never const.
  virtual Ptr<GenericIf> genericIf(const GenericIf* arguments, bool isConst) const;
  /// Parses a value, or finds an entity by its textual form.
  virtual Ptr<GenericIf> genericIf(const String8& text, bool isConst) const;
  // Without these, a literal would be taken for a value in memory, and a list for an object.
  Ptr<GenericIf> genericIf(const char* text, bool isConst) const;
  Ptr<GenericIf> genericIf(GenericIf* arguments, bool isConst) const;
  Ptr<GenericIf> genericIf(std::nullptr_t, bool isConst) const;
  /// Wraps an entity. An object of another type gives an adapter that is bound to none.
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const;

  // The steps from an entity down to one of its children, in the textual form of an entity.

  /// The key of a collection's member; empty for a single child.
  virtual String8 childKeyText(const Entity& child) const;
  /// Reads the key, if the attribute has keys, and returns that child or null.
  virtual Ptr<Entity> findChild(Entity& parent, const String8& attribute, TextIterator& it,
                                const TextIterator& end) const;

  /// Adds the entities that `parent` owns.
  virtual void appendChildren(const Entity& /*parent*/, std::vector<const Entity*>& /*to*/) const {}

  /// Makes a root for `dir`, which enters it itself.
  virtual Ptr<Entity> newEntity(const Name& name, Dir* dir) const;

  // The attribute log.

  virtual bool hasAttrLogInterface() const { return false; }
  /// Reads the constructor arguments of a creation record and makes an unattached entity. The
  /// flags, the number and the channel are not used.
  virtual Ptr<Entity> newEntity(const Ptr<NboAttrLog::In>& in, Kiv_BitSet, unsigned,
                                PtrInterface*) const;
  /// The adapter is on no log as yet.
  virtual Ptr<StreamAdapter> newStreamAdapter(Kiv_BitSet flags, Entity& entity) const;
  /// Puts a child on a log that its parent is on, or else raises RangeException.
  virtual void childAttrLogIs(const Ptr<const KivAttr>& attribute, const Ptr<PtrInterface>& child,
                              const Ptr<NboAttrLog::Out>& out) const;

 protected:
  [[noreturn]] void throwUnsupported(const char* operation) const;

 private:
  friend class KivAttr;

  Name name_;
  Name fullName_;
  KivType* base_;
  unsigned size_ = 0;
  bool isValue_ = false;
  bool isEnumType_ = false;
  bool isEntity_ = false;
  bool hasGenericIfSupport_ = false;
  mutable U32 lookupCounter_ = 0;
  std::vector<Name> argNames_;
  std::vector<Name> argTypes_;
  KivAttr scope_;
  std::vector<Ptr<KivAttr>> attributeQ_;
  const KivAttr* valAttr_ = nullptr;
  std::vector<KivType*> derivedTypeQ_;
};

/// The id of the attribute "value" of every enumeration.
constexpr AttributeId enumValueId = 1;

/// The descriptors of bool, the integers, double, String8 and void*, which stands for no result.
template <class T>
struct Builtin {
  static KivType* _fwkType() {
    KivType* const known = made_.load(std::memory_order_acquire);
    return known ? known : make();
  }

 private:
  /// Makes the descriptor once, whichever thread asks first.
  static KivType* make();
  static inline std::atomic<KivType*> made_{nullptr};
};

template <class T, class... Types>
concept OneOf = (std::same_as<T, Types> || ...);

/// The types that have a descriptor.
template <class T>
concept Described = OneOf<T, bool, U8, U16, U32, U64, int, double, String8, void*> ||
                    (std::is_enum_v<T>&& requires { enumType(T{}); }) ||
                    requires {
  T::_fwkType();
};

/// The descriptor of any value, enumeration or entity type.
template <Described T>
KivType* typeOf() {
  if constexpr (std::is_enum_v<T>) {
    return enumType(T{});
  } else if constexpr (requires { T::_fwkType(); }) {
    return T::_fwkType();
  } else {
    return Builtin<T>::_fwkType();
  }
}

}  // namespace Kiv
