// Reflection: reading, writing, iterating, calling and watching attributes without knowing a type.
//
// A GenericIf wraps either a copy of a value or a reference to an entity, which keeps that entity
// alive. Whoever asks for one holds it. Arguments and results are wrapped in the same way; see
// wrap() and unwrap().
#pragma once

#include <kiv/catalogue/KivType.h>
#include <kiv/entity/Entity.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Kiv {

// Each text is the name of the type, attribute or parameter at fault.

/// An argument is missing or of another type.
class TypeException : public Exception {
  using Exception::Exception;
};
class UnknownArgException : public Exception {
  using Exception::Exception;
};
class UnknownAttrException : public Exception {
  using Exception::Exception;
};
/// An index was given where none is taken.
class BadIndexAttrException : public Exception {
  using Exception::Exception;
};
class ConstException : public Exception {
  using Exception::Exception;
};
class OpNotSupportedException : public Exception {
 public:
  OpNotSupportedException(String8 text, int code) : Exception(std::move(text)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class GenericIf : public PtrInterface::NotifieeConst {
 public:
  class AttributeIteratorConst;
  class Cursor;
  class List;
  class List_;

  struct AttributeOp {
    using OpId = int;
    enum : OpId {
      read = 0,  ///< Reads a value or a child, looks a key up, or calls a function.
      count = 1,
      stamp = 2,
      contains = 3,
      equals = 100,  ///< Compares two values; its attribute id is 0.
      write = 128,   ///< Sets a value, or gets or creates a child.
      erase = 129,
    };

    AttributeId id;
    OpId code;

    bool modifies() const { return code >= write; }
  };

  bool isConst() const { return isConst_; }
  virtual KivType* type() const = 0;
  virtual String8 strRep() const = 0;
  /// The address of the value or entity, which must be of that type. Null only for no entity.
  void* voidPtrIs(const Ptr<const KivType>& type) const { return addressAs(type.get()); }
  virtual Ptr<GenericIf> clone() = 0;
  Ptr<const GenericIf> clone() const { return const_cast<GenericIf*>(this)->clone(); }

  virtual AttributeId attributeId(const String8& name) const;
  /// `index` is a key, the other operand, or a function's argument list. `value` is what is
  /// written, or the argument list that a child is created from. No entity is returned as null.
  virtual Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                                     const Ptr<GenericIf>& value);

  /// Stands at the first entry of a collection.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  /// Stands at the entry with that key, and has ended if there is none.
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           const Ptr<const GenericIf>& key) const;
  static bool attributeIterator_nonNull(const AttributeIteratorConst& it);
  static Ptr<GenericIf> attributeIterator_iterObj(const AttributeIteratorConst& it);
  /// A key can never be written through, whatever the iterating object's flag.
  static Ptr<const GenericIf> attributeIterator_iterKey(const AttributeIteratorConst& it);
  /// Advances the iterator itself. The result is always null.
  static Cursor* attributeIterator_iterInc(const AttributeIteratorConst& it);
  static AttributeIteratorConst attributeIterator_iterClone(const AttributeIteratorConst& it);
  /// Ends the iterator, and returns null. The collection keeps its entry.
  static Cursor* attributeIterator_iterDel(const AttributeIteratorConst& it);

  [[noreturn]] static void throwTypeException(const String8& name);
  [[noreturn]] static void throwUnknownArgException(const String8& name);
  [[noreturn]] static void throwUnknownAttrException(const String8& name);
  [[noreturn]] static void throwBadIndexAttrException(const String8& name);
  [[noreturn]] static void throwOpNotSupportedException(const String8& name,
                                                        AttributeOp::OpId code);
  [[noreturn]] static void throwConstException(const String8& text);

  /// Every read through reflection makes a wrapper and drops it, so a thread that has made one
  /// keeps a few of the small ones that it drops, for the next that it makes, until it ends.
  static void* operator new(std::size_t size);  // NOLINT(misc-new-delete-overloads): it is sized.
  /// Takes the size, as that tells which of the spares a wrapper joins.
  static void operator delete(void* wrapper, std::size_t size) noexcept;

 protected:
  explicit GenericIf(bool isConst) : isConst_(isConst) {}

  void refuseIfConst(const AttributeOp& op) const {
    if (isConst_ && op.modifies()) throwConstException("attempting to modify a const instance");
  }

 private:
  template <class T>
  friend T unwrap(const GenericIf* wrapper);

  /// It counts no reference to the descriptor, which all threads share.
  virtual void* addressAs(const KivType* type) const = 0;

  bool isConst_;
};

