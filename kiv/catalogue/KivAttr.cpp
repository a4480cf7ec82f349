#include <kiv/catalogue/KivAttr.h>
#include <kiv/catalogue/KivType.h>

namespace Kiv {

Ptr<KivAttr> KivAttr::counterpart(KivType& derived) const {
  Ptr<KivAttr> copy = derived.attributeScope().attrIs(name_, type_, keyAttr_, flags_, id_);
  copy->keyType_ = keyType_;
  copy->introspectionFlags_ = introspectionFlags_;
  copy->argNames_ = argNames_;
  copy->argTypes_ = argTypes_;
  copy->keyAttrName_ = keyAttrName_;
  copy->keyPosition_ = keyPosition_;
  return copy;
}

Ptr<KivAttr> KivAttr::attrIs(const Name& name, KivType* type, const KivAttr* keyAttr,
                             const AttrFlags& flags, AttributeId id) {
  auto member = makePtr<KivAttr>(*owner_);
  member->name_ = name;
  member->id_ = id;
  member->type_ = type;
  member->keyAttr_ = keyAttr;
  member->flags_ = flags;
  attrDel(name);
  members_.newMemberG(*member);
  return member;
}

Ptr<KivAttr> KivAttr::attrDel(const Name& name) {
  KivAttr* member = attr(name);
  if (!member) return nullptr;
  std::erase(owner_->attributeQ_, member);
  return members_.deleteMember(*member);
}

}  // namespace Kiv
