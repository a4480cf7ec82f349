// The catalogue's description of one attribute. A type's attribute scope is a KivAttr too, whose
// named members are the type's attributes. A type owns its attributes, and types are never freed.
#pragma once

#include <kiv/core/HashMap.h>
#include <kiv/core/Ptr.h>
#include <kiv/core/String8.h>

#include <vector>

namespace Kiv {

class KivAttr : public PtrInterface, public HashNode {
 public:
  /// The bits of AttrFlags::word0: what can be done with the attribute.
  enum Access : U32 {
    readable = 0x1,
    writable = 0x2,
    inlineMutator = 0x4,
    constructorParameter = 0x8,
    notifying = 0x40,
    stored = 0x100,
    virtualOperations = 0x2000,
    exported = 0x20000,
    inlineAccessor = 0x200000,
    keyed = 0x1800000,
    entityValued = 0x8000000,
  };

  /// The bits of AttrFlags::word1: what the attribute is.
  enum Nature : U32 {
    constant = 0x10,
    declared = 0x400,
    enumerator = 0x200000,
    logged = 0x1000000,
    owning = 0x10000000,
    immutable = 0x40000000,
  };

  struct AttrFlags {
    U32 word0 = 0;
    U32 word1 = 0;

    bool operator==(const AttrFlags&) const = default;
  };

  using KivAttrIntrospectionFlags = U32;
  enum Introspection : KivAttrIntrospectionFlags {
    holdsState = 0x2,
    callable = 0x8,
    keyedByMember = 0x20,
  };

  /// Makes an empty scope for `owner`.
  explicit KivAttr(KivType& owner) : owner_(&owner) {}

  const Name& name() const { return name_; }
  const String8& fwkKey() const { return name_; }
  AttributeId id() const { return id_; }
  KivType* owner() const { return owner_; }
  /// The type of the value, of the members, or of a function's result.
  KivType* type() const { return type_; }
  const AttrFlags& flags() const { return flags_; }
  bool is(Access access) const { return flags_.word0 & access; }
  bool is(Nature nature) const { return flags_.word1 & nature; }
  bool is(Introspection bit) const { return introspectionFlags_ & bit; }
  /// The owner's own attribute that has the name of the members' key, if it has one.
  const KivAttr* keyAttr() const { return keyAttr_; }

  KivType* keyType() const { return keyType_; }
  void keyTypeIs(KivType* type) { keyType_ = type; }
  /// What a member is created from, or a function's parameters.
  const std::vector<String8>& argNames() const { return argNames_; }
  const std::vector<String8>& argTypes() const { return argTypes_; }
  void argNameQEnq(const String8& name) { argNames_.push_back(name); }
  void argTypeQEnq(const String8& typeText) { argTypes_.push_back(typeText); }
  const String8& keyAttrName() const { return keyAttrName_; }
  void keyAttrNameIs(const String8& name) { keyAttrName_ = name; }
  /// The key's place among argNames(), or -1.
  int keyPosition() const { return keyPosition_; }
  void keyPositionIs(int position) { keyPosition_ = position; }
  KivAttrIntrospectionFlags introspectionFlags() const { return introspectionFlags_; }
  void introspectionFlagsIs(KivAttrIntrospectionFlags flags) { introspectionFlags_ = flags; }

  U32 lookupCounter() const { return lookupCounter_; }
  void countLookup() const { ++lookupCounter_; }

  /// Makes the same attribute in the scope of a derived type.
  Ptr<KivAttr> counterpart(KivType& derived) const;

  // The operations of a scope.
  /// A lookup leaves the scope as it is; what it finds, the catalogue may still fill in.
  KivAttr* attr(const String8& name) const { return const_cast<KivAttr*>(members_.find(name)); }
  /// Replaces any member of that name.
  Ptr<KivAttr> attrIs(const Name& name, KivType* type, const KivAttr* keyAttr,
                      const AttrFlags& flags, AttributeId id);
  /// Also takes the attribute out of the owner's attribute queue.
  Ptr<KivAttr> attrDel(const Name& name);

 private:
  Name name_;
  AttributeId id_ = 0;
  KivType* owner_;
  KivType* type_ = nullptr;
  KivType* keyType_ = nullptr;
  const KivAttr* keyAttr_ = nullptr;
  AttrFlags flags_;
  KivAttrIntrospectionFlags introspectionFlags_ = 0;
  std::vector<String8> argNames_;
  std::vector<String8> argTypes_;
  String8 keyAttrName_;
  int keyPosition_ = -1;
  mutable U32 lookupCounter_ = 0;
  HashMap<KivAttr, String8, KivAttr> members_;
};

}  // namespace Kiv
