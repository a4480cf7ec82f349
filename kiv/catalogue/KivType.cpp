#include <kiv/catalogue/KivType.h>
#include <kiv/entity/EntityText.h>
#include <kiv/log/StreamAdapter.h>
#include <kiv/reflect/GenericIf.h>

namespace Kiv {
namespace {

// Never destroyed: types are asked for until the process ends.
std::map<Name, KivType*>& typeTree() {
  static auto* const tree = new std::map<Name, KivType*>;
  return *tree;
}

}  // namespace

void KivType::typeNodeIs(KivType* type, const Name& fullName) {
  type->fullName_ = fullName;
  typeTree()[fullName] = type;
}

KivType* KivType::typeNode(const Name& fullName) {
  const auto found = typeTree().find(fullName);
  return found == typeTree().end() ? nullptr : found->second;
}

const std::map<Name, KivType*>& KivType::typeNodes() { return typeTree(); }

bool KivType::derivesFrom(const KivType* other) const {
  for (const KivType* type = this; type; type = type->base_) {
    if (type == other) return true;
  }
  return false;
}

void KivType::isEnumTypeIs(bool value) {
  isEnumType_ = value;
  if (!value) return;
  const KivAttr::AttrFlags flags{KivAttr::readable | KivAttr::exported, KivAttr::immutable};
  scope_.attrIs("value", this, nullptr, flags, enumValueId);
}

String8 KivType::attributeString(AttributeId id) const {
  for (const auto& attribute : attributeQ_) {
    if (attribute->id() == id) return attribute->name();
  }
  return base_ ? base_->attributeString(id) : String8();
}

void KivType::throwUnsupported(const char* operation) const {
  throw OpNotSupportedException(fullName() + " cannot " + operation, 0);
}

Ptr<GenericIf> KivType::genericIf(PtrInterface* object, bool isConst) {
  return object ? object->fwkType()->genericIf_(object, isConst) : nullptr;
}

Ptr<GenericIf> KivType::genericIf(const PtrInterface* object) {
  return genericIf(const_cast<PtrInterface*>(object), true);
}

Ptr<GenericIf> KivType::genericIf(const void*, bool) const {
  throwUnsupported("be copied from memory");
}

Ptr<GenericIf> KivType::genericIf(const GenericIf*, bool) const {
  throwUnsupported("be built from an argument list");
}

Ptr<GenericIf> KivType::genericIf(const String8& text, bool isConst) const {
  if (!derivesFrom(Entity::_fwkType())) throwUnsupported("be read from text");
  TextIterator it = text.begin();
  const Ptr<Entity> entity = readEntityText(it, text.end(), *this);
  needEnd(it, text);
  // Kiv::Entity has no reflection class of its own.
  return base_ ? genericIf_(entity.get(), isConst) : genericIf(entity.get(), isConst);
}

Ptr<GenericIf> KivType::genericIf(const char* text, bool isConst) const {
  return genericIf(String8(text), isConst);
}

Ptr<GenericIf> KivType::genericIf(GenericIf* arguments, bool isConst) const {
  return genericIf(static_cast<const GenericIf*>(arguments), isConst);
}

Ptr<GenericIf> KivType::genericIf(std::nullptr_t, bool isConst) const {
  return genericIf(static_cast<const void*>(nullptr), isConst);
}

Ptr<GenericIf> KivType::genericIf_(PtrInterface*, bool) const {
  throwUnsupported("wrap an entity");
}

String8 KivType::childKeyText(const Entity&) const { return {}; }

Ptr<Entity> KivType::findChild(Entity&, const String8&, TextIterator&, const TextIterator&) const {
  return nullptr;
}

Ptr<Entity> KivType::newEntity(const Name&, Dir*) const {
  throwUnsupported("be created in a directory");
}

Ptr<Entity> KivType::newEntity(const Ptr<NboAttrLog::In>&, Kiv_BitSet, unsigned,
                               PtrInterface*) const {
  throwUnsupported("be created from an attribute log");
}

Ptr<StreamAdapter> KivType::newStreamAdapter(Kiv_BitSet, Entity&) const {
  throwUnsupported("be mounted");
}

void KivType::childAttrLogIs(const Ptr<const KivAttr>&, const Ptr<PtrInterface>&,
                             const Ptr<NboAttrLog::Out>&) const {
  throwUnsupported("put that attribute's children on an attribute log");
}

}  // namespace Kiv
