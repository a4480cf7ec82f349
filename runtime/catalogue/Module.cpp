/*
 * Describes a module's types to the introspection reactor, turning table rows into flags and
 * attributes. `load`, or the first request for a descriptor, leads to `announce`, which makes the
 * module's descriptors before it describes a type; `announceType` then reports inherited
 * attributes, own rows and enumerators, in that order. `announced_` keeps this to one run, even
 * though making a descriptor calls `announce` again.
 */
#include <kiv/catalogue/IntrospectionReactor.h>
#include <runtime/catalogue/Descriptor.h>
#include <runtime/catalogue/Module.h>

#include <algorithm>
#include <string_view>

namespace Runtime {
namespace {

using Kiv::IntrospectionReactor;
using Kiv::KivAttr;

constexpr U32 visible = KivAttr::readable | KivAttr::exported;

// The early returns leave out `stored` and what follows it. A virtual collection that can change,
// in an entity, ends up visible, stored, writable, notifying, keyed and with virtual operations,
// but loses `inlineAccessor` at the end. The same row in a value type has `inlineMutator` in place
// of `notifying`.
U32 accessOf(const Attribute& attribute, bool ofEntity) {
  if (attribute.kind == Kind::function) return visible;
  if (attribute.kind == Kind::key) return KivAttr::readable | KivAttr::inlineAccessor;
  if (attribute.kind == Kind::derived && ofEntity) return visible;

  U32 access = visible | KivAttr::inlineAccessor;
  if (attribute.kind == Kind::derived || attribute.kind == Kind::constant) return access;

  access |= KivAttr::stored;
  if (attribute.isMutable()) {
    access |= KivAttr::writable | U32{ofEntity ? KivAttr::notifying : KivAttr::inlineMutator};
  }
  if (attribute.isParameter) access |= KivAttr::constructorParameter;
  if (attribute.value->entity) access |= KivAttr::entityValued;
  if (attribute.isKeyed()) access |= KivAttr::keyed;
  if (attribute.isVirtual) access |= KivAttr::virtualOperations;
  if (attribute.isVirtual && attribute.isKeyed()) access &= ~KivAttr::inlineAccessor;
  return access;
}

U32 natureOf(const Attribute& attribute, bool ofEntity) {
  U32 nature = KivAttr::declared;
  if (attribute.kind == Kind::constant) nature |= KivAttr::constant | KivAttr::immutable;
  if (attribute.kind == Kind::fixed) nature |= KivAttr::immutable;
  if (attribute.isMutable() && ofEntity) nature |= KivAttr::logged;
  if (attribute.ownsEntities()) nature |= KivAttr::owning;
  return nature;
}

U32 introspectionOf(const Attribute& attribute) {
  if (attribute.kind == Kind::function) return KivAttr::callable;
  // Tested before mutability, so that a collection keyed by a member of its entries does not come
  // out as plain state.
  if (attribute.keyName) return KivAttr::holdsState | KivAttr::keyedByMember;
  return attribute.isMutable() || attribute.kind == Kind::fixed ? U32{KivAttr::holdsState} : 0;
}

void announceQueued(IntrospectionReactor& reactor, KivType& type, const Ptr<KivAttr>& attribute) {
  type.attributeQEnq(attribute);
  reactor.handleAttr(*attribute);
  reactor.handleAttrContextExit();
}

void announceAttribute(IntrospectionReactor& reactor, Descriptor& type, const Attribute& row) {
  const bool ofEntity = type.isEntity();
  const KivAttr::AttrFlags flags{accessOf(row, ofEntity), natureOf(row, ofEntity)};
  KivType* valueType = row.value ? row.value->type() : Kiv::Builtin<void*>::_fwkType();
  KivType* keyType = row.key ? row.key->type() : nullptr;

  // Plain rows go through one call. That call takes no parameters and no key member, so functions
  // and rows with a `keyName` are built step by step below, as are owning rows.
  if (!row.ownsEntities() && !row.keyName && row.kind != Kind::function) {
    reactor.defNoninstantiatingAttr(type, row.name, valueType, keyType, flags, introspectionOf(row),
                                    row.id);
    return;
  }
  KivAttr& scope = type.attributeScope();
  // Found by name in the scope as it is now, so the attribute that serves as key has to be there
  // before this row is announced.
  const KivAttr* keyAttribute = row.keyName ? scope.attr(row.keyName) : nullptr;
  const Ptr<KivAttr> made = scope.attrIs(row.name, valueType, keyAttribute, flags, row.id);
  made->keyTypeIs(keyType);
  for (const Parameter& parameter : row.parameters) {
    made->argNameQEnq(parameter.name);
    made->argTypeQEnq(parameter.typeText);
  }
  made->keyAttrNameIs(row.keyName);
  made->keyPositionIs(row.keyPosition);
  made->introspectionFlagsIs(introspectionOf(row));
  // Comes last, so that the reactor is handed the attribute with its key, parameters and flags
  // already set.
  announceQueued(reactor, type, made);
}

void announceInherited(IntrospectionReactor& reactor, Descriptor& type) {
  // Copies the queue of the base as it stands. The base must have been announced by then, or its
  // attributes would be absent from the derived type.
  for (const Ptr<KivAttr>& inherited : type.base()->attributeQ()) {
    announceQueued(reactor, type, inherited->counterpart(type));
  }
  reactor.defNoninstantiatingAttr(type, "kivHasAttrLogInterface", Kiv::typeOf<bool>(), nullptr,
                                  {visible | KivAttr::virtualOperations, KivAttr::declared},
                                  KivAttr::callable, Entity::kivHasAttrLogInterfaceId);
}

void announceType(IntrospectionReactor& reactor, Descriptor& type) {
  const TypeTable& table = type.table();
  reactor.handleType(type);
  type.sizeIs(table.size);
  type.isValueIs(table.category != TypeTable::entity);
  type.isEnumTypeIs(table.category == TypeTable::enumeration);
  type.isEntityIs(table.category == TypeTable::entity);
  type.hasGenericIfSupportIs(true);
  for (const Parameter& parameter : table.parameters) {
    type.constructorArgNameQEnq(parameter.name);
    type.constructorArgTypeQEnq(parameter.typeText);
  }

  if (type.isEntity()) announceInherited(reactor, type);
  for (const Attribute& attribute : table.attributes) announceAttribute(reactor, type, attribute);
  for (const Enumerator& value : table.enumerators) {
    reactor.defNoninstantiatingAttr(
        type, value.name, &type, nullptr,
        {visible, KivAttr::declared | KivAttr::enumerator | KivAttr::immutable}, 0,
        static_cast<AttributeId>(value.number));
  }
  // Looked up only now, because the rows and enumerators above are what fill the scope.
  if (type.isEnumType() || table.isBare) type.valAttrIs(type.attributeScope().attr("value"));
  reactor.handleScopeExit();
}

}  // namespace

// Call it once for each descriptor: every call adds another entry to the list of the base.
KivType* adoptDescriptor(KivType* descriptor) {
  descriptor->referencesLeak();
  if (descriptor->base()) descriptor->base()->derivedTypeQEnq(descriptor);
  return descriptor;
}

void Module::announce() {
  if (announced_) return;
  const Ptr<IntrospectionReactor> reactor = IntrospectionReactor::global();
  if (!reactor->isActive()) return;
  // Set before any descriptor is made. A first request for a type comes here with its slot empty;
  // the loop below asks for that type again, the nested `announce` returns at once, and the slot
  // is filled. The outer request then finds it filled and makes no second descriptor. While the
  // reactor is off the flag stays false, so a later call can still announce.
  announced_ = true;

  // The descriptors are made in the order of their names, which is how a base lists its subtypes.
  std::vector<Type> byName(types_.begin(), types_.end());
  std::ranges::sort(byName, {}, [](const Type& type) { return std::string_view(type.name); });
  // A base whose name sorts later is still made before its derived type, whose constructor asks
  // for it.
  for (const Type& type : byName) type.descriptor();

  reactor->handleNameSpace(nameSpace_);
  // Back to registration order, not the sorted one, in which a derived type could come before its
  // base.
  for (const Type& type : types_) {
    announceType(*reactor, static_cast<Descriptor&>(*type.descriptor()));
  }
  reactor->handleScopeExit();
}

bool Module::load() {
  for (const Type& type : types_) {
    KivType::typeNodeIs(type.descriptor(), String8(nameSpace_) + "::" + type.name);
  }
  // Needed even after the loop: a filled slot returns without announcing, so descriptors made
  // while the reactor was off would not bring the announcement about.
  announce();
  return true;
}

}  // namespace Runtime
