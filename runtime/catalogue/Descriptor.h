// The descriptors of model types: a KivType that answers from the type's table. There is one for
// each type, and it is never freed.
#pragma once

#include <kiv/entity/Entity.h>
#include <kiv/log/AdapterFlags.h>
#include <runtime/catalogue/Tables.h>

#include <array>
#include <vector>

namespace Runtime {

class Descriptor : public KivType {
 public:
  explicit Descriptor(const TypeTable& table);

  /// `type` must be the descriptor of a model type.
  static const Descriptor& of(const KivType* type) { return static_cast<const Descriptor&>(*type); }

  const TypeTable& table() const { return table_; }
  /// An attribute of the type or of a model type that it derives from; null for any other id.
  const Attribute* attribute(AttributeId id) const {
    return static_cast<U32>(id) < byId_.size() ? byId_[static_cast<U32>(id)] : nullptr;
  }

  String8 attributeString(AttributeId id) const override;
  using KivType::genericIf;
  Ptr<GenericIf> genericIf(const GenericIf* arguments, bool isConst) const override;

 protected:
  /// Wraps what the table's constructor has made.
  virtual Ptr<GenericIf> wrapConstructed(const AnyValue& constructed) const;
  const std::vector<const Attribute*>& byId() const { return byId_; }

 private:
  const TypeTable& table_;
  std::vector<const Attribute*> byId_;
};

/// The words KivDirtyBitSet0, KivDirtyBitSet1 and so on. Each level of derivation starts a new one.
using DirtyBits = std::array<U32, 8>;
constexpr int bitsPerDirtyWord = 32;

class EntityDescriptor : public Descriptor {
 public:
  explicit EntityDescriptor(const TypeTable& table);

  /// `entity` must be of a model type.
  static const EntityDescriptor& of(const Entity& entity) {
    return static_cast<const EntityDescriptor&>(*entity.fwkType());
  }

  /// The attributes that can change, the inherited ones too, in the order of their ids.
  const std::vector<const Attribute*>& mutableAttributes() const { return mutable_; }
  /// Those of them that own entities.
  const std::vector<const Attribute*>& owningAttributes() const { return owning_; }
  const Attribute* findOwning(const String8& name) const;

  /// A FlowOut's bits when it owes everything from `start` on.
  DirtyBits dirtyBitsFrom(AttributeId start) const;
  /// Its bits when it owes nothing: those of the collections, which say that they are synced.
  const DirtyBits& cleanBits() const { return cleanBits_; }

  /// The value that an entity was given for a parameter. Counts a lookup unless it is the name.
  const void* argument(const Entity& entity, const Parameter& parameter) const;

  /// True if the entity is as its constructor's arguments alone would make it.
  bool isAsConstructed(const Entity& entity) const;

  String8 childKeyText(const Entity& child) const override;
  Ptr<Entity> findChild(Entity& parent, const String8& attribute, Kiv::TextIterator& it,
                        const Kiv::TextIterator& end) const override;
  void appendChildren(const Entity& parent, std::vector<const Entity*>& to) const override;
  Ptr<Entity> newEntity(const Kiv::Name& name, Kiv::Dir* dir) const override;

  bool hasAttrLogInterface() const override { return true; }
  Ptr<Entity> newEntity(const Ptr<In>& in, Kiv::Kiv_BitSet, unsigned, PtrInterface*) const override;
  void childAttrLogIs(const Ptr<const Kiv::KivAttr>& attribute, const Ptr<PtrInterface>& child,
                      const Ptr<Out>& out) const override;

 protected:
  Ptr<GenericIf> wrapConstructed(const AnyValue& constructed) const override;

 private:
  DirtyBits computeDirtyBits(AttributeId start) const;
  Ptr<Entity> construct(const void* const* arguments) const;

  std::vector<const Attribute*> mutable_;
  std::vector<const Attribute*> owning_;
  DirtyBits cleanBits_;
  DirtyBits unsentBits_;
};

}  // namespace Runtime
