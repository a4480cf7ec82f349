// The reflection engine: attributeOp, iterators and change delivery for every model type, driven by
// its table. The generated GenericIf_ classes add only names.
#pragma once

#include <kiv/reflect/GenericIfEntity.h>
#include <kiv/reflect/ValueGenericIf.h>
#include <runtime/catalogue/Descriptor.h>

namespace Runtime {

/// Raises the type exception unless `carrier` is an argument list.
const GenericIf::List& itemsOf(const GenericIf* carrier);
/// `callee` names the function, attribute or type in the complaint about a surplus item.
void unwrapArguments(Arguments& to, std::span<const Parameter> parameters,
                     const GenericIf::List& items, const char* callee);

/// The entity or value that a reflection object stands for.
struct Subject {
  void* owner;
  const PtrInterface& holder;  ///< What keeps `owner` alive.
  const Entity* entity;        ///< Null for a value.
  bool isConst;
};

Ptr<GenericIf> operate(const Subject& subject, const Attribute& attribute,
                       GenericIf::AttributeOp::OpId code, const GenericIf* index,
                       const GenericIf* value);
GenericIf::AttributeIteratorConst iterate(const Subject& subject, const Attribute& collection);
GenericIf::AttributeIteratorConst iterateFrom(const Subject& subject, const Attribute& collection,
                                              const GenericIf* key);

template <class T>
class EnumGenericIf : public Kiv::ValueGenericIf<T> {
 public:
  using Kiv::ValueGenericIf<T>::ValueGenericIf;

  AttributeId attributeId(const String8& name) const final {
    return name == "value" ? Kiv::enumValueId : GenericIf::attributeId(name);
  }

  /// Any operation on "value" gives a copy.
  Ptr<GenericIf> attributeOp(const GenericIf::AttributeOp& op, const Ptr<const GenericIf>&,
                             const Ptr<GenericIf>&) final {
    if (op.id != Kiv::enumValueId) GenericIf::throwUnknownAttrException(this->type()->name());
    return Kiv::wrap(this->value_);
  }
};

template <class T>
class ValueGenericIf : public Kiv::ValueGenericIf<T> {
  using Base = Kiv::ValueGenericIf<T>;

 public:
  using Base::Base;

  static Ptr<GenericIf> genericIfListConstructor(const Ptr<const GenericIf>& arguments) {
    return T::_fwkType()->genericIf(arguments.get(), false);
  }

  Ptr<GenericIf> attributeOp(const GenericIf::AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) final {
    this->refuseIfConst(op);
    const Attribute* attribute = find(op.id);
    return attribute ? operate(subject(), *attribute, op.code, index.get(), value.get())
                     : Base::attributeOp(op, index, value);
  }

  GenericIf::AttributeIteratorConst attributeIteratorConst(AttributeId id) const final {
    return isKeyed(id) ? iterate(subject(), *find(id)) : Base::attributeIteratorConst(id);
  }

  GenericIf::AttributeIteratorConst attributeIteratorKeyConst(
      AttributeId id, const Ptr<const GenericIf>& key) const final {
    return isKeyed(id) ? iterateFrom(subject(), *find(id), key.get())
                       : Base::attributeIteratorKeyConst(id, key);
  }

 private:
  static const Attribute* find(AttributeId id) {
    return Descriptor::of(T::_fwkType()).attribute(id);
  }
  static bool isKeyed(AttributeId id) { return find(id) && find(id)->isKeyed(); }
  Subject subject() const {
    return {const_cast<T*>(&this->value_), *this, nullptr, this->isConst()};
  }
};

/// The descriptor of an enumeration or a value type.
template <class T, class Wrapper>
using ValueType = Kiv::ValueType<T, Wrapper, Descriptor>;

class EntityGenericIf : public Kiv::GenericIfEntity {
 public:
  KivType* type() const final { return &type_; }

  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) final;
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const final;
  AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                   const Ptr<const GenericIf>& key) const final;

 protected:
  EntityGenericIf(KivType* type, bool isConst)
      : GenericIfEntity(isConst), type_(static_cast<EntityDescriptor&>(*type)) {}

  /// The handlers of a scalar or a single child, and of one key of a collection.
  void changed(AttributeId id);
  void changed(AttributeId id, const void* key);

 private:
  /// The deferred changes of one collection.
  struct DeferredKeys {
    AttributeId id;
    U8 count;                       ///< Saturates: delivery only tells one from more.
    Ptr<const GenericIf> firstKey;  ///< Delivered only if no other change follows it.
  };

  void replay(AttributeId pending) final;
  void replayCollection(AttributeId id, bool whole);
  DeferredKeys& deferredKeys(AttributeId id);
  Subject subject(Entity& entity) const { return {&entity, entity, &entity, isConst()}; }

  EntityDescriptor& type_;
  std::vector<DeferredKeys> deferred_;
};

}  // namespace Runtime