/// Where an iterator stands. It keeps the collection's owner alive.
class GenericIf::Cursor {
 public:
  virtual ~Cursor() = default;
  virtual std::unique_ptr<Cursor> clone() const = 0;
  virtual Ptr<const GenericIf> key() const = 0;
  virtual Ptr<GenericIf> obj() const = 0;
  /// False if there is no further entry.
  virtual bool advance() = 0;
};

/// Survives any change of its collection. Once it has ended it gives null and stays put.
class GenericIf::AttributeIteratorConst {
 public:
  AttributeIteratorConst() = default;
  explicit AttributeIteratorConst(std::unique_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}
  AttributeIteratorConst(const AttributeIteratorConst& other)
      : cursor_(other ? other.cursor_->clone() : nullptr) {}
  AttributeIteratorConst(AttributeIteratorConst&&) = default;
  AttributeIteratorConst& operator=(AttributeIteratorConst other) {
    cursor_.swap(other.cursor_);
    return *this;
  }

  explicit operator bool() const { return bool(cursor_); }
  Ptr<const GenericIf> key() const { return cursor_ ? cursor_->key() : nullptr; }
  Ptr<GenericIf> obj() const { return cursor_ ? cursor_->obj() : nullptr; }
  AttributeIteratorConst& operator++() {
    attributeIterator_iterInc(*this);
    return *this;
  }

 private:
  friend class GenericIf;

  mutable std::unique_ptr<Cursor> cursor_;  ///< Null at the end.
};

/// Arguments, by position.
class GenericIf::List : public std::vector<Ptr<GenericIf>> {
 public:
  using vector::vector;
  static KivType* _fwkType();
};

class GenericIf::List_ : public GenericIf {
 public:
  explicit List_(List items = {}) : GenericIf(false), items_(std::move(items)) {}

  List& items() { return items_; }
  const List& items() const { return items_; }

  KivType* type() const override { return List::_fwkType(); }
  String8 strRep() const override;
  using GenericIf::clone;
  Ptr<GenericIf> clone() override { return makePtr<List_>(items_); }

 private:
  void* addressAs(const KivType* type) const override;

  List items_;
};

template <class T>
concept EntityPtr = std::derived_from<typename T::Element, Entity>;

/// What a wrapper can hold a copy of.
template <class T>
concept Wrappable =
    Described<T> && !std::derived_from<T, PtrInterface> && !OneOf<T, void*, GenericIf::List>;

/// Wraps a copy of a value, or an entity. A null entity gives null. A string literal, or a standard
/// string, is wrapped as a String8, which does not stand for a Name.
template <class T>
Ptr<GenericIf> wrap(const T& value, bool isConst = false) {
  if constexpr (EntityPtr<T>) {
    using Element = typename T::Element;
    PtrInterface* object = const_cast<std::remove_const_t<Element>*>(value.get());
    return KivType::genericIf(object, isConst || std::is_const_v<Element>);
  } else if constexpr (Wrappable<T>) {
    return typeOf<T>()->genericIf(static_cast<const void*>(&value), isConst);
  } else if constexpr (std::convertible_to<const T&, String8> && !std::is_null_pointer_v<T>) {
    return wrap<String8>(value, isConst);
  } else {
    static_assert(Wrappable<T>,
                  "Kiv::wrap takes bool, U8, U16, U32, U64, int, double, a string, "
                  "a model's enumeration or value, or a Ptr to an entity");
    return nullptr;
  }
}

/// The value, or with T a Ptr the entity, inside a wrapper. Raises TypeException for another type.
template <class T>
T unwrap(const GenericIf* wrapper) {
  if constexpr (EntityPtr<T>) {
    using Element = typename T::Element;
    void* entity = wrapper ? wrapper->addressAs(Element::_fwkType()) : nullptr;
    return static_cast<Element*>(static_cast<Entity*>(entity));
  } else if constexpr (Described<T>) {
    if (!wrapper) GenericIf::throwTypeException(typeOf<T>()->name());
    return *static_cast<const T*>(wrapper->addressAs(typeOf<T>()));
  } else {
    static_assert(Described<T>,
                  "Kiv::unwrap gives bool, U8, U16, U32, U64, int, double, String8, Name, "
                  "a model's enumeration or value, or a Ptr to an entity");
    std::terminate();
  }
}

template <class T, class Wrapper>
T unwrap(const Ptr<Wrapper>& wrapper) {
  return unwrap<T>(wrapper.get());
}

/// Wraps each argument, and the list of them.
template <class... Arguments>
Ptr<GenericIf> wrapArguments(const Arguments&... arguments) {
  return makePtr<GenericIf::List_>(GenericIf::List{wrap(arguments)...});
}

}  // namespace Kiv
