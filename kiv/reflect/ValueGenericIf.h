// The wrapper and the descriptor of a value that has no attributes: a builtin, a name, or a
// hand-written value type. The models' value types build on the wrapper.
#pragma once

#include <kiv/reflect/GenericIf.h>
#include <kiv/text/Text.h>

namespace Kiv {

/// Holds its own copy: a write through it changes nothing else.
template <class T>
class ValueGenericIf : public GenericIf {
 public:
  ValueGenericIf(T value, bool isConst) : GenericIf(isConst), value_(std::move(value)) {
    GenericIf::isRegisteredNotifieeIs(true);
  }

  void valIs(const T& value) { value_ = value; }

  KivType* type() const final { return typeOf<T>(); }
  String8 strRep() const final { return valueToStrep(value_); }

  using GenericIf::clone;
  Ptr<GenericIf> clone() final { return wrap(value_, isConst()); }

  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override {
    refuseIfConst(op);
    if (op.id != 0 || op.code != AttributeOp::equals) {
      return GenericIf::attributeOp(op, index, value);
    }
    if (!index) throwTypeException("kivOpArg");
    return wrap(value_ == unwrap<T>(index), isConst());
  }

 protected:
  T value_;

 private:
  void* addressAs(const KivType* wanted) const final {
    if (wanted != type()) throwTypeException(type()->name());
    return const_cast<T*>(&value_);
  }
};

/// The descriptor operations of a value type whose wrapper is `Wrapper`.
template <class T, class Wrapper = ValueGenericIf<T>, class Base = KivType>
class ValueType : public Base {
 public:
  using Base::Base;
  using Base::genericIf;

  Ptr<GenericIf> genericIf(const void* value, bool isConst) const final {
    return new Wrapper(value ? *static_cast<const T*>(value) : T(), isConst);
  }

  Ptr<GenericIf> genericIf(const String8& text, bool isConst) const final {
    return new Wrapper(strepToValue<T>(text), isConst);
  }
};

/// Makes the immortal descriptor of a value without attributes, and binds it in the type tree.
template <class T>
KivType* newValueType(const Name& name, const Name& fullName) {
  KivType* type = new ValueType<T>(name, nullptr);
  type->referencesLeak();
  type->sizeIs(sizeof(T));
  type->isValueIs(true);
  type->hasGenericIfSupportIs(true);
  KivType::typeNodeIs(type, fullName);
  return type;
}

}  // namespace Kiv
