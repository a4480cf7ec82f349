#include <kiv/reflect/GenericIf.h>

namespace Kiv {

AttributeId GenericIf::attributeId(const String8& name) const {
  const KivType* own = type();
  own->countLookup();
  const KivAttr* attribute = own->attributeScope().attr(name);
  // An entity type that was never announced still has the attributes of every entity.
  if (!attribute && own->derivesFrom(Entity::_fwkType())) {
    attribute = Entity::_fwkType()->attributeScope().attr(name);
  }
  if (!attribute) throwUnknownAttrException(name);
  attribute->countLookup();
  return attribute->id();
}

Ptr<GenericIf> GenericIf::attributeOp(const AttributeOp&, const Ptr<const GenericIf>&,
                                      const Ptr<GenericIf>&) {
  throwUnknownAttrException(type()->name());
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  const String8 name = type()->attributeString(id);
  if (name.empty()) throwUnknownAttrException(type()->name());
  throwOpNotSupportedException(name, AttributeOp::read);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId id, const Ptr<const GenericIf>&) const {
  return GenericIf::attributeIteratorConst(id);
}

bool GenericIf::attributeIterator_nonNull(const AttributeIteratorConst& it) { return bool(it); }

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(const AttributeIteratorConst& it) {
  return it.obj();
}

Ptr<const GenericIf> GenericIf::attributeIterator_iterKey(const AttributeIteratorConst& it) {
  return it.key();
}

GenericIf::Cursor* GenericIf::attributeIterator_iterInc(const AttributeIteratorConst& it) {
  if (it && !it.cursor_->advance()) it.cursor_.reset();
  return nullptr;
}

GenericIf::AttributeIteratorConst GenericIf::attributeIterator_iterClone(
    const AttributeIteratorConst& it) {
  return it;
}

GenericIf::Cursor* GenericIf::attributeIterator_iterDel(const AttributeIteratorConst& it) {
  it.cursor_.reset();
  return nullptr;
}

void GenericIf::throwTypeException(const String8& name) { throw TypeException(name); }
void GenericIf::throwUnknownArgException(const String8& name) { throw UnknownArgException(name); }
void GenericIf::throwUnknownAttrException(const String8& name) { throw UnknownAttrException(name); }
void GenericIf::throwConstException(const String8& text) { throw ConstException(text); }

void GenericIf::throwBadIndexAttrException(const String8& name) {
  throw BadIndexAttrException(name);
}

void GenericIf::throwOpNotSupportedException(const String8& name, AttributeOp::OpId code) {
  throw OpNotSupportedException(name, code);
}

String8 GenericIf::List_::strRep() const {
  std::string text;
  for (const auto& item : items_) {
    if (!text.empty()) text += ", ";
    text += item ? item->strRep() : String8("None");
  }
  return "[" + text + "]";
}

void* GenericIf::List_::addressAs(const KivType* type) const {
  if (type != List::_fwkType()) throwTypeException("List");
  return const_cast<List*>(&items_);
}

}  // namespace Kiv
