/*
 * Appends each announcement to one flat list, in the order of the calls. Exits carry no name, so
 * nesting can be told only from that order, and callers must close what they open, innermost
 * first. The handlers do not consult isActive(): that is left to the caller.
 */
#include <kiv/catalogue/IntrospectionReactor.h>

namespace Kiv {

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  static IntrospectionReactor* const reactor = [] {
    // The extra reference is never given back, so the reactor outlives every Ptr to it, even
    // during static destruction.
    auto* made = new IntrospectionReactor;
    made->referencesLeak();
    return made;
  }();
  return reactor;
}

void IntrospectionReactor::handleNameSpace(const char* name) {
  announcements_.push_back({Announcement::nameSpace, name});
}

void IntrospectionReactor::handleType(const KivType& type) {
  announcements_.push_back({Announcement::type, type.name()});
}

void IntrospectionReactor::handleAttr(const KivAttr& attribute) {
  announcements_.push_back({Announcement::attribute, attribute.name()});
}

void IntrospectionReactor::handleAttrContextExit() {
  announcements_.push_back({Announcement::attributeExit, {}});
}

void IntrospectionReactor::handleScopeExit() {
  announcements_.push_back({Announcement::scopeExit, {}});
}

Ptr<KivAttr> IntrospectionReactor::defNoninstantiatingAttr(
    KivType& owner, const Name& name, KivType* type, KivType* keyType,
    const KivAttr::AttrFlags& flags, KivAttr::KivAttrIntrospectionFlags introspection,
    AttributeId id) {
  Ptr<KivAttr> attribute = owner.attributeScope().attrIs(name, type, nullptr, flags, id);
  // The key type and flags are set before the attribute is queued and announced. Its exit follows
  // at once, as nothing is nested in it.
  attribute->keyTypeIs(keyType);
  attribute->introspectionFlagsIs(introspection);
  owner.attributeQEnq(attribute);
  handleAttr(*attribute);
  handleAttrContextExit();
  return attribute;
}

}  // namespace Kiv
