/*
 * Answers questions about a model type from its table: finds attributes by id or name, makes
 * instances from argument lists, directory names or log input, and works out the dirty bits of a
 * FlowOut. The constructors build the indexes and the two common sets of bits once, and the other
 * methods only read them. Where the table makes an instance, its `construct` takes an array of
 * untyped argument pointers and leaves the result in an AnyValue, which the caller must read as
 * the right type.
 */
#include <runtime/catalogue/Descriptor.h>
#include <runtime/log/StateAdapter.h>
#include <runtime/reflect/Reflection.h>

namespace Runtime {

Descriptor::Descriptor(const TypeTable& table)
    : KivType(table.name, table.base ? table.base() : nullptr), table_(table) {
  // The inherited index is copied first, so a row of this type replaces an inherited one with the
  // same id. With 5 inherited slots and a new id 7, the index grows to 8 and slots 5 and 6 stay
  // null. The slots point into the tables, which must therefore outlive the descriptor.
  if (const auto* inherited = dynamic_cast<const Descriptor*>(base())) byId_ = inherited->byId_;
  for (const Attribute& attribute : table.attributes) {
    byId_.resize(std::max<size_t>(byId_.size(), attribute.id + 1));
    byId_[attribute.id] = &attribute;
  }
}

String8 Descriptor::attributeString(AttributeId id) const {
  if (const Attribute* own = attribute(id)) return own->name;
  if (base() && id == Entity::kivHasAttrLogInterfaceId) return "kivHasAttrLogInterface";
  return KivType::attributeString(id);
}

Ptr<GenericIf> Descriptor::genericIf(const GenericIf* arguments, bool isConst) const {
  if (!table_.options.hasListConstructor) return KivType::genericIf(arguments, isConst);
  const GenericIf::List& items = itemsOf(arguments);
  if (items.empty() && table_.category == TypeTable::value) return genericIf(nullptr, false);

  Arguments unwrapped;
  unwrapArguments(unwrapped, table_.parameters, items, table_.name);
  AnyValue constructed;
  table_.construct(nullptr, unwrapped.get(), &constructed);
  return wrapConstructed(constructed);
}

Ptr<GenericIf> Descriptor::wrapConstructed(const AnyValue& constructed) const {
  return genericIf(static_cast<const void*>(constructed.get()), false);
}

EntityDescriptor::EntityDescriptor(const TypeTable& table) : Descriptor(table) {
  // Slots without an attribute are null and are passed over. Both lists must be complete before
  // the bits are computed, since `computeDirtyBits` walks `mutable_`.
  for (const Attribute* attribute : byId()) {
    if (attribute && attribute->isMutable()) mutable_.push_back(attribute);
    if (attribute && attribute->ownsEntities()) owning_.push_back(attribute);
  }
  cleanBits_ = computeDirtyBits(Kiv::NboAttrLog::FlowOut::noAttribute);
  unsentBits_ = computeDirtyBits(Entity::firstModelAttributeId);
}

const Attribute* EntityDescriptor::findOwning(const String8& name) const {
  for (const Attribute* attribute : owning_) {
    if (name == attribute->name) return attribute;
  }
  return nullptr;
}

DirtyBits EntityDescriptor::dirtyBitsFrom(AttributeId start) const {
  if (start == Entity::firstModelAttributeId) return unsentBits_;
  return start == Kiv::NboAttrLog::FlowOut::noAttribute ? cleanBits_ : computeDirtyBits(start);
}

// A set bit means "owed" for a scalar but "synced" for a collection. With `start` 12, a plain
// scalar with id 15 gets its bit and a collection with id 15 does not, while for id 9 it is the
// other way round. Dirty bit 37 lands in word 1 (37 / 32) at position 5 (37 % 32).
DirtyBits EntityDescriptor::computeDirtyBits(AttributeId start) const {
  DirtyBits bits{};
  for (const Attribute* attribute : mutable_) {
    const bool isOwed = static_cast<U32>(attribute->id) >= static_cast<U32>(start);
    // A constructor parameter has gone out with the record that created the entity.
    const bool isSet = attribute->isKeyed() ? !isOwed : isOwed && !attribute->isParameter;
    bits[attribute->dirtyBit / bitsPerDirtyWord] |= U32{isSet}
                                                    << attribute->dirtyBit % bitsPerDirtyWord;
  }
  return bits;
}

const void* EntityDescriptor::argument(const Entity& entity, const Parameter& parameter) const {
  if (parameter.id == Entity::nameId) return &entity.name();
  entity.countLookup();
  return attribute(parameter.id)->storage(&entity);
}

// Collections are looked at too, because `newFoo` fills them without counting.
bool EntityDescriptor::isAsConstructed(const Entity& entity) const {
  // A counter of zero rules out counted changes only, so both tests are needed.
  return entity.changeCounter() == 0 && std::ranges::none_of(mutable_, [&](const Attribute* each) {
           return each->isKeyed() && each->collection->entries.size(each->storage(&entity)) > 0;
         });
}

// Empty unless the child sits in a collection of kind `members` and has that collection's value
// type; only then can its key be taken from the entry itself.
String8 EntityDescriptor::childKeyText(const Entity& child) const {
  const Attribute* holder = attribute(child.parentAttrId());
  const bool isMember = holder && holder->kind == Kind::members &&
                        child.fwkType()->derivesFrom(holder->value->type());
  return isMember ? holder->key->print(holder->collection->entries.key(child)) : String8();
}

Ptr<Entity> EntityDescriptor::findChild(Entity& parent, const String8& attribute,
                                        Kiv::TextIterator& it, const Kiv::TextIterator& end) const {
  const Attribute* holder = findOwning(attribute);
  if (!holder) return nullptr;
  // Stays empty for an unkeyed attribute, so `owned` below gets a null key.
  AnyValue key;
  if (holder->isKeyed()) {
    Kiv::needString(it, end, "[");
    holder->collection->parseKey(key, it, end);
    Kiv::needString(it, end, " ]");
  }
  return holder->owned(parent, key.get());
}

void EntityDescriptor::appendChildren(const Entity& parent, std::vector<const Entity*>& to) const {
  for (const Attribute* attribute : owning_) {
    attribute->forEach(parent,
                       [&](PtrInterface& child) { to.push_back(static_cast<Entity*>(&child)); });
  }
}

Ptr<Entity> EntityDescriptor::construct(const void* const* arguments) const {
  AnyValue constructed;
  table().construct(nullptr, arguments, &constructed);
  // The returned Ptr is a copy that holds its own reference, so the entity survives when
  // `constructed` is destroyed.
  return constructed.as<Ptr<Entity>>();
}

// The AnyValue holds a Ptr to the entity, not the entity. The inherited version would pass on the
// address of that Ptr as if it were the object.
Ptr<GenericIf> EntityDescriptor::wrapConstructed(const AnyValue& constructed) const {
  return Kiv::wrap(constructed.as<Ptr<Entity>>());
}

Ptr<Entity> EntityDescriptor::newEntity(const Kiv::Name& name, Kiv::Dir* dir) const {
  if (!table().options.livesInDirectory) return KivType::newEntity(name, dir);
  // Just one argument is passed, so a type that lives in a directory must have a constructor that
  // takes the name alone.
  const void* argument = &name;
  return construct(&argument);
}

Ptr<Entity> EntityDescriptor::newEntity(const Ptr<In>& in, Kiv::Kiv_BitSet, unsigned,
                                        PtrInterface*) const {
  if (!in) Kiv::throwRangeException("null attribute log");
  Arguments arguments;
  // Values have no labels here: they are read in the order of the table's parameters, which has to
  // be the order in which they were written.
  for (const Parameter& parameter : table().parameters) {
    arguments.add([&](AnyValue& value) { readValue(value, *parameter.value, *in, nullptr); });
  }
  return construct(arguments.get());
}

void EntityDescriptor::childAttrLogIs(const Ptr<const Kiv::KivAttr>& attribute,
                                      const Ptr<PtrInterface>& child, const Ptr<Out>& out) const {
  const Attribute* holder = attribute ? findOwning(attribute->name()) : nullptr;
  if (!holder) {
    countLookup();
    return KivType::childAttrLogIs(attribute, child, out);
  }
  const Ptr<Entity> member = Kiv::dynamicCast<Entity>(child);
  const Ptr<Entity> parent = member ? member->parent() : nullptr;
  // The check of the parent's type is also what the unchecked cast to StateAdapter relies on.
  const bool hasParent = out && parent && parent->fwkType()->derivesFrom(this);
  auto* adapter = hasParent
                      ? static_cast<StateAdapter*>(Kiv::StreamAdapter::find(*parent, out.get()))
                      : nullptr;
  if (!adapter) {
    if (table().options.ignoresStrayChildren) return;
    Kiv::throwRangeException("the child has no " + fullName() +
                             " for a parent that is on the attribute log");
  }
  // `member` cannot be null here, because an adapter is looked up only through the member's
  // parent. `childAdapterIs` still throws if the child is held under another attribute than
  // `holder`.
  adapter->childAdapterIs(holder->id, adapter->attachedChildFlags(), member.get(),
                          adapter->channel());
}

}  // namespace Runtime
